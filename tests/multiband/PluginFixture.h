/*
 * Builds ZavJoxPlugin instances at a chosen sample rate and block size, changes parameters the way
 * a host change notification would, and runs mono test signals through them in host-sized blocks.
 * Run copies each block into a Block, Process hands the Block's buffers to ProcessBlock, and the
 * left output is gathered into one vector. MagnitudeDb and WorstDeviationDb then read that output
 * as an impulse response and measure its gain at chosen frequencies. Call Make before Set or Run,
 * so the engine is already sized for its rate and block.
 */
#pragma once
// A multiband plug-in driven without a host, in a temporary data folder.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "multiband/core/ZavJoxPlugin.h"
#include "multiband/core/ZavJoxQelPlugin.h"
#include "tests/singleband/TestSupport.h"

namespace zavtest {

using namespace zavcore;

// Stereo main input plus a stereo sidechain, as the framework hands them over.
struct Block {
    // in[0] and in[1] are the main pair and in[2] and in[3] the sidechain pair; all start at zero,
    // so a sidechain that is never filled stays silent.
    std::vector<double> in[4];
    std::vector<double> out[2];
    explicit Block(int n) {
        for (auto& c : in) c.assign(static_cast<std::size_t>(n), 0.0);
        for (auto& c : out) c.assign(static_cast<std::size_t>(n), 0.0);
    }
    // The constructor sizes every channel to n, so the first input channel's length stands for all
    // of them.
    int frames() const { return static_cast<int>(in[0].size()); }
};

class PluginTest : public ::testing::Test {
protected:
    sbtest::TempDataHome home;

    // OnReset runs after the rate and block size are set, so whatever it prepares is sized for
    // those values.
    static std::unique_ptr<ZavJoxPlugin> Make(double sr = 48000, int block = 512) {
        auto p = std::make_unique<ZavJoxPlugin>(iplug::InstanceInfo{});
        p->SetSampleRate(sr);
        p->SetBlockSize(block);
        p->OnReset();
        return p;
    }
    // The value is stored first and OnParamChange is called next, so the handler reads the new
    // value.
    static void Set(ZavJoxPlugin& p, int idx, double v) {
        p.GetParam(idx)->Set(v);
        p.OnParamChange(idx);
    }
    static void SetBand(ZavJoxPlugin& p, int band, int offset, double v) { Set(p, BandParamIndex(band, offset), v); }
    // Every band at unity: no gain reduction and no colouration, with the given Type values.
    static void MakeLinear(ZavJoxPlugin& p, const std::vector<int>& types) {
        for (int b = 0; b < kNumBands; ++b) {
            // Types repeat across the bands: with {1, 6}, bands 0, 2 and 4 get type 1 and bands 1,
            // 3 and 5 get type 6.
            SetBand(p, b, kBandCompType, types[static_cast<std::size_t>(b) % types.size()]);
            SetBand(p, b, kBandRatio, 1);
            SetBand(p, b, kBandThreshold, 0);
            SetBand(p, b, kBandCharacter, 0);
        }
    }
    // Runs `signal` (both channels) through p in blocks; returns the left output.
    static std::vector<double> Run(ZavJoxPlugin& p, const std::vector<double>& signal, int block = 512,
                                   const std::vector<double>* sidechain = nullptr) {
        std::vector<double> result;
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and then 488.
        for (std::size_t start = 0; start < signal.size(); start += static_cast<std::size_t>(block)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), signal.size() - start));
            Block b(n);
            for (int i = 0; i < n; ++i) {
                // The same sample goes to both main channels. A sidechain, when given, must be at
                // least as long as signal.
                b.in[0][static_cast<std::size_t>(i)] = b.in[1][static_cast<std::size_t>(i)] = signal[start + static_cast<std::size_t>(i)];
                if (sidechain)
                    b.in[2][static_cast<std::size_t>(i)] = b.in[3][static_cast<std::size_t>(i)] =
                        (*sidechain)[start + static_cast<std::size_t>(i)];
            }
            Process(p, b);
            result.insert(result.end(), b.out[0].begin(), b.out[0].end());
        }
        return result;
    }
    static void Process(ZavJoxPlugin& p, Block& b) {
        // The pointers point into the Block's own vectors, so ProcessBlock writes its output
        // straight into b.out.
        double* in[4] = {b.in[0].data(), b.in[1].data(), b.in[2].data(), b.in[3].data()};
        double* out[2] = {b.out[0].data(), b.out[1].data()};
        p.ProcessBlock(in, out, b.frames());
    }
    // Magnitude in dB of an impulse response at frequency f.
    static double MagnitudeDb(const std::vector<double>& ir, double f, double sr) {
        std::complex<double> acc = 0;
        // Each loop pass multiplies w by step, so acc becomes the sum of ir[n]·e^(−j2πfn/sr), the
        // response's spectrum at f. A unit impulse gives acc = 1, which is 0 dB. An all-zero
        // response gives −infinity.
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * f / sr);
        std::complex<double> w = 1;
        for (double v : ir) {
            acc += v * w;
            w *= step;
        }
        return 20.0 * std::log10(std::abs(acc));
    }
    // Largest deviation from 0 dB of an impulse response from 20 Hz to fMax.
    static double WorstDeviationDb(const std::vector<double>& ir, double sr, double fMax, double* where = nullptr) {
        double worst = 0;
        // Frequencies grow by 2 % each step, about 349 points from 20 Hz to 20 kHz, spaced evenly
        // on a log scale.
        for (double f = 20; f <= fMax; f *= 1.02) {
            const double d = std::fabs(MagnitudeDb(ir, f, sr));
            // The strict comparison keeps the first frequency of an equal maximum. If every
            // deviation is 0, where is never written.
            if (d > worst) {
                worst = d;
                if (where) *where = f;
            }
        }
        return worst;
    }
    static std::vector<double> Impulse(std::size_t n) {
        std::vector<double> x(n, 0.0);
        x[0] = 1.0;
        return x;
    }
    static std::vector<double> Sine(std::size_t n, double f, double amp, double sr) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = amp * std::sin(2 * M_PI * f * static_cast<double>(i) / sr);
        return x;
    }
};

} // namespace zavtest
