// Offscreen layers, raw-pixel images, antialias modes and the copy operator of the cairo canvas.
#include "platform/TvCanvas.h"
#include "platform/TvLayerStrips.h"
#include "tests/platform/PixelTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using tvtest::near;
using tvtest::pixelAt;
using tvtest::Rgba;
using tvui::Canvas;
using tvui::Color;

// Every LayerTest::render clears to this colour, and checks below rely on its channels 20, 24 and
// 30; for example, a green of 24 marks an untouched pixel.
const Color kBackground = Color::rgba(20, 24, 30);

// Copy of a finished frame, so two renders of one canvas can be compared.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;  // BGRA, stride width * 4
    // Reorders the stored BGRA bytes into Rgba's red, green, blue and alpha.
    Rgba at(int x, int y) const {
        const uint8_t* p = &bytes[(size_t(y) * size_t(width) + size_t(x)) * 4];
        return Rgba{p[2], p[1], p[0], p[3]};
    }
};

// Copies row by row because the frame's stride may exceed width * 4, while the copy is packed.
Pixels copyOf(const tvui::ImageView& f) {
    Pixels p;
    p.width = f.width;
    p.height = f.height;
    p.bytes.resize(size_t(f.width) * size_t(f.height) * 4);
    for (int y = 0; y < f.height; ++y)
        std::copy(f.data + size_t(y) * size_t(f.stride), f.data + size_t(y) * size_t(f.stride) + size_t(f.width) * 4,
                  p.bytes.begin() + std::ptrdiff_t(size_t(y) * size_t(f.width) * 4));
    return p;
}

struct Difference {
    int worst = 0;      // largest channel difference
    double mean = 0.0;  // mean channel difference
};

Difference compare(const Pixels& a, const Pixels& b) {
    Difference d;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // Different sizes or an empty frame count as completely different, so any limit on worst or
    // mean fails.
    if (a.bytes.size() != b.bytes.size() || a.bytes.empty()) return Difference{255, 255.0};
    double sum = 0;
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        const int v = std::abs(int(a.bytes[i]) - int(b.bytes[i]));
        d.worst = std::max(d.worst, v);
        sum += v;
    }
    d.mean = sum / double(a.bytes.size());
    return d;
}

// Panel-like content in units relative to its own top-left: gradient box, rounded frame, curve stroke.
void drawPanel(Canvas& c, float shift) {
    c.beginPath();
    c.rect(0, 0, 120, 80);
    c.fillPaint(Canvas::linearGradient(0, 0, 0, 80, Color::rgba(60, 70, 90), Color::rgba(10, 12, 16)));
    c.fill();
    c.beginPath();
    c.roundedRect(6.5f, 6.5f, 107, 67, 6);
    c.strokeColor(Color::rgba(200, 200, 210, 180));
    c.strokeWidth(1.5f);
    c.stroke();
    c.beginPath();
    c.moveTo(10, 60);
    for (int i = 1; i <= 20; ++i) c.lineTo(10 + i * 5.0f, 40 + 20 * std::sin(i * 0.4f + shift));
    c.strokeColor(Color::rgba(120, 220, 255));
    c.strokeWidth(2.0f);
    c.stroke();
}

// A soft glow: a wide, faint stroke under a radial halo.
void drawGlow(Canvas& c, float shift) {
    c.beginPath();
    c.rect(0, 0, 120, 80);
    c.fillPaint(Canvas::radialGradient(60 + shift, 40, 0, 36, Color::rgba(255, 160, 40, 160), Color::rgba(255, 160, 40, 0)));
    c.fill();
    c.beginPath();
    c.moveTo(5, 60);
    for (int i = 1; i <= 22; ++i) c.lineTo(5 + i * 5.0f, 40 + 18 * std::sin(i * 0.35f + shift));
    c.strokeColor(Color::rgba(80, 200, 255, 70));
    c.strokeWidth(14.0f);
    c.lineJoin(tvui::LineJoin::Round);
    c.stroke();
}

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override { canvas = tvui::createCairoCanvas(); }

    // Begins a kW x kH frame at ratio, clears it, runs draw and returns a packed copy, so
    // successive renders on the one canvas can be compared.
    Pixels render(float ratio, const std::function<void(Canvas&)>& draw) {
        canvas->beginFrame(kW, kH, ratio);
        canvas->clear(kBackground);
        draw(*canvas);
        canvas->endFrame();
        return copyOf(canvas->frame());
    }

    static constexpr float kW = 160, kH = 110;
    std::unique_ptr<Canvas> canvas;
};

