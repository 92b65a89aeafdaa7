/*
 * Each channel runs two alignment stages: a 43-tap half-band filter, used for a zero-stuffed
 * upsample followed by a decimation, and a ring-buffer delay. stagesFor picks the stages a band
 * needs, and process runs them in place. A stage's history is zeroed when that stage switches on,
 * and the whole channel is cleared after an overflow.
 */
#include "multiband/core/BandAligner.h"

#include "engine/SampleOverflow.h"

namespace zavcore {

namespace {
// Half-band taps hb[m] for m = 0, 1, 3, ..., 21 (even taps other than the centre are zero).
constexpr float kHbCentre = 0.500000775f;
constexpr float kHbOdd[11] = {0.3145459f,      -0.0952853784f,  0.0470971242f,  -0.0249838047f,
                              0.0128903184f,   -0.00615775911f, 0.00261501805f, -0.000939275022f,
                              0.00026271501f,  -4.73159998e-05f, 2.08000006e-06f};

// hb[m] for m in -21..21.
constexpr float Tap(int m) {
    // For example, Tap(-3) gives a = 3 and returns kHbOdd[1], while Tap(4) and Tap(23) return 0.
    const int a = m < 0 ? -m : m;
    if (a == 0) return kHbCentre;
    if ((a & 1) == 0 || a > 21) return 0.0f;
    return kHbOdd[(a - 1) / 2];
}
struct Taps {
    float interp[22];  // 2 hb[2j - 21], j = 0..21
    float decim[22];   // hb[m - 21], m = 0, 2, ..., 42
};
constexpr Taps MakeTaps() {
    Taps t{};
    for (int j = 0; j < 22; ++j) {
        // 2j - 21 is odd for every j, so both tables hold only the nonzero odd taps; interp
        // doubles them to restore the gain lost to the stuffed zeros.
        t.interp[j] = 2.0f * Tap(2 * j - 21);
        t.decim[j] = Tap(2 * j - 21);
    }
    return t;
}
constexpr Taps kTaps = MakeTaps();
} // namespace

void BandAligner::reset() {
    for (auto& s : state_) s = ChannelState{};
    for (int c = 0; c < 2; ++c) halfBandOn_[c] = delayOn_[c] = false;
}

void BandAligner::stagesFor(int ownDelay, bool anyTube2x, bool anyMaster4x, bool& halfBand, bool& masterDelay) {
    constexpr int kTube2x = 41;
    constexpr int kMaster4x = 2 * compdsp::kMasterDelay;
    // For example, ownDelay 0 with anyTube2x true gives halfBand true, while a band already on the
    // 2x path needs no round trip.
    halfBand = anyTube2x && ownDelay != kTube2x;
    masterDelay = anyMaster4x && ownDelay != kMaster4x;
}

void BandAligner::clearChannel(int channel) {
    state_[channel <= 0 ? 0 : 1] = ChannelState{};
}

void BandAligner::process(float* x, int n, int channel, bool halfBand, bool masterDelay) {
    const int k = channel <= 0 ? 0 : 1;
    ChannelState& s = state_[k];
    // This is tested before the stages overwrite x, so it reflects the incoming block.
    const bool fed = (halfBand || masterDelay) && anySampleOverflows(x, n);
    if (halfBand) {
        if (!halfBandOn_[k]) {
            for (float& v : s.up) v = 0.0f;
            for (float& v : s.down) v = 0.0f;
            s.upCount = s.downCount = 0;
        }
        halfBandRoundTrip(s, x, n);
    }
    if (masterDelay) {
        if (!delayOn_[k]) {
            for (float& v : s.line) v = 0.0f;
            s.linePos = 0;
        }
        int pos = s.linePos;
        for (int i = 0; i < n; ++i) {
            // The old value is read before the new one is written, so each output is the sample
            // stored kMasterDelay samples earlier.
            const float out = s.line[pos];
            s.line[pos] = x[i];
            x[i] = out;
            pos = pos + 1 == compdsp::kMasterDelay ? 0 : pos + 1;
        }
        s.linePos = pos;
    }
    halfBandOn_[k] = halfBand;
    delayOn_[k] = masterDelay;
    // The histories are checked after the block, so a bad value fed in or produced clears both
    // stages before the next block.
    if ((halfBand || masterDelay) && (fed || anySampleOverflows(s.up, 64) || anySampleOverflows(s.down, 64) ||
                                      anySampleOverflows(s.line, compdsp::kMasterDelay)))
        clearChannel(k);
}

void BandAligner::halfBandRoundTrip(ChannelState& s, float* x, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t p = s.upCount;
        s.up[p & 63u] = x[i];
        s.upCount = p + 1;
        // Interpolated point halfway between x[i-11] and x[i-10], then the point on x[i-10].
        float xi = 0.0f;
        for (int j = 0; j < 22; ++j) xi += kTaps.interp[j] * s.up[(p - static_cast<uint32_t>(j)) & 63u];
        // Every even tap other than the centre is zero, so this phase is a single sample scaled by
        // the centre tap and the stuffing gain.
        const float zi = 2.0f * kHbCentre * s.up[(p - 10u) & 63u];
        const uint32_t q = s.downCount;
        s.down[q & 63u] = xi;
        s.down[(q + 1u) & 63u] = zi;
        s.downCount = q + 2;
        // Decimate: u[m] is the entry at (q + 1 - m).
        float y = kHbCentre * s.down[(q + 1u - 21u) & 63u];
        for (int j = 0; j < 22; ++j) y += kTaps.decim[j] * s.down[(q + 1u - 2u * static_cast<uint32_t>(j)) & 63u];
        x[i] = y;
    }
}

} // namespace zavcore
