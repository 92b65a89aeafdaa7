#pragma once
// Helpers for driving a Compressors engine over long signals in blocks.
#include "engine/Compressors.h"
#include "engine/TvAudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace comptest {

using Channels = std::vector<std::vector<float>>;

// Runs `in` through the engine in blocks of `block` samples (the engine must already be
// prepared); returns the output. A sidechain, when given, is cut into the same blocks.
inline Channels run(Compressors& c, const Channels& in, int block, const Channels* sc = nullptr) {
    const int C = static_cast<int>(in.size());
    const int n = static_cast<int>(in[0].size());
    Channels out(in);
    TvAudioBuffer buf, scBuf;
    buf.setSize(C, block, false, true, false);
    if (sc) scBuf.setSize(static_cast<int>(sc->size()), block, false, true, false);
    for (int off = 0; off < n; off += block) {
        const int len = std::min(block, n - off);
        buf.setSize(C, len, false, false, true);
        for (int ch = 0; ch < C; ++ch) std::copy_n(in[ch].begin() + off, len, buf.channelPtrs[ch]);
        if (sc) {
            scBuf.setSize(static_cast<int>(sc->size()), len, false, false, true);
            for (size_t ch = 0; ch < sc->size(); ++ch) std::copy_n((*sc)[ch].begin() + off, len, scBuf.channelPtrs[ch]);
        }
        c.process(buf, sc ? &scBuf : nullptr);
        for (int ch = 0; ch < C; ++ch) std::copy_n(buf.channelPtrs[ch], len, out[ch].begin() + off);
    }
    return out;
}

// A sine of `amp` at `freq` Hz, n samples at rate sr.
inline std::vector<float> sine(double freq, double sr, int n, float amp, double phase = 0.0) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * freq * i / sr + phase));
    return v;
}

// Amplitude of the `freq` component of x[from..], by a least-squares sine/cosine fit.
inline double amplitudeAt(const std::vector<float>& x, double freq, double sr, int from) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = static_cast<size_t>(from); i < x.size(); ++i) {
        const double w = 2.0 * M_PI * freq * static_cast<double>(i) / sr;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[i] * s;
        xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    return std::hypot(a, b);
}

inline double maxAbsDiff(const Channels& a, const Channels& b) {
    double m = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i) m = std::max(m, static_cast<double>(std::fabs(a[c][i] - b[c][i])));
    return m;
}

inline bool allFinite(const Channels& a) {
    for (const auto& ch : a)
        for (float v : ch)
            if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace comptest
