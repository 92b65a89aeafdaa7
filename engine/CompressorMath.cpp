#include "engine/CompressorMath.h"

#include <cmath>
#include <mutex>

namespace compdsp {

float Tables::sTanhTable[kTableSize];
float Tables::sExpTable[kTableSize];
float Tables::sTubeCurve[kTableSize];
float Tables::sTubeTarget[kTableSize];
float Tables::sMasterFir[kMasterFirTaps];
alignas(16) float Tables::sMasterPhase[kMasterPhaseTaps][4];

namespace {
std::once_flag sTablesOnce;

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k) {
        const double q = x / (2.0 * k);
        term *= q * q;
        sum += term;
        if (term < 1e-14 * sum) break;
    }
    return sum;
}
}  // namespace

void Tables::ensureTables() { std::call_once(sTablesOnce, &Tables::initLookupTables); }

namespace {
// Also built at load time, so the static math functions are usable before any engine exists.
const bool sTablesBuiltAtLoad = (Tables::ensureTables(), true);
}  // namespace

void Tables::initLookupTables() {
    for (int i = 0; i < kTableSize; ++i) {
        const float t = static_cast<float>(i) / 8191.0f;
        sTanhTable[i] = std::tanh(-6.0f + 12.0f * t);
        sExpTable[i] = std::exp(-10.0f + 20.0f * t);
        const double q = static_cast<double>(kTubeTableTopDb) * i / 8191.0;
        sTubeTarget[i] = static_cast<float>(std::pow(q, 1.3));
        const double e = std::exp(-0.12 * q);
        sTubeCurve[i] = static_cast<float>(4.0 * std::log1p(q / 4.0) * e + 0.85 * q * (1.0 - e));
    }

    // Master path low-pass at a quarter of the 4x rate's Nyquist (the base rate's Nyquist):
    // Kaiser-windowed sinc, beta 5, unity DC gain. Flat within 0.05 dB to 16 kHz at
    // 44.1 kHz through interpolation and decimation together, over 50 dB down from the
    // first image.
    constexpr double kBeta = 5.0;
    constexpr double kCut = 0.125;
    const double centre = (kMasterFirTaps - 1) / 2.0;
    double fir[kMasterFirTaps];
    double sum = 0.0;
    for (int n = 0; n < kMasterFirTaps; ++n) {
        const double m = n - centre;
        // The sinc is exactly zero at the multiples of 4 around the centre.
        const bool zero = m != 0.0 && static_cast<int>(m) % 4 == 0;
        const double sinc = m == 0.0 ? 2.0 * kCut : (zero ? 0.0 : std::sin(2.0 * M_PI * kCut * m) / (M_PI * m));
        const double r = 2.0 * n / (kMasterFirTaps - 1) - 1.0;
        const double win = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(kBeta);
        fir[n] = sinc * win;
        sum += fir[n];
    }
    for (int n = 0; n < kMasterFirTaps; ++n) sMasterFir[n] = static_cast<float>(fir[n] / sum);

    // Interpolation phases: phase p, tap k weighs x[j - k] for 4x sample 4j + p. Each phase
    // is normalised to unity DC gain so a constant stays exactly constant (phase 0 is then a
    // plain delay of kMasterDelay / 2 samples).
    for (int p = 0; p < 4; ++p) {
        double phaseSum = 0.0;
        for (int k = 0; k < kMasterPhaseTaps; ++k) {
            const int n = p + 4 * k;
            phaseSum += n < kMasterFirTaps ? fir[n] : 0.0;
        }
        for (int k = 0; k < kMasterPhaseTaps; ++k) {
            const int n = p + 4 * k;
            sMasterPhase[k][p] = n < kMasterFirTaps ? static_cast<float>(fir[n] / phaseSum) : 0.0f;
        }
    }
}

}  // namespace compdsp
