/*
 * Computes the section's coefficients for Q = 1/sqrt(2), each divided by a0 so that processSample
 * needs no division.
 */
#include "engine/BiquadFilter.h"

#include <cmath>

void BiquadFilter::design() {
    const double f = frequency;
    // Written as !(f > 0) so that a NaN frequency is also rejected; the old coefficients then stay
    // in use.
    if (!(f > 0.0) || f >= sampleRate * 0.5) return;
    const double w = 2.0 * M_PI * f / sampleRate;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    if (type == 0) {
        b0 = b2 = static_cast<float>((1.0 - c) / 2.0 / a0);
        b1 = static_cast<float>((1.0 - c) / a0);
    } else {
        b0 = b2 = static_cast<float>((1.0 + c) / 2.0 / a0);
        b1 = static_cast<float>(-(1.0 + c) / a0);
    }
    a1 = static_cast<float>(-2.0 * c / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}
