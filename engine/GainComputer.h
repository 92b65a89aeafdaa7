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
    if constexpr (K == EnvelopeKind::AttackRelease) {
        // envelopeStepOf's attack/release law with 1 - a taken once per block.
        const float atk = s.attackCoef, rel = s.releaseCoef, atkRest = 1.0f - atk, relRest = 1.0f - rel;
        float e = local.envDb;
#pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            const float g = target[i];
            const bool up = g > e;
            const float h = (up ? atk : rel) * e + (up ? atkRest : relRest) * g;
            e = h < 1e-10f ? 0.0f : h;
            env[i] = e;
        }
        local.envDb = e;
    } else {
#pragma GCC unroll 4
        for (int i = 0; i < n; ++i) env[i] = envelopeStepOf<K>(s, local, target[i], level[i], pk, levelDb[i]);
    }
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

// Tube static-curve targets for a block of levels in dB: reductionTarget with the same
// arithmetic, four at a time where SSE2 is available (a block with an overshoot beyond the
// table or a non-finite level is redone with the per-sample law). Audio thread.
inline void tubeTargets(const GainComputerSettings& s, const float* db, float* out, int n) {
    int i = 0;
#if defined(__SSE2__)
    const float w = s.kneeWidth, d = w * 0.5f;
    const __m128 thr = _mm_set1_ps(s.thresholdDb), vd = _mm_set1_ps(d), negD = _mm_set1_ps(-d);
    const __m128 twoW = _mm_set1_ps(2.0f * w), zero = _mm_setzero_ps(), tiny = _mm_set1_ps(0.01f);
    const __m128 top = _mm_set1_ps(kTubeTableTopDb), scale = _mm_set1_ps(kTubeTableScale);
    const __m128 k = _mm_set1_ps(0.316f * s.slope), cap = _mm_set1_ps(24.0f), last = _mm_set1_ps(8191.0f);
    __m128 inTable = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; i + 4 <= n; i += 4) {
        const __m128 over = _mm_sub_ps(_mm_loadu_ps(db + i), thr);
        const __m128 od = _mm_add_ps(over, vd);
        const __m128 knee = _mm_div_ps(_mm_mul_ps(od, od), twoW);
        const __m128 above = _mm_cmpgt_ps(over, vd);
        const __m128 inKnee = _mm_andnot_ps(above, _mm_cmpgt_ps(over, negD));
        const __m128 q = _mm_or_ps(_mm_and_ps(above, over), _mm_and_ps(inKnee, knee));
        inTable = _mm_and_ps(inTable, _mm_cmplt_ps(q, top));
        const __m128 p = _mm_min_ps(_mm_max_ps(_mm_mul_ps(q, scale), zero), last);  // NaN -> 0
        const __m128 r = _mm_min_ps(_mm_mul_ps(k, simd::lookup4(Tables::sTubeTarget, p)), cap);
        _mm_storeu_ps(out + i, _mm_and_ps(_mm_cmpgt_ps(q, tiny), r));
    }
    // An overshoot beyond the table (or not finite): the block takes the per-sample law,
    // outside the loop above so that it keeps its constants in registers.
    if (_mm_movemask_ps(inTable) != 0xf)
        for (int j = 0; j < i; ++j) out[j] = reductionTarget(s, db[j]);
#endif
    for (; i < n; ++i) out[i] = reductionTarget(s, db[i]);
}

