#include "engine/ColourationStages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace compdsp {

const float kHalfBand[22] = {
    0.500000775f, 0.3145459f, 0.0f, -0.0952853784f, 0.0f, 0.0470971242f, 0.0f, -0.0249838047f,
    0.0f, 0.0128903184f, 0.0f, -0.00615775911f, 0.0f, 0.00261501805f, 0.0f, -0.000939275022f,
    0.0f, 0.00026271501f, 0.0f, -4.73159998e-05f, 0.0f, 2.08000006e-06f};

namespace {

// Interpolator taps 2 hb[2j - 21] for j = 0..21 and the decimator's non-zero taps
// hb[m - 21] for even m = 0..42 (the centre tap m = 21 is handled on its own).
struct HalfBandTaps {
    float interp[22];
    float centre2;  // 2 hb[0]
    float dec[22];
    float centre;   // hb[0]
    HalfBandTaps() {
        for (int j = 0; j < 22; ++j) interp[j] = 2.0f * kHalfBand[std::abs(2 * j - 21)];
        for (int k = 0; k < 22; ++k) dec[k] = kHalfBand[std::abs(2 * k - 21)];
        centre2 = 2.0f * kHalfBand[0];
        centre = kHalfBand[0];
    }
};
const HalfBandTaps kTaps;

bool allFinite(const float* p, int n) {
    float acc = 0.0f;
    for (int i = 0; i < n; ++i) acc += p[i] * 0.0f;
    return acc == 0.0f;
}

}  // namespace

void processHalfBand2x(HalfBandState& hb, float* samples, int n, const SaturationStage* sat, float& satPrev,
                       float h) {
    for (int i = 0; i < n; ++i) {
        const uint32_t P = hb.upCount;
        hb.up[P & 63u] = samples[i];
        hb.upCount = P + 1u;

        float X = 0.0f;
        for (int j = 0; j < 22; ++j) X += kTaps.interp[j] * hb.up[(P - static_cast<uint32_t>(j)) & 63u];
        float Z = kTaps.centre2 * hb.up[(P - 10u) & 63u];

        if (sat) {
            X = sat->process(X, satPrev);
            Z = sat->process(Z, satPrev);
        }
        if (h > 0.0f) {
            X = harmonicsStage(X, h);
            Z = harmonicsStage(Z, h);
        }

        const uint32_t Q = hb.downCount;
        hb.down[Q & 63u] = X;
        hb.down[(Q + 1u) & 63u] = Z;
        hb.downCount = Q + 2u;

        // u[m] = down[(Q + 1 - m) & 63]; non-zero taps at even m and at m = 21.
        float y = kTaps.centre * hb.down[(Q + 1u - 21u) & 63u];
        for (int k = 0; k < 22; ++k) y += kTaps.dec[k] * hb.down[(Q + 1u - 2u * static_cast<uint32_t>(k)) & 63u];
        samples[i] = y;
    }
}

void MasterPathState::reset() {
    std::fill(std::begin(inHist), std::end(inHist), 0.0f);
    std::fill(std::begin(gainHist), std::end(gainHist), 1.0f);
    std::fill(std::begin(decHist), std::end(decHist), 0.0f);
    std::fill(std::begin(plainDelay), std::end(plainDelay), 0.0f);
    std::fill(std::begin(dryDelay), std::end(dryDelay), 0.0f);
    plainPos = 0;
    dryPos = 0;
}

bool MasterPathState::finite() const {
    return allFinite(inHist, kInHistory) && allFinite(gainHist, kGainHistory) && allFinite(decHist, kDecHistory) &&
           allFinite(plainDelay, kMasterDelay) && allFinite(dryDelay, kMasterDelay);
}

