#include "engine/MultiBandProcessor.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// Coefficients of one section, taken once per block (a crossover may be redesigned from
// another thread between blocks).
struct Section {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    explicit Section(const BiquadFilter& f) : b0(f.b0), b1(f.b1), b2(f.b2), a1(f.a1), a2(f.a2) {}
    Section() = default;
};

inline double sectionStep(const Section& k, LR4Crossover::History& h, double x) {
    const double y = k.b0 * x + k.b1 * h.x1 + k.b2 * h.x2 - k.a1 * h.y1 - k.a2 * h.y2;
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
}

struct Allpass {
    double a1 = 0.0, a2 = 0.0;
    bool active = false;
};

// (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2) in two multiplications.
inline double allpassStep(const Allpass& k, MultiBandProcessor::PhaseAlignState& s, double x) {
    const double y = k.a2 * (x - s.y2) + k.a1 * (s.x1 - s.y1) + s.x2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

} // namespace

void MultiBandProcessor::prepare(double newSampleRate, int newBlockSize, int channels) {
    blockSize = newBlockSize;
    sampleRate = newSampleRate;
    numChannels = std::min(channels, kMaxChannels);
    const double designRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    for (LR4Crossover& xo : crossovers) {
        for (int c = 0; c < 2; ++c)
            for (BiquadFilter* s : {&xo.lowpass1[c], &xo.lowpass2[c], &xo.highpass1[c], &xo.highpass2[c]})
                s->sampleRate = designRate;
        xo.reset();
        xo.design();
    }
    for (auto& band : phaseAlign)
        for (auto& xo : band)
            for (PhaseAlignState& s : xo) s = PhaseAlignState{};
    for (TvAudioBuffer& b : bandBuffers) b.setSize(numChannels, blockSize, false, true, false);
    scratchBuffer.setSize(numChannels, blockSize, false, true, false);
}

void MultiBandProcessor::split(const float* const* input, int numSamples) {
    const int bands = std::clamp(numBands, 1, kMaxBands);
    const int channels = std::clamp(numChannels, 0, kMaxChannels);
    if (bands == 1) {
        for (int c = 0; c < channels; ++c)
            std::memcpy(bandBuffers[0].channelPtrs[c], input[c], sizeof(float) * static_cast<size_t>(numSamples));
        return;
    }
    const int used = bands - 1;  // crossovers in use
    for (int c = 0; c < channels; ++c) {
        Section lp1[kMaxCrossovers], lp2[kMaxCrossovers], hp1[kMaxCrossovers], hp2[kMaxCrossovers];
        LR4Crossover::History* hist[kMaxCrossovers][4];
        Allpass ap[kMaxCrossovers];
        for (int j = 0; j < used; ++j) {
            const LR4Crossover& xo = crossovers[j];
            lp1[j] = Section(xo.lowpass1[c]);
            lp2[j] = Section(xo.lowpass2[c]);
            hp1[j] = Section(xo.highpass1[c]);
            hp2[j] = Section(xo.highpass2[c]);
            for (int s = 0; s < 4; ++s) hist[j][s] = &crossovers[j].history[s][c];
            float a1 = 0.0f, a2 = 0.0f;
            ap[j].active = xo.allpass(c, a1, a2);
            ap[j].a1 = a1;
            ap[j].a2 = a2;
        }
        float* out[kMaxBands];
        for (int k = 0; k < bands; ++k) out[k] = bandBuffers[k].channelPtrs[c];
        const float* in = input[c];
        for (int i = 0; i < numSamples; ++i) {
            double x = in[i];
            for (int k = 0; k < used; ++k) {
                double low = sectionStep(lp2[k], *hist[k][1], sectionStep(lp1[k], *hist[k][0], x));
                for (int j = k + 1; j < used; ++j)
                    if (ap[j].active) low = allpassStep(ap[j], phaseAlign[k][j - k - 1][c], low);
                out[k][i] = static_cast<float>(low);
                x = sectionStep(hp2[k], *hist[k][3], sectionStep(hp1[k], *hist[k][2], x));
            }
            out[used][i] = static_cast<float>(x);
        }
    }
}
