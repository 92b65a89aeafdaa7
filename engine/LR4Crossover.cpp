#include "engine/LR4Crossover.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// How far the pair's poles miss the Butterworth relation 1 + a1^2 + a2^2 = 6 a2, under which
// the square of the low-pass plus the square of the high-pass is an all-pass. Exact in double
// for float coefficients.
double butterworthMiss(float a1, float a2) {
    const double x = a1, y = a2;
    return 1.0 + x * x + y * y - 6.0 * y;
}

// Rounded to float, a low crossover at a high sample rate misses that relation by enough to
// bend the summed response by tenths of a dB. Among the float poles next to the design this
// picks a pair that meets it closely. The crossover moves by about one step of the float
// grid at most: for 20 Hz, 0.2 % at 48 kHz, 0.8 % at 96 kHz, 3 % at 192 kHz.
void matchButterworthPoles(float& a1, float& a2) {
    // The response error scales with the miss over the smaller of the denominator's values at
    // DC and at Nyquist (about (2 pi f / sr)^2 for a low crossover).
    const double edge = std::min(1.0 + static_cast<double>(a1) + a2, 1.0 - static_cast<double>(a1) + a2);
    const double target = 1e-3 * edge;
    double bestMiss = std::fabs(butterworthMiss(a1, a2));
    float best1 = a1, best2 = a2;
    float up = a1, down = a1;
    constexpr int kMaxSteps = 512;
    for (int step = 0; step <= kMaxSteps && bestMiss > target; ++step) {
        for (float c1 : {up, down}) {
            const double disc = 8.0 - static_cast<double>(c1) * c1;
            if (!(disc > 0.0)) continue;
            const float ideal = static_cast<float>(3.0 - std::sqrt(disc));
            for (float c2 : {ideal, std::nextafter(ideal, 0.0f), std::nextafter(ideal, 2.0f)}) {
                const double miss = std::fabs(butterworthMiss(c1, c2));
                if (miss < bestMiss) {
                    bestMiss = miss;
                    best1 = c1;
                    best2 = c2;
                }
            }
        }
        up = std::nextafter(up, 4.0f);
        down = std::nextafter(down, -4.0f);
    }
    a1 = best1;
    a2 = best2;
}

bool inDesignRange(const BiquadFilter& s) {
    const double f = s.frequency;
    return f > 0.0 && f < s.sampleRate * 0.5;
}

} // namespace

void LR4Crossover::setFrequency(double sampleRate, float frequencyHz) {
    frequency = frequencyHz;
    for (int c = 0; c < 2; ++c) {
        for (BiquadFilter* s : {&lowpass1[c], &lowpass2[c], &highpass1[c], &highpass2[c]}) {
            s->sampleRate = sampleRate;
            s->frequency = frequencyHz;
        }
        lowpass1[c].type = lowpass2[c].type = 0;
        highpass1[c].type = highpass2[c].type = 1;
    }
    design();
}

void LR4Crossover::design() {
    float designed[2][2] = {}, matched[2][2] = {};  // [channel][a1, a2] before and after matching
    for (int c = 0; c < 2; ++c) {
        for (BiquadFilter* s : {&lowpass1[c], &lowpass2[c], &highpass1[c], &highpass2[c]}) s->design();
        // Only a pair designed at one rate and frequency is matched; anything else keeps what
        // the sections hold.
        const BiquadFilter& ref = lowpass1[c];
        bool pair = inDesignRange(ref) && ref.type == 0 && lowpass2[c].type == 0 && highpass1[c].type == 1 &&
                    highpass2[c].type == 1;
        for (const BiquadFilter* s : {&lowpass2[c], &highpass1[c], &highpass2[c]})
            pair = pair && s->sampleRate == ref.sampleRate && s->frequency == ref.frequency;
        if (!pair) continue;

        float a1 = ref.a1, a2 = ref.a2;
        designed[c][0] = a1;
        designed[c][1] = a2;
        if (c == 1 && designed[1][0] == designed[0][0] && designed[1][1] == designed[0][1] && matched[0][1] != 0.0f) {
            a1 = matched[0][0];  // same design as channel 0: same match
            a2 = matched[0][1];
        } else {
            matchButterworthPoles(a1, a2);
        }
        matched[c][0] = a1;
        matched[c][1] = a2;
        // Gains from the final poles: unity at DC for the low-pass and at Nyquist for the high-pass.
        const float gLow = static_cast<float>((1.0 + static_cast<double>(a1) + a2) * 0.25);
        const float gHigh = static_cast<float>((1.0 - static_cast<double>(a1) + a2) * 0.25);
        for (BiquadFilter* s : {&lowpass1[c], &lowpass2[c]}) {
            s->b0 = s->b2 = gLow;
            s->b1 = 2.0f * gLow;
            s->a1 = a1;
            s->a2 = a2;
        }
        for (BiquadFilter* s : {&highpass1[c], &highpass2[c]}) {
            s->b0 = s->b2 = gHigh;
            s->b1 = -2.0f * gHigh;
            s->a1 = a1;
            s->a2 = a2;
        }
    }
}

void LR4Crossover::reset() {
    for (int c = 0; c < 2; ++c)
        for (BiquadFilter* s : {&lowpass1[c], &lowpass2[c], &highpass1[c], &highpass2[c]}) s->reset();
    for (auto& section : history)
        for (History& h : section) h = History{};
}
