#pragma once
// Pixel access and comparison helpers shared by the platform tests.
#include "platform/TvCanvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tvtest {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
};

// Reads one pixel of a premultiplied BGRA frame.
inline Rgba pixelAt(const tvui::ImageView& f, int x, int y) {
    const uint8_t* p = f.data + size_t(y) * size_t(f.stride) + size_t(x) * 4;
    return Rgba{p[2], p[1], p[0], p[3]};
}

inline ::testing::AssertionResult near(const Rgba& got, const Rgba& want, int tol) {
    if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol &&
        std::abs(got.a - want.a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << "," << got.a
                                         << ") want (" << want.r << "," << want.g << "," << want.b << "," << want.a
                                         << ") tolerance " << tol;
}

}  // namespace tvtest
