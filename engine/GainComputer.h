#pragma once
// Gain computer of the compressor engine: the static curve (threshold, knee, ratio), the
// model envelopes, the response curve, the make-up and the dB-to-linear conversion. Plain
// functions over small records so that each stage can be exercised on its own.
#include "engine/CompressorMath.h"
#include "engine/LevelDetector.h"

#include <algorithm>
#include <cmath>

namespace compdsp {

// Knee width in dB of a model. Any thread.
inline float kneeWidthFor(CompressorType type, float kneePercent, float ratio) {
    switch (type) {
        case CompressorType::VCA: return std::clamp(3.7f + 0.2125f * (2.0f - ratio), 2.0f, 4.0f);
        case CompressorType::FET: return 2.2f;
        case CompressorType::Tube: return kneePercent * 0.12f * 2.08f + 5.0f;
        case CompressorType::Bus: return std::max(kneePercent * 0.12f, 4.0f);
        case CompressorType::DBR: return 3.1f;
        default: return kneePercent * 0.12f;
    }
}

// Static-curve slope (fraction of the overshoot that is removed). Any thread.
inline float slopeFor(CompressorType type, float ratio) {
    if (type == CompressorType::FET) return ratio < 1.0f ? 0.0f : 1.0f - 1.0f / std::pow(ratio, 1.3f);
    return 1.0f - 1.0f / ratio;
}

// Whether a model smooths its linear gain with the 10 ms one-pole. Any thread.
inline bool smoothsLinearGain(CompressorType type) {
    return type == CompressorType::VCA || type == CompressorType::FET || type == CompressorType::Tube ||
           type == CompressorType::Digital;
}

// Everything the gain computer needs for one block, fixed for the block.
struct GainComputerSettings {
    CompressorType type = CompressorType::Optical;
    float thresholdDb = -20.0f;
    float kneeWidth = 0.0f;  // w
    float slope = 0.75f;
    bool unity = false;      // ratio <= 1: gain is exactly 1
    bool autoMakeup = false;
    bool smoothLinear = false;
    float makeupDb = 0.0f;   // make-up of the block (its last value while the make-up moves)
    const float* makeupPerSample = nullptr;  // per-sample make-up while it moves, else null
    float attackCoef = 0.0f, releaseCoef = 0.0f;
    float fetSlowAttackCoef = 0.0f, fetFastAttackCoef = 0.0f;
    float opticalFastReleaseCoef = 0.0f, opticalSlowReleaseCoef = 0.0f;
    float busReleaseCoefs[3] = {0.0f, 0.0f, 0.0f};
    float gainSmoothCoef = 0.0f;
};

// Envelope and smoothing state of one gain-computer pass (linked, or one unlinked channel).
struct EnvelopeState {
    float envDb = 0.0f;        // gain-reduction envelope in dB
    float opticalFast = 0.0f;  // optical fast envelope
    float opticalSlow = 0.0f;  // optical slow envelope
    float gainSmooth = 1.0f;   // smoothed linear gain
};

// Gain-reduction target in dB for a detector level in dB (threshold, knee, ratio). Any thread.
inline float reductionTarget(const GainComputerSettings& s, float levelDb) {
    const float over = levelDb - s.thresholdDb;
    const float w = s.kneeWidth;
    const float d = w * 0.5f;
    if (s.type == CompressorType::Tube) {
        float q = 0.0f;
        if (over > d)
            q = over;
        else if (over > -d)
            q = (over + d) * (over + d) / (2.0f * w);
        if (q > 0.01f) return std::min(0.316f * s.slope * tubeTargetPow(q), 24.0f);
        return 0.0f;
    }
    if (w > 0.1f) {
        if (over > d) return over * s.slope;
        if (over > -d) return (over + d) * (over + d) * s.slope / (2.0f * w);
        return 0.0f;
    }
    return over > 0.0f ? over * s.slope : 0.0f;
}

// Envelope laws: optical (fast and slow), bus (crest-dependent release), FET (level-
// dependent attack) and the plain attack/release of every other model.
enum class EnvelopeKind { Optical, Bus, Fet, AttackRelease };

// The envelope law of a model. Any thread.
inline EnvelopeKind envelopeKindFor(CompressorType type) {
    switch (type) {
        case CompressorType::Optical: return EnvelopeKind::Optical;
        case CompressorType::Bus: return EnvelopeKind::Bus;
        case CompressorType::FET: return EnvelopeKind::Fet;
        default: return EnvelopeKind::AttackRelease;
    }
}

// Envelope step of one law (see envelopeStep). Audio thread.
template <EnvelopeKind K>
inline float envelopeStepOf(const GainComputerSettings& s, EnvelopeState& st, float g, float x, float pk,
                            float levelDb) {
    const float env = st.envDb;
    float h;
    if constexpr (K == EnvelopeKind::Optical) {
        if (g > env) {
            st.opticalFast = s.attackCoef * st.opticalFast + (1.0f - s.attackCoef) * g;
            st.opticalSlow = s.attackCoef * st.opticalSlow + (1.0f - s.attackCoef) * g;
        } else {
            st.opticalFast = s.opticalFastReleaseCoef * st.opticalFast + (1.0f - s.opticalFastReleaseCoef) * g;
            st.opticalSlow = s.opticalSlowReleaseCoef * st.opticalSlow + (1.0f - s.opticalSlowReleaseCoef) * g;
        }
        h = 0.6f * st.opticalFast + 0.4f * st.opticalSlow;
    } else if constexpr (K == EnvelopeKind::Bus) {
        if (g > env) {
            h = s.attackCoef * env + (1.0f - s.attackCoef) * g;
        } else {
            float r;
            const float c = x > 0.0001f ? pk / x : 0.0f;
            if (x <= 0.0001f || c < 1.0f) {
                r = s.busReleaseCoefs[0];
            } else if (c > 6.0f) {
                r = s.busReleaseCoefs[2];
            } else {
                const float l = (c - 1.0f) / 5.0f;
                if (l <= 0.5f)
                    r = (1.0f - 2.0f * l) * s.busReleaseCoefs[0] + 2.0f * l * s.busReleaseCoefs[1];
                else
                    r = (2.0f - 2.0f * l) * s.busReleaseCoefs[1] + (2.0f * l - 1.0f) * s.busReleaseCoefs[2];
            }
            h = r * env + (1.0f - r) * g;
        }
    } else {
        float a;
        if (g > env) {
            if constexpr (K == EnvelopeKind::Fet) {
                const float l = std::clamp((levelDb + 20.0f) / 17.0f, 0.0f, 1.0f);
                a = (1.0f - l) * s.fetSlowAttackCoef + l * s.fetFastAttackCoef;
            } else {
                a = s.attackCoef;
            }
        } else {
            a = s.releaseCoef;
        }
        h = a * env + (1.0f - a) * g;
    }
    if (h < 1e-10f) h = 0.0f;
    st.envDb = h;
    return h;
}

// Advances the model envelope towards target g; x is the detector level, pk the peak
// follower, levelDb the level in dB. Returns the new envelope. Audio thread.
inline float envelopeStep(const GainComputerSettings& s, EnvelopeState& st, float g, float x, float pk,
                          float levelDb) {
    switch (envelopeKindFor(s.type)) {
        case EnvelopeKind::Optical: return envelopeStepOf<EnvelopeKind::Optical>(s, st, g, x, pk, levelDb);
        case EnvelopeKind::Bus: return envelopeStepOf<EnvelopeKind::Bus>(s, st, g, x, pk, levelDb);
        case EnvelopeKind::Fet: return envelopeStepOf<EnvelopeKind::Fet>(s, st, g, x, pk, levelDb);
        default: return envelopeStepOf<EnvelopeKind::AttackRelease>(s, st, g, x, pk, levelDb);
    }
}

// Envelope recursion over a block; env[i] may alias levelDb[i]. Audio thread.
template <EnvelopeKind K>
inline void envelopeLoop(const GainComputerSettings& s, EnvelopeState& st, const float* target, const float* level,
                         float pk, const float* levelDb, float* env, int n) {
    EnvelopeState local = st;
    for (int i = 0; i < n; ++i) env[i] = envelopeStepOf<K>(s, local, target[i], level[i], pk, levelDb[i]);
    st = local;
}

// Linear gain for an envelope value: response curve, make-up (or auto make-up), the
// dB-to-linear conversion and, for the smoothing models, the 10 ms gain smoothing. Audio thread.
inline float gainForEnvelope(const GainComputerSettings& s, EnvelopeState& st, float env) {
    float gain = 1.0f;
    if (!s.unity) {
        const float r = responseFor(s.type, env);
        const float gDb = s.autoMakeup ? s.makeupDb : s.makeupDb - std::max(r, 0.0f);
        gain = gainDbToLinear(gDb);
    }
    if (s.smoothLinear) {
        st.gainSmooth = s.gainSmoothCoef * st.gainSmooth + (1.0f - s.gainSmoothCoef) * gain;
        return st.gainSmooth;
    }
    return gain;
}

// The whole gain computer for one detector level x. Audio thread.
inline float computeGain(const GainComputerSettings& s, EnvelopeState& st, float x, float pk) {
    const float levelDb = levelToDb(x);
    const float g = reductionTarget(s, levelDb);
    const float env = envelopeStep(s, st, g, x, pk, levelDb);
    return gainForEnvelope(s, st, env);
}

namespace detail {

// Targets of the static curve for a block of levels in dB. Audio thread.
inline void reductionTargets(const GainComputerSettings& s, const float* db, float* out, int n) {
    if (s.type == CompressorType::Tube) {
        for (int i = 0; i < n; ++i) out[i] = reductionTarget(s, db[i]);
        return;
    }
    // Knee and slope only: reductionTarget without the per-sample model test.
    const float w = s.kneeWidth, d = w * 0.5f, slope = s.slope, thr = s.thresholdDb;
    if (w > 0.1f) {
        for (int i = 0; i < n; ++i) {
            const float over = db[i] - thr;
            const float q = (over + d) * (over + d) * slope / (2.0f * w);
            out[i] = over > d ? over * slope : (over > -d ? q : 0.0f);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float over = db[i] - thr;
            out[i] = over > 0.0f ? over * slope : 0.0f;
        }
    }
}

// Envelope, curve, conversion and smoothing in one loop, for models whose curve is cheap:
// the two recursions then overlap. out holds the targets on entry. Audio thread.
template <EnvelopeKind K, float (*Response)(float)>
inline void fusedGains(const GainComputerSettings& s, EnvelopeState& st, const float* level, float pk,
                       const float* db, float* out, int n) {
    EnvelopeState local = st;
    const float c = s.gainSmoothCoef;
    const float autoGain = gainDbToLinear(s.makeupDb);
    const float* mk = s.makeupPerSample;
    for (int i = 0; i < n; ++i) {
        const float env = envelopeStepOf<K>(s, local, out[i], level[i], pk, db[i]);
        const float makeup = mk ? mk[i] : s.makeupDb;
        float gain = 1.0f;
        if (!s.unity)
            gain = s.autoMakeup ? (mk ? gainDbToLinear(makeup) : autoGain)
                                : gainDbToLinear(makeup - std::max(Response(env), 0.0f));
        if (s.smoothLinear) {
            local.gainSmooth = c * local.gainSmooth + (1.0f - c) * gain;
            gain = local.gainSmooth;
        }
        out[i] = gain;
    }
    st = local;
}

// The same in separate loops, for models whose curve calls the maths library: only the
// recursions run sample by sample. db is overwritten by the envelope. Audio thread.
template <EnvelopeKind K, float (*Response)(float)>
inline void splitGains(const GainComputerSettings& s, EnvelopeState& st, const float* level, float pk, float* db,
                       float* out, int n) {
    envelopeLoop<K>(s, st, out, level, pk, db, db, n);
    const float* env = db;
    if (s.unity) {
        for (int i = 0; i < n; ++i) out[i] = 1.0f;
    } else if (const float* mk = s.makeupPerSample) {
        if (s.autoMakeup)
            for (int i = 0; i < n; ++i) out[i] = gainDbToLinear(mk[i]);
        else
            for (int i = 0; i < n; ++i) out[i] = gainDbToLinear(mk[i] - std::max(Response(env[i]), 0.0f));
    } else if (s.autoMakeup) {
        const float g = gainDbToLinear(s.makeupDb);
        for (int i = 0; i < n; ++i) out[i] = g;
    } else {
        const float makeup = s.makeupDb;
        for (int i = 0; i < n; ++i) out[i] = gainDbToLinear(makeup - std::max(Response(env[i]), 0.0f));
    }
    if (s.smoothLinear) {
        const float c = s.gainSmoothCoef;
        float g = st.gainSmooth;
        for (int i = 0; i < n; ++i) {
            g = c * g + (1.0f - c) * out[i];
            out[i] = g;
        }
        st.gainSmooth = g;
    }
}

}  // namespace detail

// computeGain over a block: out[i] = computeGain(s, st, level[i], pk) for i < n, with the
// same arithmetic arranged for speed. levelDb holds levelToDb(level[i]) on entry and is
// used as scratch. Audio thread.
inline void computeGains(const GainComputerSettings& s, EnvelopeState& st, const float* level, float pk,
                         float* levelDb, float* out, int n) {
    detail::reductionTargets(s, levelDb, out, n);
    switch (s.type) {
        case CompressorType::Optical:
            detail::splitGains<EnvelopeKind::Optical, opticalResponse>(s, st, level, pk, levelDb, out, n);
            break;
        case CompressorType::Tube:
            detail::splitGains<EnvelopeKind::AttackRelease, tubeResponse>(s, st, level, pk, levelDb, out, n);
            break;
        case CompressorType::FET:
            detail::fusedGains<EnvelopeKind::Fet, fetResponse>(s, st, level, pk, levelDb, out, n);
            break;
        case CompressorType::Bus:
            detail::fusedGains<EnvelopeKind::Bus, busResponse>(s, st, level, pk, levelDb, out, n);
            break;
        default:
            detail::fusedGains<EnvelopeKind::AttackRelease, vcaResponse>(s, st, level, pk, levelDb, out, n);
            break;
    }
}

}  // namespace compdsp
