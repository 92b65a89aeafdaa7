#include "engine/MultiBandProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// A crossover history beyond the overflow level (they stay within about 2.4 times the largest
// input sample) or non-finite.
bool overflowed(double v) { return !(std::fabs(v) <= kFilterOverflowLevel); }

// Both channels run side by side in the two lanes of one vector.
typedef double Lanes __attribute__((vector_size(16)));

struct Section {
    Lanes b0, b1, b2, a1, a2;
};

struct Allpass {
    Lanes a1, a2, on;  // on: 1 where the crossover is a designed pair, 0 where it passes through
};

inline Lanes sectionStep(const Section& k, Lanes& s1, Lanes& s2, Lanes x) {
    const Lanes y = k.b0 * x + s1;
    s1 = k.b1 * x - k.a1 * y + s2;
    s2 = k.b2 * x - k.a2 * y;
    return y;
}

// (a2 + a1 z^-1 + z^-2) / (1 + a1 z^-1 + a2 z^-2); unless every crossover is a designed pair,
// a lane that is off passes x unchanged.
template <bool AllPaired>
inline Lanes allpassStep(const Allpass& k, Lanes& s1, Lanes& s2, Lanes x) {
    const Lanes y = k.a2 * x + s1;
    s1 = k.a1 * (x - y) + s2;
    s2 = x - k.a2 * y;
    if (AllPaired) return y;
    return k.on * y + (1.0 - k.on) * x;
}

// One block through `Used` crossovers; the loops unroll and the state stays local.
template <int Used, bool AllPaired>
void splitBlock(MultiBandProcessor& p, const float* in0, const float* in1, int channels, int numSamples) {
    constexpr int kBands = Used + 1;
    Section lp1[Used], lp2[Used], hp1[Used], hp2[Used];
    Lanes s1[Used][4], s2[Used][4];
    Allpass ap[Used];
    Lanes as1[kBands][Used], as2[kBands][Used];  // [band][crossover], used where crossover > band

    auto load = [channels](const BiquadFilter* f, Section& s) {
        const BiquadFilter& l1 = f[channels > 1 ? 1 : 0];
        s.b0 = Lanes{f[0].b0, l1.b0};
        s.b1 = Lanes{f[0].b1, l1.b1};
        s.b2 = Lanes{f[0].b2, l1.b2};
        s.a1 = Lanes{f[0].a1, l1.a1};
        s.a2 = Lanes{f[0].a2, l1.a2};
    };
    const int c1 = channels > 1 ? 1 : 0;
    for (int j = 0; j < Used; ++j) {
        LR4Crossover& xo = p.crossovers[j];
        load(xo.lowpass1, lp1[j]);
        load(xo.lowpass2, lp2[j]);
        load(xo.highpass1, hp1[j]);
        load(xo.highpass2, hp2[j]);
        for (int s = 0; s < 4; ++s) {
            s1[j][s] = Lanes{xo.history[s][0].s1, xo.history[s][c1].s1};
            s2[j][s] = Lanes{xo.history[s][0].s2, xo.history[s][c1].s2};
        }
        float a1[2], a2[2];
        bool on[2];
        for (int c = 0; c < 2; ++c) on[c] = xo.allpass(c == 1 ? c1 : 0, a1[c], a2[c]);
        ap[j].a1 = Lanes{a1[0], a1[1]};
        ap[j].a2 = Lanes{a2[0], a2[1]};
        ap[j].on = Lanes{on[0] ? 1.0 : 0.0, on[1] ? 1.0 : 0.0};
    }
    for (int k = 0; k < kBands; ++k)
        for (int j = k + 1; j < Used; ++j) {
            const auto& st = p.phaseAlign[k][j - k - 1];
            as1[k][j] = Lanes{st[0].s1, st[c1].s1};
            as2[k][j] = Lanes{st[0].s2, st[c1].s2};
        }

    float* out[kBands][2];
    for (int k = 0; k < kBands; ++k) {
        out[k][0] = p.bandBuffers[k].channelPtrs[0];
        out[k][1] = p.bandBuffers[k].channelPtrs[c1];
    }
    for (int i = 0; i < numSamples; ++i) {
        Lanes x = Lanes{in0[i], in1[i]};
        for (int k = 0; k < Used; ++k) {
            Lanes low = sectionStep(lp2[k], s1[k][1], s2[k][1], sectionStep(lp1[k], s1[k][0], s2[k][0], x));
            for (int j = k + 1; j < Used; ++j) low = allpassStep<AllPaired>(ap[j], as1[k][j], as2[k][j], low);
            out[k][0][i] = static_cast<float>(low[0]);
            out[k][1][i] = static_cast<float>(low[1]);
            x = sectionStep(hp2[k], s1[k][3], s2[k][3], sectionStep(hp1[k], s1[k][2], s2[k][2], x));
        }
        out[Used][0][i] = static_cast<float>(x[0]);
        out[Used][1][i] = static_cast<float>(x[1]);
    }

    // Write the state back; with one channel the second lane was a copy and is dropped.
    for (int j = 0; j < Used; ++j)
        for (int s = 0; s < 4; ++s)
            for (int c = 0; c < channels; ++c) {
                p.crossovers[j].history[s][c].s1 = s1[j][s][c];
                p.crossovers[j].history[s][c].s2 = s2[j][s][c];
            }
    for (int k = 0; k < kBands; ++k)
        for (int j = k + 1; j < Used; ++j)
            for (int c = 0; c < channels; ++c) {
                p.phaseAlign[k][j - k - 1][c].s1 = as1[k][j][c];
                p.phaseAlign[k][j - k - 1][c].s2 = as2[k][j][c];
            }
}