TEST_F(LayerTest, FullResolutionLayerEqualsDirectDrawingAtEachScale) {
    // At 1.5 the offsets 20 and 16 still land on whole device pixels, 30 and 24.
    for (const float ratio : {1.0f, 2.0f, 1.5f}) {
        SCOPED_TRACE(::testing::Message() << "ratio " << ratio);
        const Pixels direct = render(ratio, [](Canvas& c) {
            c.translate(20, 16);  // whole device pixels at every ratio: the composite is a copy
            drawPanel(c, 0.3f);
        });
        // Created after the direct render and deleted at the end of each ratio, so every ratio
        // starts with an unpainted layer.
        const int layer = canvas->createLayer();
        ASSERT_GE(layer, 1);
        const Pixels layered = render(ratio, [&](Canvas& c) {
            c.translate(5, 5);  // frame state must not leak into the layer
            c.globalAlpha(0.2f);
            c.scissor(0, 0, 10, 10);
            // beginLayer(handle, width, height, ratio, resolution, key) returns true when the
            // layer needs new content and then directs drawing into it until endLayer.
            if (c.beginLayer(layer, 120, 80, ratio, 1.0f, 1)) {
                drawPanel(c, 0.3f);
                c.endLayer();
            }
            // With transform, alpha and scissor back to their defaults, the composite itself is
            // the only thing that differs from the direct render.
            c.resetTransform();
            c.globalAlpha(1.0f);
            c.resetScissor();
            c.drawLayer(layer, 20, 16, 1.0f);
        });
        const Difference d = compare(direct, layered);
        // A whole-pixel composite of a full-resolution layer must match within 2 per channel.
        EXPECT_LE(d.worst, 2);
        canvas->deleteLayer(layer);
    }
}

TEST_F(LayerTest, LayerIsRedrawnOnlyWhenKeySizeRatioOrResolutionChange) {
    const int layer = canvas->createLayer();
    struct Step {
        const char* what;
        float w, h, ratio, resolution;
        std::uint64_t key;
        bool redraw;
    };
    // Each step changes one value from the step before it, so each expected true names the change
    // that causes the redraw, and the unchanged rows must return false.
    const Step steps[] = {
        {"first use", 120, 80, 1, 1, 7, true},      {"unchanged", 120, 80, 1, 1, 7, false},
        {"key", 120, 80, 1, 1, 8, true},            {"width", 121, 80, 1, 1, 8, true},
        {"height", 121, 81, 1, 1, 8, true},         {"ratio", 121, 81, 2, 1, 8, true},
        {"resolution", 121, 81, 2, 0.5f, 8, true},  {"unchanged again", 121, 81, 2, 0.5f, 8, false},
    };
    // One frame at ratio 2 stays open for every step; the layer's own ratio comes from each step,
    // not from the frame.
    canvas->beginFrame(kW, kH, 2);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const bool redraw = canvas->beginLayer(layer, s.w, s.h, s.ratio, s.resolution, s.key);
        EXPECT_EQ(redraw, s.redraw);
        // endLayer follows only a true result, as in the drawing code of the other tests.
        if (redraw) canvas->endLayer();
    }
    canvas->endFrame();
    // layer + 5 was never created, so it must be refused.
    EXPECT_FALSE(canvas->beginLayer(layer + 5, 10, 10, 1, 1, 0)) << "unknown handle";
    canvas->deleteLayer(layer);
    EXPECT_FALSE(canvas->beginLayer(layer, 10, 10, 1, 1, 0)) << "deleted handle";
    // After deletion, the next createLayer hands out the same handle again.
    EXPECT_EQ(canvas->createLayer(), layer) << "handles are reused";
}

TEST_F(LayerTest, KeptLayerShowsNewContentAfterAKeyChange) {
    const int layer = canvas->createLayer();
    for (const float shift : {0.0f, 1.7f}) {
        SCOPED_TRACE(::testing::Message() << "shift " << shift);
        // Shift 0 gives key 0 and 1.7 gives 17, so the second pass changes the key and the layer
        // must be redrawn with the new curve.
        const auto key = std::uint64_t(shift * 10);
        const Pixels direct = render(2, [&](Canvas& c) {
            c.translate(30, 20);
            drawPanel(c, shift);
        });
        for (int frame = 0; frame < 2; ++frame) {  // second frame reuses the kept content
            const Pixels layered = render(2, [&](Canvas& c) {
                if (c.beginLayer(layer, 120, 80, 2, 1, key)) {
                    drawPanel(c, shift);
                    c.endLayer();
                }
                c.drawLayer(layer, 30, 20, 1);
            });
            EXPECT_LE(compare(direct, layered).worst, 2) << "frame " << frame;
        }
    }
}

