#pragma once
// Colouration stages of the compressor engine: the FET drive stage, the diode-bridge
// stage, the Tube saturator and harmonics shaper, the 2x half-band oversampler of the
// Tube path and the 4x master path. Each stage owns no more than its own small state.
#include "engine/CompressorMath.h"
#include "engine/SampleOverflow.h"

#include <cstdint>

namespace compdsp {

// FET drive stage constants for one block.
struct FetStage {
    float drive = 1.0f;   // 1 + 2.5 c2
    float mix = 0.0f;     // 0.6 c2
    float posDrive = 1.0f;  // 1 + 0.5 c2
    float negDrive = 1.0f;  // 1 + 0.3 c2
    float negScale = 1.0f;  // 1 - 0.05 c2

    // Constants for a squared character amount c2. Any thread.
    static FetStage make(float c2) {
        FetStage f;
        f.drive = 1.0f + 2.5f * c2;
        f.mix = 0.6f * c2;
        f.posDrive = 1.0f + 0.5f * c2;
        f.negDrive = 1.0f + 0.3f * c2;
        f.negScale = 1.0f - 0.05f * c2;
        return f;
    }
    // One sample through the asymmetric drive stage. Audio thread.
    float process(float x) const { return finish(x, fastTanh(argument(x))); }
    // The tanh argument for input x: the positive half is driven harder. Any thread.
    float argument(float x) const {
        const float y = x * drive;
        return (y > 0.0f ? posDrive : negDrive) * y;
    }
    // Output for input x given t = tanh(argument(x)); the negative half is slightly
    // attenuated. Any thread.
    float finish(float x, float t) const {
        const float s = x * drive > 0.0f ? t : t * negScale;
        return (1.0f - mix) * x + mix * s;
    }
};

// Diode-bridge stage, one sample: biased tanh with the bias offset removed, plus a 200 Hz
// low boost kept in lp. Audio thread.
inline float dbrStage(float x, float& lp, float coef) {
    const float y = fastTanh(1.08f * x + 0.015f) - fastTanh(0.015f);
    lp = lp + coef * (y - lp);
    return y + 0.259f * lp;
}

// Tube saturator constants for one amount s (hoisted out of the per-sample loop).
struct SaturationStage {
    float s = 0.0f;
    float drive = 0.3f;      // L
    float bias = 0.0f;       // B
    float t0 = 0.0f;         // tanh(L B)
    float invNorm = 1.0f;    // 1 / ((1 - t0^2) L), or 1 when that is tiny
    float wNow = 1.0f;       // 1 - 0.12 s
    float wPrev = 0.0f;      // 0.12 s

    // Constants for an amount s. Any thread.
    static SaturationStage make(float s) {
        SaturationStage st;
        st.s = s;
        st.drive = 0.3f + 0.55f * s;
        st.bias = 0.3f * s;
        st.t0 = fastTanh(st.drive * st.bias);
        const float norm = (1.0f - st.t0 * st.t0) * st.drive;
        st.invNorm = norm > 1e-6f ? 1.0f / norm : 1.0f;
        st.wNow = 1.0f - 0.12f * s;
        st.wPrev = 0.12f * s;
        return st;
    }
    // One sample; prev is the channel's previous unsaturated input. Audio thread.
    float process(float x, float& prev) const {
        const float a = drive * (wNow * x + wPrev * prev + bias);
        const float t = fastTanh(a);
        prev = x;
        const float y = (t - t0) * invNorm;
        return (1.0f - s) * x + s * y;
    }
};

// The tanh argument of the Tube harmonics shaper. Any thread.
inline float harmonicsArgument(float x, float h) {
    const float sg = x >= 0.0f ? 1.0f : -1.0f;
    return 0.5f * (x + h * x * x * (sg * (0.25f + 0.15f * x * x) + 0.04f * x));
}

// Tube harmonics shaper (no state). Any thread.
inline float harmonicsStage(float x, float h) { return 2.0f * fastTanh(harmonicsArgument(x, h)); }

// Half-band taps hb[m] for m = 0..21 (hb[-m] = hb[m]; even m other than 0 are zero).
// Read-only, any thread.
extern const float kHalfBand[22];

// State of the 2x polyphase half-band oversampler of one channel: the last inputs the
// interpolator looks back on, and the last 2x samples (after the stages) the decimator
// looks back on, kept as the two polyphase streams X (between inputs) and Z (on inputs).
struct HalfBandState {
    static constexpr int kInHistory = 21;
    static constexpr int kXHistory = 10;
    static constexpr int kZHistory = 21;
    float in[kInHistory] = {};
    float x[kXHistory] = {};
    float z[kZHistory] = {};