// After a block through `used` crossovers, per channel: clears that channel's histories of
// those crossovers and of the phase alignment between them when its input or those histories
// went non-finite or beyond the overflow level, and records that in p.overflowed. The block
// itself may carry such values in its bands; the next one starts from silence, as after a
// block of NaN samples replaced by 0.
void clearOverflowedHistories(MultiBandProcessor& p, const float* const* in, int channels, int numSamples, int used) {
    for (int c = 0; c < channels; ++c) {
        bool bad = anySampleOverflows(in[c], numSamples);
        for (int j = 0; j < used && !bad; ++j)
            for (const auto& section : p.crossovers[j].history)
                bad = bad || overflowed(section[c].s1) || overflowed(section[c].s2);
        for (int k = 0; k + 1 < used && !bad; ++k)
            for (int j = k + 1; j < used; ++j) {
                const MultiBandProcessor::PhaseAlignState& st = p.phaseAlign[k][j - k - 1][c];
                bad = bad || overflowed(st.s1) || overflowed(st.s2);
            }
        p.overflowed[c] = bad;
        if (!bad) continue;
        for (int j = 0; j < used; ++j)
            for (auto& section : p.crossovers[j].history) section[c] = {};
        for (int k = 0; k + 1 < used; ++k)
            for (int j = k + 1; j < used; ++j) p.phaseAlign[k][j - k - 1][c] = {};
    }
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
    for (bool& o : overflowed) o = false;
    if (channels == 0) return;
    if (bands == 1) {
        for (int c = 0; c < channels; ++c) {
            std::memcpy(bandBuffers[0].channelPtrs[c], input[c], sizeof(float) * static_cast<size_t>(numSamples));
            overflowed[c] = anySampleOverflows(input[c], numSamples);
        }
        return;
    }
    const float* in0 = input[0];
    const float* in1 = input[channels > 1 ? 1 : 0];
    // Crossovers that were never designed pass everything and need no phase alignment.
    bool allPaired = true;
    for (int j = 0; j < bands - 1; ++j)
        for (int c = 0; c < channels; ++c) {
            float a1, a2;
            allPaired = allPaired && crossovers[j].allpass(c, a1, a2);
        }
    switch ((bands - 1) * 2 + (allPaired ? 1 : 0)) {
        case 2: splitBlock<1, false>(*this, in0, in1, channels, numSamples); break;
        case 3: splitBlock<1, true>(*this, in0, in1, channels, numSamples); break;
        case 4: splitBlock<2, false>(*this, in0, in1, channels, numSamples); break;
        case 5: splitBlock<2, true>(*this, in0, in1, channels, numSamples); break;
        case 6: splitBlock<3, false>(*this, in0, in1, channels, numSamples); break;
        case 7: splitBlock<3, true>(*this, in0, in1, channels, numSamples); break;
        case 8: splitBlock<4, false>(*this, in0, in1, channels, numSamples); break;
        case 9: splitBlock<4, true>(*this, in0, in1, channels, numSamples); break;
        case 10: splitBlock<5, false>(*this, in0, in1, channels, numSamples); break;
        default: splitBlock<5, true>(*this, in0, in1, channels, numSamples); break;
    }
    clearOverflowedHistories(*this, input, channels, numSamples, bands - 1);
}