TEST_F(LayerTest, ReducedResolutionLayerMatchesSoftContentWithinBlur) {
    for (const float ratio : {1.0f, 2.0f}) {
        // The direct reference is rendered once per ratio and shared by both resolutions.
        const Pixels direct = render(ratio, [](Canvas& c) {
            c.translate(20, 15);
            drawGlow(c, 0.5f);
        });
        for (const float resolution : {0.5f, 0.25f}) {
            SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " resolution " << resolution);
            // A fresh layer per resolution, so each one is drawn at its own resolution.
            const int layer = canvas->createLayer();
            const Pixels layered = render(ratio, [&](Canvas& c) {
                if (c.beginLayer(layer, 120, 80, ratio, resolution, 1)) {
                    drawGlow(c, 0.5f);
                    c.endLayer();
                }
                c.drawLayer(layer, 20, 15, 1);
            });
            const Difference d = compare(direct, layered);
            // A reduced layer blurs edges, so the mean must stay within 1.5 while single channels
            // may differ by up to 72.
            EXPECT_LE(d.mean, 1.5);
            EXPECT_LE(d.worst, 72) << "mean " << d.mean;
            canvas->deleteLayer(layer);
        }
    }
}

TEST_F(LayerTest, LayerPatternFillsAPathLikeTheContentItHolds) {
    const int layer = canvas->createLayer();
    auto gradient = [] {
        return Canvas::linearGradient(0, 0, 0, 80, Color::rgba(0, 204, 221, 200), Color::rgba(0, 40, 221, 30));
    };
    auto curve = [](Canvas& c) {
        c.beginPath();
        c.moveTo(10, 95);
        for (int i = 0; i <= 24; ++i) c.lineTo(10 + i * 5.0f, 60 + 35 * std::sin(i * 0.5f));
        c.lineTo(130, 95);
        c.closePath();
    };
    for (const float ratio : {1.0f, 2.0f}) {
        SCOPED_TRACE(::testing::Message() << "ratio " << ratio);
        const Pixels direct = render(ratio, [&](Canvas& c) {
            c.translate(0, 15);
            curve(c);
            c.fillPaint(gradient());
            c.fill();
        });
        const Pixels cached = render(ratio, [&](Canvas& c) {
            // The layer holds the gradient over its whole 150 x 80 area, and the curve picks out
            // the part it covers.
            if (c.beginLayer(layer, 150, 80, ratio, 1, 1)) {
                c.beginPath();
                c.rect(0, 0, 150, 80);
                c.fillPaint(gradient());
                c.fill();
                c.endLayer();
            }
            c.translate(0, 15);
            curve(c);
            // The pattern is set after translate(0, 15), so it only lines up with the direct
            // gradient if it follows the current transform as that gradient does.
            c.fillPaint(Canvas::layerPattern(layer, 0, 0, 1));
            c.fill();
        });
        EXPECT_LE(compare(direct, cached).worst, 2);
    }
    // Half alpha halves the contribution.
    const Pixels faded = render(1, [&](Canvas& c) {
        c.beginPath();
        c.rect(0, 0, 20, 20);
        c.fillPaint(Canvas::layerPattern(layer, 0, 0, 0.5f));
        c.fill();
    });
    const Pixels full = render(1, [&](Canvas& c) {
        c.beginPath();
        c.rect(0, 0, 20, 20);
        c.fillPaint(Canvas::layerPattern(layer, 0, 0, 1));
        c.fill();
    });
    // Green minus the background's 24 is the layer's contribution at that pixel, and at alpha 0.5
    // it must be half the alpha-1 value within 2.
    EXPECT_NEAR(faded.at(10, 5).g - 24, (full.at(10, 5).g - 24) / 2, 2);
}

