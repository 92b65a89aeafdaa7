#pragma once
// Sample-by-sample smoothing of a gain in dB (make-up, output gain, output trim), so that
// a change sounds the same at any host block size. A new target more than 6 dB away is
// taken at once; a nearer one is approached with a one-pole whose factor is
// min(0.7 + 0.02 |target|, 0.95) per 5.33 ms (256 samples at 48 kHz), and the value lands
// exactly on the target once it is within 1e-4 dB of it.
#include <algorithm>
#include <cmath>

namespace compdsp {

struct DbSmoother {
    static constexpr float kNewTargetDb = 0.01f;  // a target further than this from the last one is new
    static constexpr float kJumpDb = 6.0f;
    static constexpr float kSettleDb = 1e-4f;
    static constexpr double kStepSeconds = 256.0 / 48000.0;

    float current = 0.0f;     // value after the last sample
    float lastTarget = 0.0f;  // target the last jump decision was made for

    // Puts the value on target with no ramp (preparation and reset). Owner's thread.
    void settle(float target) {
        current = lastTarget = heading_ = target;
        offset_ = 0.0f;
    }

    // Moves n samples towards target at sampleRate and writes the n values to out. Returns
    // false, leaving out untouched, when the value already sits on the target (the whole
    // block then has the value `current`). Audio thread.
    bool advance(float target, double sampleRate, float* out, int n) {
        if (!std::isfinite(current)) current = target;
        if (std::fabs(lastTarget - target) > kNewTargetDb) {
            lastTarget = target;
            if (std::fabs(current - target) > kJumpDb) current = target;
        }
        if (current == target || n <= 0) return false;
        // The distance to the target decays on its own, so it keeps shrinking below the
        // target's float resolution.
        if (target != heading_ || !std::isfinite(offset_)) {
            heading_ = target;
            offset_ = current - target;
        }
        const double a = std::min(0.7 + 0.02 * std::fabs(static_cast<double>(target)), 0.95);
        const double perSample = sampleRate > 0.0 ? kStepSeconds * sampleRate : 256.0;
        const float k = static_cast<float>(std::exp(std::log(a) / perSample));
        float d = offset_;
        for (int i = 0; i < n; ++i) {
            d *= k;
            if (std::fabs(d) < kSettleDb) d = 0.0f;
            out[i] = target + d;
        }
        offset_ = d;
        current = d == 0.0f ? target : target + d;
        return true;
    }

private:
    float heading_ = 0.0f;  // target offset_ is measured from
    float offset_ = 0.0f;   // current minus heading_, kept apart for precision
};

}  // namespace compdsp