void processMaster4x(MasterPathState& st, MasterWork& work, float* samples, const float* gains, int n,
                     const MasterStages& stages, float& satPrev) {
    if (n <= 0) return;
    constexpr int HI = MasterPathState::kInHistory;
    constexpr int HG = MasterPathState::kGainHistory;
    constexpr int HD = MasterPathState::kDecHistory;

    // Inputs with the previous block's tail in front.
    std::memcpy(work.input, st.inHist, sizeof st.inHist);
    std::memcpy(work.input + HI, samples, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(work.gain, st.gainHist, sizeof st.gainHist);
    std::memcpy(work.gain + HG, gains, sizeof(float) * static_cast<size_t>(n));

    // Plain gain-only result, delayed to line up with the filtered 4x result.
    for (int i = 0; i < n; ++i) {
        const float p = samples[i] * gains[i];
        work.blend[i] = st.plainDelay[st.plainPos];
        st.plainDelay[st.plainPos] = p;
        st.plainPos = st.plainPos + 1 == kMasterDelay ? 0 : st.plainPos + 1;
    }

    // Interpolate to 4x. Sample 4j + p sits at base time j - kMasterDelay/2 + p/4; the gains
    // are interpolated linearly at the same instants.
    std::memcpy(work.upsampled, st.decHist, sizeof st.decHist);
    float* up = work.upsampled + HD;
    float* ug = work.upsampledGain;
    const auto& ph = Tables::sMasterPhase;
    for (int j = 0; j < n; ++j) {
        const float* x = work.input + HI + j;  // x[-k] is input j - k
        for (int p = 0; p < 4; ++p) {
            float acc = 0.0f;
            for (int k = 0; k < kMasterPhaseTaps; ++k) acc += ph[p][k] * x[-k];
            up[4 * j + p] = acc;
        }
        const float a = work.gain[j];
        const float b = work.gain[j + 1];
        ug[4 * j] = a;
        ug[4 * j + 1] = 0.75f * a + 0.25f * b;
        ug[4 * j + 2] = 0.5f * (a + b);
        ug[4 * j + 3] = 0.25f * a + 0.75f * b;
    }

    // Gain and colouration at 4x.
    const int m4 = 4 * n;
    if (stages.tube) {
        const SaturationStage* sat = stages.saturation;
        const float h = stages.harmonics;
        for (int m = 0; m < m4; ++m) {
            float v = up[m] * ug[m];
            if (sat) v = sat->process(v, satPrev);
            if (h > 0.0f) v = harmonicsStage(v, h);
            if (stages.fet) v = stages.fetStage.process(v);
            up[m] = v;
        }
    } else if (stages.fet) {
        for (int m = 0; m < m4; ++m) up[m] = stages.fetStage.process(up[m] * ug[m]);
    } else {
        for (int m = 0; m < m4; ++m) up[m] *= ug[m];
    }

    // Decimate: out[j] = sum h[t] v[4j - t], kMasterDelay base samples behind the input.
    const float* fir = Tables::sMasterFir;
    const float w = stages.weight;
    if (w <= 0.0f) {
        // No active stage: exactly the plain result, without the filters' delay.
        for (int j = 0; j < n; ++j) samples[j] = work.input[HI + j] * gains[j];
    } else {
        for (int j = 0; j < n; ++j) {
            const float* v = up + 4 * j;
            float acc = 0.0f;
            for (int t = 0; t < kMasterFirTaps; ++t) acc += fir[t] * v[-t];
            samples[j] = w >= 0.9999f ? acc : w * acc + (1.0f - w) * work.blend[j];
        }
    }

    // Carry the tails to the next block.
    std::memcpy(st.inHist, work.input + n, sizeof st.inHist);
    std::memcpy(st.gainHist, work.gain + n, sizeof st.gainHist);
    std::memcpy(st.decHist, work.upsampled + m4, sizeof st.decHist);
}

void delayMasterDry(MasterPathState& st, float* samples, int n, bool apply) {
    for (int i = 0; i < n; ++i) {
        const float d = st.dryDelay[st.dryPos];
        st.dryDelay[st.dryPos] = samples[i];
        st.dryPos = st.dryPos + 1 == kMasterDelay ? 0 : st.dryPos + 1;
        if (apply) samples[i] = d;
    }
}

}  // namespace compdsp