TEST_F(LayerTest, RegionCompositesOnlyItsStripAndAlphaScales) {
    const int layer = canvas->createLayer();
    auto drawWith = [&](const std::function<void(Canvas&)>& composite) {
        return render(2, [&](Canvas& c) {
            if (c.beginLayer(layer, 120, 80, 2, 1, 1)) {
                c.beginPath();
                c.rect(0, 0, 120, 80);
                c.fillColor(Color::rgba(255, 0, 0));
                c.fill();
                c.endLayer();
            }
            composite(c);
        });
    };
    // The 20 x 80 region at x 40 of the layer lands with its top-left at (10, 10). At ratio 2 the
    // probes check that frame units x 10 to 30 and y 10 to 90 are red and that just outside them
    // is background.
    const Pixels strip = drawWith([&](Canvas& c) { c.drawLayerRegion(layer, 40, 0, 20, 80, 10, 10, 1); });
    const Rgba bg{20, 24, 30, 255}, red{255, 0, 0, 255};
    EXPECT_TRUE(near(strip.at(2 * 10 + 1, 2 * 30), red, 0));
    EXPECT_TRUE(near(strip.at(2 * 30 - 1, 2 * 89), red, 0));
    EXPECT_TRUE(near(strip.at(2 * 30 + 1, 2 * 30), bg, 0)) << "right of the strip";
    EXPECT_TRUE(near(strip.at(2 * 9, 2 * 30), bg, 0)) << "left of the strip";
    EXPECT_TRUE(near(strip.at(2 * 20, 2 * 91), bg, 0)) << "below the strip";

    const Pixels faded = drawWith([&](Canvas& c) {
        c.globalAlpha(0.5f);
        c.drawLayer(layer, 0, 0, 0.5f);
    });
    // Global alpha 0.5 times layer alpha 0.5 gives 0.25 of red over the background: red 20 + 235 /
    // 4 = 78, green 24 * 0.75 = 18, blue 30 * 0.75 ≈ 22.
    EXPECT_TRUE(near(faded.at(50, 50), Rgba{20 + (255 - 20) / 4, 18, 22, 255}, 2));
}

TEST_F(LayerTest, StripsCompositeEachCoveredPixelOnceAndNothingElse) {
    const int layer = canvas->createLayer();
    const float ratio = 1.5f;  // strip edges fall between pixels and are snapped
    auto fillLayer = [&](Canvas& c) {
        // Half-transparent white at half resolution, so a pixel composited twice would come out
        // lighter than a single composite.
        if (c.beginLayer(layer, 120, 80, ratio, 0.5f, 1)) {
            c.beginPath();
            c.rect(0, 0, 120, 80);
            c.fillColor(Color::rgba(255, 255, 255, 128));
            c.fill();
            c.endLayer();
        }
    };
    const Pixels whole = render(ratio, [&](Canvas& c) {
        fillLayer(c);
        c.drawLayer(layer, 10.3f, 7, 1);
    });
    // Six bands over the 120-unit width are 20 units each, which matches the band numbers in the
    // comments below: x 5 to 50 touches bands 0 to 2, x 12 to 18 touches band 0, and x 70 to 110
    // touches bands 3 to 5.
    tvui::LayerStrips strips(120, 80, 6);
    const Pixels striped = render(ratio, [&](Canvas& c) {
        fillLayer(c);
        strips.clear();
        strips.addBox(5, 10, 50, 30);   // bands 0..2
        strips.addBox(12, 25, 18, 40);  // overlaps the first in band 0
        const float xs[] = {70, 90, 110}, ys[] = {60, 50, 62};
        strips.addPolyline(xs, ys, 3, 4);  // bands 3..5
        strips.composite(c, layer, 10.3f, 7, ratio, 1);
    });
    // The strips must cover part of the layer but not most of it.
    EXPECT_GT(strips.coveredShare(), 0.1f);
    EXPECT_LT(strips.coveredShare(), 0.7f);
    const Rgba background{20, 24, 30, 255};
    struct Probe {
        float ux, uy;  // layer units
        bool covered;
    };
    const Probe probes[] = {{15, 28, true}, {15, 38, true}, {45, 12, true}, {80, 55, true}, {100, 58, true},
                            {15, 60, false}, {60, 5, false}, {100, 20, false}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(::testing::Message() << "layer point " << p.ux << "," << p.uy);
        // Layer units map to device pixels by adding the composite offset (10.3, 7) and scaling by
        // 1.5; for example, (15, 28) gives (37, 52).
        const int x = int((10.3f + p.ux) * ratio), y = int((7 + p.uy) * ratio);
        EXPECT_TRUE(near(striped.at(x, y), p.covered ? whole.at(x, y) : background, 1));
    }
    // No pixel is lighter than the whole layer would make it: nothing was composited twice.
    for (int y = 0; y < striped.height; ++y)
        for (int x = 0; x < striped.width; ++x) ASSERT_LE(striped.at(x, y).r, whole.at(x, y).r + 1) << x << "," << y;
}

