// The cached forms of the benchmark scenes look like their plain forms: the representative
// single-band frame through layers, the waterfall as an image and the glows in a reduced layer,
// compared pixel by pixel over several moving frames at scales 1 and 2 (which also catches a
// stale cache). Each comparison writes both frames as PNGs next to the test for a look.
#include "bench/platform/Scenes.h"
#include "bench/platform/SingleBandFrame.h"
#include "platform/TvPresenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using tvui::Canvas;

// bytes holds width * height pixels of 4 bytes each, row after row with no padding, as grab copies
// them.
struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

struct Difference {
    double mean = 0;        // mean channel difference
    double farShare = 0;    // share of pixels with a channel more than kFar apart
    // Largest channel difference of any single pixel, reported in failure messages.
    int worst = 0;
};
constexpr int kFar = 40;

// Renders one w x h frame at ratio with draw, presents it headlessly and copies the presented
// pixels out; an empty png skips writing the file.
Frame grab(Canvas& c, float w, float h, float ratio, const std::function<void(Canvas&)>& draw, const std::string& png) {
    c.beginFrame(w, h, ratio);
    draw(c);
    c.endFrame();
    tvui::HeadlessPresenter presenter;
    presenter.present(c.frame());
    if (!png.empty()) presenter.writePng(png);
    const tvui::ImageView v = presenter.lastFrame();
    Frame f;
    f.width = v.width;
    f.height = v.height;
    f.bytes.assign(v.data, v.data + size_t(v.width) * size_t(v.height) * 4);
    return f;
}

Difference compare(const Frame& a, const Frame& b) {
    Difference d;
    // Frames of different sizes count as completely different, so both limits in the tests fail.
    if (a.width != b.width || a.height != b.height) return Difference{255, 1, 255};
    double sum = 0;
    size_t far = 0;
    // Each pixel counts once toward farShare by its largest channel difference, while mean
    // averages over every channel byte. For example, channel differences 0, 10, 50 and 0 add 60 to
    // sum and, with 50 above kFar, count the pixel as far.
    for (size_t i = 0; i < a.bytes.size(); i += 4) {
        int px = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int v = std::abs(int(a.bytes[i + k]) - int(b.bytes[i + k]));
            sum += v;
            px = std::max(px, v);
        }
        d.worst = std::max(d.worst, px);
        far += px > kFar;
    }
    d.mean = sum / double(a.bytes.size());
    d.farShare = double(far) / double(a.bytes.size() / 4);
    return d;
}

// One file per scene, scale and frame in gtest's temporary directory, so the two forms of a frame
// sit side by side.
std::string pngPath(const std::string& name) { return ::testing::TempDir() + "bench_scene_" + name + ".png"; }

class BenchScenes : public ::testing::Test {
protected:
    // Both canvases must give the same handle for the font, because each draw call passes the one
    // font value to either canvas; without a font file the test is skipped.
    void SetUp() override {
        const std::string path = tvui::findUiFontFile("");
        plain = tvui::createCairoCanvas();
        cached = tvui::createCairoCanvas();
        font = path.empty() ? -1 : plain->createFont("sans", path.c_str());
        if (font < 0 || cached->createFont("sans", path.c_str()) != font) GTEST_SKIP() << "no font";
    }
    std::unique_ptr<Canvas> plain, cached;
    int font = -1;
};

TEST_F(BenchScenes, LayeredRepresentativeFrameLooksLikeTheDirectOne) {
    for (const float ratio : {1.0f, 2.0f}) {
        // One LayeredFrame per scale, kept across the frames so later frames exercise reusing or
        // refreshing its cache.
        tvbench::LayeredFrame layered;
        // Frames 0, 1 and 2 follow one another, while 9 jumps ahead, so both small steps and a
        // larger change are checked.
        for (const int n : {0, 1, 2, 9}) {
            SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " frame " << n);
            const tvbench::FrameContent content = tvbench::frameContent(n);
            const std::string tag = "single_" + std::to_string(int(ratio)) + "_" + std::to_string(n);
            const Frame a = grab(*plain, tvbench::kFrameWidth, tvbench::kFrameHeight, ratio,
                                 [&](Canvas& c) { tvbench::drawDirect(c, font, content); }, pngPath(tag + "_direct"));
            const Frame b = grab(*cached, tvbench::kFrameWidth, tvbench::kFrameHeight, ratio,
                                 [&](Canvas& c) { layered.draw(c, font, ratio, content); }, pngPath(tag + "_layered"));
            const Difference d = compare(a, b);
            EXPECT_LE(d.mean, 0.3);
            EXPECT_LE(d.farShare, 0.001) << "worst " << d.worst << ", mean " << d.mean;
        }
        // Frees the cache on the canvas that drew it before the next scale starts with a fresh
        // LayeredFrame.
        layered.release(*cached);
    }
}

TEST_F(BenchScenes, WaterfallImageLooksLikeItsCells) {
    const tvbench::WaterfallHistory history;
    for (const float ratio : {1.0f, 2.0f}) {
        // A fresh WaterfallImage per scale, reused across the frames so each frame updates the
        // image from the one before.
        tvbench::WaterfallImage image;
        for (const int n : {0, 1, 2, 70}) {  // rows scroll in one at a time, then a jump
            SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " frame " << n);
            const std::string tag = "waterfall_" + std::to_string(int(ratio)) + "_" + std::to_string(n);
            const Frame a = grab(*plain, tvbench::kSceneW, tvbench::kSceneH, ratio,
                                 [&](Canvas& c) { tvbench::drawWaterfallFills(c, history, n); }, pngPath(tag + "_fills"));
            const Frame b = grab(*cached, tvbench::kSceneW, tvbench::kSceneH, ratio,
                                 [&](Canvas& c) { image.draw(c, history, n, ratio); }, pngPath(tag + "_image"));
            const Difference d = compare(a, b);
            // Cells meet at fractional pixels: fills blend there, the image does not.
            EXPECT_LE(d.mean, 2.5);  // one row off would be about 7
            EXPECT_LE(d.farShare, 0.001) << "worst " << d.worst << ", mean " << d.mean;
        }
        image.release(*cached);
    }
}

TEST_F(BenchScenes, GlowsInAReducedLayerLookLikeFullResolutionStrokes) {
    for (const float ratio : {1.0f, 2.0f}) {
        tvbench::GlowLayer glows;
        // Frames 0 and 1 are neighbours and 30 lies well apart, so the kept layer must follow a
        // larger change too.
        for (const int n : {0, 1, 30}) {
            SCOPED_TRACE(::testing::Message() << "ratio " << ratio << " frame " << n);
            const std::string tag = "glows_" + std::to_string(int(ratio)) + "_" + std::to_string(n);
            const Frame a = grab(*plain, tvbench::kFrameWidth, tvbench::kFrameHeight, ratio,
                                 [&](Canvas& c) { tvbench::drawGlowsFull(c, n); }, pngPath(tag + "_full"));
            const Frame b = grab(*cached, tvbench::kFrameWidth, tvbench::kFrameHeight, ratio,
                                 [&](Canvas& c) { glows.draw(c, ratio, n); }, pngPath(tag + "_layer"));
            const Difference d = compare(a, b);
            EXPECT_LE(d.mean, 0.5);
            EXPECT_LE(d.farShare, 0.001) << "worst " << d.worst << ", mean " << d.mean;
            EXPECT_LT(glows.coveredShare(), 0.8f) << "strips, not the whole layer";
        }
        glows.release(*cached);
    }
}

}  // namespace