// Targets of the static curve for a block of levels in dB. Audio thread.
inline void reductionTargets(const GainComputerSettings& s, const float* db, float* out, int n) {
    if (s.type == CompressorType::Tube) {
        tubeTargets(s, db, out, n);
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

// Linear gains for a block of Tube envelope values: gainDbToLinear(makeup - max(
// tubeResponse(env), 0)) with the make-up mk[i] (or makeup when mk is null), the same
// arithmetic four at a time where SSE2 is available (envelopes beyond the curve table or not
// finite are redone with the per-sample law). Audio thread.
inline void tubeGains(const float* env, const float* mk, float makeup, float* out, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), tiny = _mm_set1_ps(0.01f);
    const __m128 top = _mm_set1_ps(kTubeTableTopDb), curveScale = _mm_set1_ps(kTubeTableScale);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 toExp = _mm_set1_ps(0.115129255f), toExpShrunk = _mm_set1_ps(0.11512925f);
    const __m128 half = _mm_set1_ps(0.5f), six = _mm_set1_ps(6.0f), nine = _mm_set1_ps(9.0f);
    const __m128 cap = _mm_set1_ps(24.0f), fifth = _mm_set1_ps(0.2f), fifteen = _mm_set1_ps(15.0f);
    const __m128 ten = _mm_set1_ps(10.0f), expScale = _mm_set1_ps(kExpScale), last = _mm_set1_ps(8191.0f);
    const __m128 constMakeup = _mm_set1_ps(makeup);
    __m128 inTable = _mm_castsi128_ps(_mm_set1_epi32(-1));
    for (; i + 4 <= n; i += 4) {
        const __m128 e = _mm_loadu_ps(env + i);
        inTable = _mm_and_ps(inTable, _mm_cmplt_ps(e, top));
        // Response curve (table below kTubeTableTopDb), then the gain in dB.
        const __m128 curvePos = _mm_min_ps(_mm_max_ps(_mm_mul_ps(e, curveScale), zero), last);  // NaN -> 0
        const __m128 curve = simd::lookup4(Tables::sTubeCurve, curvePos);
        const __m128 r = _mm_and_ps(_mm_cmpge_ps(e, tiny), curve);
        const __m128 g = _mm_sub_ps(mk ? _mm_loadu_ps(mk + i) : constMakeup, _mm_max_ps(r, zero));
        // gainDbToLinear: series within 6 dB, the exp table up to 9 dB, shrunk decibels beyond.
        const __m128 a = _mm_and_ps(g, absMask);
        const __m128 b = _mm_mul_ps(g, toExp);
        const __m128 series = _mm_add_ps(_mm_add_ps(one, b), _mm_mul_ps(_mm_mul_ps(b, b), half));
        const __m128 m = _mm_min_ps(a, cap);
        const __m128 u = _mm_add_ps(one, _mm_div_ps(_mm_mul_ps(fifth, _mm_sub_ps(nine, m)), fifteen));
        const __m128 shrunk = _mm_mul_ps(_mm_mul_ps(u, m), toExpShrunk);
        const __m128 near = _mm_cmple_ps(a, nine);
        __m128 x = _mm_or_ps(_mm_and_ps(near, _mm_and_ps(b, absMask)), _mm_andnot_ps(near, shrunk));
        __m128 p = _mm_mul_ps(_mm_add_ps(x, ten), expScale);
        p = _mm_min_ps(_mm_max_ps(p, zero), last);
        const __m128 t = simd::lookup4(Tables::sExpTable, p);
        const __m128 up = _mm_cmpgt_ps(g, zero);
        x = _mm_or_ps(_mm_and_ps(up, t), _mm_andnot_ps(up, _mm_div_ps(one, t)));
        const __m128 small = _mm_cmplt_ps(a, six);
        _mm_storeu_ps(out + i, _mm_or_ps(_mm_and_ps(small, series), _mm_andnot_ps(small, x)));
    }
    // Envelopes beyond the table (or not finite): the per-sample law, outside the loop above
    // so that it keeps its constants in registers.
    if (_mm_movemask_ps(inTable) != 0xf)
        for (int j = 0; j < i; ++j)
            if (!(env[j] < kTubeTableTopDb))
                out[j] = gainDbToLinear((mk ? mk[j] : makeup) - std::max(tubeResponse(env[j]), 0.0f));
#endif
    for (; i < n; ++i) out[i] = gainDbToLinear((mk ? mk[i] : makeup) - std::max(tubeResponse(env[i]), 0.0f));
}

// Linear gains from a block of envelope values (before the gain smoothing): response curve,
// make-up or auto make-up, dB-to-linear conversion. Audio thread.
template <float (*Response)(float)>
inline void gainsFromEnvelope(const GainComputerSettings& s, const float* env, float* out, int n) {
    if (s.unity) {
        for (int i = 0; i < n; ++i) out[i] = 1.0f;
    } else if (!s.autoMakeup && Response == &tubeResponse) {
        tubeGains(env, s.makeupPerSample, s.makeupDb, out, n);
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
}

// The same in separate loops, for models whose curve calls the maths library: only the
// recursions run sample by sample. db is overwritten by the envelope. Audio thread.
template <EnvelopeKind K, float (*Response)(float)>
inline void splitGains(const GainComputerSettings& s, EnvelopeState& st, const float* level, float pk, float* db,
                       float* out, int n) {
    envelopeLoop<K>(s, st, out, level, pk, db, db, n);
    gainsFromEnvelope<Response>(s, db, out, n);
    if (s.smoothLinear) {
        const float c = s.gainSmoothCoef;
        float g = st.gainSmooth;
#pragma GCC unroll 4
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

// computeGains for three independent passes of the Tube model with the same settings (the
// linked and the two unlinked passes of a stereo detector): out[p] gets exactly what
// computeGains(s, *st[p], level[p], pk, levelDb[p], out[p], n) gives. The sample-by-sample
// recursions (envelope and gain smoothing) of the three passes run side by side, so that
// their latencies overlap. levelDb[p] is used as scratch. Audio thread.
inline void computeTubeGains3(const GainComputerSettings& s, EnvelopeState* const st[3], float* const levelDb[3],
                              float* const out[3], int n) {
    for (int p = 0; p < 3; ++p) detail::tubeTargets(s, levelDb[p], out[p], n);
    // Envelopes (the attack/release law of envelopeLoop), written over the levels in dB.
    const float atk = s.attackCoef, rel = s.releaseCoef, atkRest = 1.0f - atk, relRest = 1.0f - rel;
    float e[3] = {st[0]->envDb, st[1]->envDb, st[2]->envDb};
    for (int i = 0; i < n; ++i)
        for (int p = 0; p < 3; ++p) {
            const float g = out[p][i];
            const bool up = g > e[p];
            const float h = (up ? atk : rel) * e[p] + (up ? atkRest : relRest) * g;
            e[p] = h < 1e-10f ? 0.0f : h;
            levelDb[p][i] = e[p];
        }
    for (int p = 0; p < 3; ++p) st[p]->envDb = e[p];
    for (int p = 0; p < 3; ++p) detail::gainsFromEnvelope<tubeResponse>(s, levelDb[p], out[p], n);
    if (s.smoothLinear) {
        const float c = s.gainSmoothCoef;
        float g[3] = {st[0]->gainSmooth, st[1]->gainSmooth, st[2]->gainSmooth};
        for (int i = 0; i < n; ++i)
            for (int p = 0; p < 3; ++p) {
                g[p] = c * g[p] + (1.0f - c) * out[p][i];
                out[p][i] = g[p];
            }
        for (int p = 0; p < 3; ++p) st[p]->gainSmooth = g[p];
    }
}

}  // namespace compdsp