TEST_F(LayerTest, FrameEndAndDeletionCloseOpenLayers) {
    const int layer = canvas->createLayer();
    canvas->beginFrame(kW, kH, 1);
    canvas->clear(kBackground);
    ASSERT_TRUE(canvas->beginLayer(layer, 50, 50, 1, 1, 1));
    canvas->deleteLayer(layer);  // drawing goes to the frame again
    canvas->beginPath();
    canvas->rect(0, 0, 10, 10);
    canvas->fillColor(Color::rgba(0, 255, 0));
    canvas->fill();
    canvas->endFrame();
    // Green at (5, 5) shows that, once the layer was deleted, the fill reached the frame.
    EXPECT_TRUE(near(pixelAt(canvas->frame(), 5, 5), Rgba{0, 255, 0, 255}, 0));

    const int other = canvas->createLayer();
    canvas->beginFrame(kW, kH, 1);
    ASSERT_TRUE(canvas->beginLayer(other, 50, 50, 1, 1, 1));
    canvas->save();  // left open on purpose
    // endFrame must close both the open save and the open layer, so the next frame draws to its
    // own surface.
    canvas->endFrame();
    canvas->beginFrame(kW, kH, 1);
    canvas->clear(kBackground);
    canvas->beginPath();
    canvas->rect(0, 0, 10, 10);
    canvas->fillColor(Color::rgba(0, 0, 255));
    canvas->fill();
    canvas->endFrame();
    EXPECT_TRUE(near(pixelAt(canvas->frame(), 5, 5), Rgba{0, 0, 255, 255}, 0));
    // ok() must stay true after both the deleted and the unclosed layer.
    EXPECT_TRUE(canvas->ok());
}

// 4 x 2 image of distinct opaque cells.
std::vector<uint32_t> cells(uint32_t base) {
    // Each value is 0xAARRGGBB with alpha forced to 0xff, and each cell's colour is offset by
    // another multiple of 0x1f0b03 from base.
    std::vector<uint32_t> px(8);
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xff000000u | (base + uint32_t(i) * 0x1f0b03u);
    return px;
}

// Splits 0xAARRGGBB into Rgba with the same layout that cells writes.
Rgba rgbaOf(uint32_t px) { return Rgba{int(px >> 16 & 0xff), int(px >> 8 & 0xff), int(px & 0xff), int(px >> 24)}; }