    // Clears the histories. Owner's thread.
    void reset() { *this = HalfBandState(); }
    // True when a history value is beyond kFilterOverflowLevel or non-finite. Owner's thread.
    bool overflowed() const {
        return anySampleOverflows(in, kInHistory) || anySampleOverflows(x, kXHistory) || anySampleOverflows(z, kZHistory);
    }
};

// Runs n samples in place through the 2x Tube path: half-band interpolation, the
// saturator (when sat is non-null) and harmonics (when h > 0) on both 2x samples, and
// half-band decimation. Delays the signal by 20.5 base-rate samples. Audio thread.
void processHalfBand2x(HalfBandState& hb, float* samples, int n, const SaturationStage* sat, float& satPrev,
                       float h);

// 4x master path state of one channel: interpolator, gain and decimator histories, and the
// delay lines that keep the blend and dry signals aligned with the filtered result. The 4x
// signal is kept as its four polyphase streams (stream p holds the 4x samples 4j + p), so
// the filters compute only their non-zero taps and every loop runs over one stream.
struct MasterPathState {
    static constexpr int kInHistory = (kMasterFirTaps - 1) / 4;  // base-rate inputs the interpolator looks back
    static constexpr int kGainHistory = kMasterDelay / 2;        // gains lag the 4x signal by this many samples
    static constexpr int kPhaseHistory = (kMasterFirTaps - 1) / 4;  // samples of each stream the decimator looks back
    static constexpr int kDecHistory = 4 * kPhaseHistory;       // decHist[p * kPhaseHistory + i]: stream p
    float inHist[kInHistory] = {};
    float gainHist[kGainHistory] = {};
    float decHist[kDecHistory] = {};
    float plainDelay[kMasterDelay] = {};
    float dryDelay[kMasterDelay] = {};
    int plainPos = 0;
    int dryPos = 0;

    // Clears every history (gains restart at 1). Owner's thread.
    void reset();
    // True when a stored value is beyond kFilterOverflowLevel or non-finite. Audio thread.
    bool overflowed() const;
};

// Work buffers of the master path, sized for one chunk of kMasterChunk base-rate samples.
constexpr int kMasterChunk = 4096;
struct MasterWork {
    float input[MasterPathState::kInHistory + kMasterChunk];
    float gain[MasterPathState::kGainHistory + kMasterChunk + 1];
    float phase[4][MasterPathState::kPhaseHistory + kMasterChunk];  // the 4x streams, history first
    float scratch[4][kMasterChunk];                                 // per-stream gains, then stage arguments
    float blend[kMasterChunk];
};

// What the master path runs at 4x for one block.
struct MasterStages {
    bool tube = false;
    const SaturationStage* saturation = nullptr;  // null: no saturation
    float harmonics = 0.0f;
    bool fet = false;
    FetStage fetStage;
    float weight = 0.0f;  // share of the 4x result in the output (0..1)
};

// Applies the gains and the active stages at 4x to n <= kMasterChunk samples in place.
// With weight 0 the result is exactly samples x gains; otherwise it is the filtered 4x
// result (blended with the plain result when weight < 1), kMasterDelay samples late.
// satPrev is the channel's saturator state. Audio thread.
void processMaster4x(MasterPathState& st, MasterWork& work, float* samples, const float* gains, int n,
                     const MasterStages& stages, float& satPrev);

// Feeds n dry samples through the state's kMasterDelay-sample dry line; when apply is set
// the samples are replaced by the delayed ones. Audio thread.
void delayMasterDry(MasterPathState& st, float* samples, int n, bool apply);

}  // namespace compdsp