TEST_F(LayerTest, NearestImagesKeepExactCellEdgesAndUpdateInPlace) {
    std::vector<uint32_t> px = cells(0x102030);
    const auto* bytes = reinterpret_cast<const uint8_t*>(px.data());
    // A stride of 16 bytes is one row of 4 pixels. Per the checks below, ImageNearest keeps cell
    // edges sharp, while 0 samples bilinearly.
    const int nearest = canvas->createImageBgra(4, 2, bytes, 16, tvui::ImageNearest);
    const int smooth = canvas->createImageBgra(4, 2, bytes, 16, 0);
    ASSERT_GE(nearest, 1);
    ASSERT_GE(smooth, 1);
    auto draw = [&](int image) {
        return render(2, [&](Canvas& c) {
            c.compositeOperation(tvui::CompositeOp::Copy);
            c.beginPath();
            c.rect(0, 0, 64, 32);  // 16 x 16 device pixels per cell
            c.fillPaint(Canvas::imagePattern(0, 0, 64, 32, 0, image, 1));
            c.fill();
        });
    };
    const Pixels a = draw(nearest);
    for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 4; ++cx) {
            SCOPED_TRACE(::testing::Message() << "cell " << cx << "," << cy);
            const Rgba want = rgbaOf(px[size_t(cy * 4 + cx)]);
            // At ratio 2 each cell spans 32 x 32 device pixels, so offsets 0 and 31 are its first
            // and last pixel in each direction.
            for (const int dx : {0, 31}) for (const int dy : {0, 31})  // cell corners, edges exact
                EXPECT_TRUE(near(a.at(cx * 32 + dx, cy * 32 + dy), want, 0));
        }
    const Pixels b = draw(smooth);
    // (31, 10) is the last column of cell 0, next to cell 1, where bilinear sampling mixes the two
    // colours.
    EXPECT_FALSE(near(b.at(31, 10), rgbaOf(px[0]), 2)) << "bilinear blends across cell edges";

    std::vector<uint32_t> next = cells(0x405000);
    EXPECT_TRUE(canvas->updateImage(nearest, reinterpret_cast<const uint8_t*>(next.data()), 16));
    const Pixels c = draw(nearest);
    // Device pixel (100, 40) lies in cell column 100 / 32 = 3 and row 40 / 32 = 1, which is index
    // 1 * 4 + 3 = 7.
    EXPECT_TRUE(near(c.at(100, 40), rgbaOf(next[7]), 0));
    EXPECT_FALSE(canvas->updateImage(nearest + 10, reinterpret_cast<const uint8_t*>(next.data()), 16));
    // A stride of 8 bytes is shorter than a 16-byte row, so the update is refused.
    EXPECT_FALSE(canvas->updateImage(nearest, reinterpret_cast<const uint8_t*>(next.data()), 8)) << "short stride";
    int w = 0, h = 0;
    ASSERT_TRUE(canvas->imageSize(nearest, w, h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
}

TEST_F(LayerTest, AntiAliasModesAndCopyOperator) {
    auto wideCurve = [](tvui::AntiAlias mode) {
        return [mode](Canvas& c) {
            c.shapeAntiAlias(mode);
            c.beginPath();
            c.moveTo(10, 80);
            c.bezierTo(50, -20, 100, 130, 150, 20);
            c.strokeColor(Color::rgba(255, 255, 255));
            c.strokeWidth(9);
            c.stroke();
        };
    };
    const Pixels def = render(1, wideCurve(tvui::AntiAlias::Default));
    const Pixels fast = render(1, wideCurve(tvui::AntiAlias::Fast));
    const Pixels none = render(1, wideCurve(tvui::AntiAlias::None));
    // Fast and default modes may differ at single edge pixels but must agree on average.
    const Difference d = compare(def, fast);
    EXPECT_LE(d.mean, 1.0) << "fast antialias looks the same";
    EXPECT_LE(d.worst, 96);
    EXPECT_GT(d.worst, 0) << "fast mode takes effect";
    int partial = 0, partialNone = 0;
    for (int y = 0; y < def.height; ++y)
        for (int x = 0; x < def.width; ++x) {
            const int v = def.at(x, y).g, vn = none.at(x, y).g;
            // 24 is the background's green and 255 the stroke's, so any other value is a partly
            // covered edge pixel.
            partial += v != 24 && v != 255;
            partialNone += vn != 24 && vn != 255;
        }
    EXPECT_GT(partial, 100) << "default antialiasing blends edges";
    EXPECT_EQ(partialNone, 0) << "no antialiasing leaves only full or empty pixels";

    // The mode is part of the saved state and back to default in the next frame.
    const Pixels restored = render(1, [&](Canvas& c) {
        // None and Copy set after save are undone by restore, so the curve must match def exactly.
        c.save();
        c.shapeAntiAlias(tvui::AntiAlias::None);
        c.compositeOperation(tvui::CompositeOp::Copy);
        c.restore();
        wideCurve(tvui::AntiAlias::Default)(c);
    });
    EXPECT_EQ(compare(def, restored).worst, 0);

    const Pixels copied = render(1, [](Canvas& c) {
        c.compositeOperation(tvui::CompositeOp::Copy);
        c.beginPath();
        c.rect(10, 10, 20, 20);
        c.fillColor(Color::rgba(255, 0, 0, 128));
        c.fill();
        c.compositeOperation(tvui::CompositeOp::SourceOver);
        c.beginPath();
        c.rect(40, 10, 20, 20);
        c.fillColor(Color::rgba(255, 0, 0, 128));
        c.fill();
    });
    // Copy writes the half-transparent red as premultiplied 128, 0, 0, 128 in place of the
    // background.
    EXPECT_TRUE(near(copied.at(20, 20), Rgba{128, 0, 0, 128}, 1)) << "copy replaces (premultiplied)";
    // Source-over at alpha 128/255 gives 255 * 0.5 + 20 * 0.5 ≈ 138 red, 24 * 0.5 = 12 green and
    // 30 * 0.5 = 15 blue.
    EXPECT_TRUE(near(copied.at(50, 20), Rgba{138, 12, 15, 255}, 2)) << "source-over blends";
    EXPECT_TRUE(near(copied.at(35, 20), Rgba{20, 24, 30, 255}, 0)) << "copy stays inside the shape";
}

}  // namespace
