// One full editor-like frame on the cairo canvas, handed to the headless presenter,
// at display scales 1, 2 and 4 (canvas of 920 x 580 units).
#include "platform/TvCanvas.h"
#include "platform/TvPresenter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using tvui::Canvas;
using tvui::Color;

void button(Canvas& c, int font, float x, float y, float w, float h, const char* label, bool on) {
    c.beginPath();
    c.roundedRect(x, y, w, h, 6);
    c.fillColor(on ? Color::rgba(0, 170, 85) : Color::rgba(42, 42, 60));
    c.fill();
    c.strokeColor(Color::rgba(58, 58, 74));
    c.strokeWidth(1);
    c.stroke();
    c.fontFace(font);
    c.fontSize(9);
    c.textAlign(tvui::AlignCenter | tvui::AlignMiddle);
    c.fillColor(on ? Color::rgba(255, 255, 255) : Color::rgba(128, 128, 144));
    c.text(x + w / 2, y + h / 2, label);
}

void knob(Canvas& c, int font, float x, float y, float r, float t) {
    c.beginPath();
    c.circle(x, y + 2, r + 6);
    c.fillPaint(Canvas::radialGradient(x, y + 2, r - 2, r + 6, Color::rgba(0, 0, 0, 80), Color::rgba(0, 0, 0, 0)));
    c.fill();
    c.lineCap(tvui::LineCap::Round);
    c.strokeWidth(4);
    c.beginPath();
    c.arc(x, y, r - 4, 2.356194f, 2.356194f + 4.712389f, tvui::Winding::Clockwise);
    c.strokeColor(Color::rgba(58, 58, 80));
    c.stroke();
    c.beginPath();
    c.arc(x, y, r - 4, 2.356194f, 2.356194f + 4.712389f * t, tvui::Winding::Clockwise);
    c.strokeColor(Color::rgba(255, 140, 0));
    c.stroke();
    c.beginPath();
    c.circle(x, y, r - 4);
    c.fillPaint(Canvas::linearGradient(x, y - r, x, y + r, Color::rgba(60, 60, 80), Color::rgba(34, 34, 48)));
    c.fill();
    char value[32];
    std::snprintf(value, sizeof value, "%.0f %%", t * 100);
    c.fontFace(font);
    c.fontSize(9);
    c.textAlign(tvui::AlignLeft | tvui::AlignMiddle);
    c.fillColor(Color::rgba(224, 224, 232));
    c.text(x + r + 4, y, value);
}

// A frame shaped like the single-band editor: panels, buttons, three 256-point spectra,
// a waterfall band of cells, value columns with glows, knobs and many text runs.
void drawFrame(Canvas& c, int font, float phase) {
    c.clear(Color::rgba(18, 18, 26));
    c.beginPath();
    c.rect(0, 0, 920, 580);
    c.fillPaint(Canvas::linearGradient(0, 0, 0, 580, Color::rgba(18, 18, 26), Color::rgba(14, 14, 22)));
    c.fill();
    c.beginPath();
    c.roundedRect(12, 8, 896, 38, 8);
    c.fillColor(Color::rgba(30, 30, 42));
    c.fill();
    c.fontFace(font);
    c.fontSize(22);
    c.textAlign(tvui::AlignLeft | tvui::AlignMiddle);
    c.fillColor(Color::rgba(255, 140, 0));
    c.text(56, 25, "JoxQel");

    static const char* kTypes[] = {"OFF", "TUBE", "OPTICAL", "VCA", "FET", "BUS", "DIGITAL", "DBR"};
    for (int i = 0; i < 8; ++i) button(c, font, 12 + 112.5f * i, 58, 108.5f, 26, kTypes[i], i == 3);
    static const char* kTop[] = {"<", "Preset", ">", "SAVE", "A", "B", "A>B", "U", "R"};
    for (int i = 0; i < 9; ++i) button(c, font, 362 + 36.0f * i, 14, 32, 24, kTop[i], i == 4);
    for (int i = 0; i < 5; ++i) {
        const float x = 617 + 59.0f * i;
        c.beginPath();
        c.roundedRect(x - 4, 88, 63, 30, 10);
        c.fillPaint(Canvas::boxGradient(x - 2, 90, 59, 26, 6, 6, Color::rgba(0, 255, 136, 96), Color::rgba(0, 255, 136, 0)));
        c.fill();
        button(c, font, x, 92, 55, 22, "VIEW", i == 1);
    }

    // Display with grid, spectra and per-column glows, clipped.
    c.beginPath();
    c.roundedRect(16, 128, 888, 310, 4);
    c.fillColor(Color::rgba(16, 16, 24));
    c.fill();
    c.save();
    c.scissor(16, 128, 888, 310);
    c.fontSize(9);
    c.textAlign(tvui::AlignRight | tvui::AlignMiddle);
    for (int v = 1; v <= 5; ++v) {
        const float y = 128 + 310 * v / 6.0f;
        c.beginPath();
        c.moveTo(16, y);
        c.lineTo(904, y);
        c.strokeColor(Color::rgba(64, 64, 80, 64));
        c.strokeWidth(1);
        c.stroke();
        char label[16];
        std::snprintf(label, sizeof label, "%ddB", -10 * v);
        c.fillColor(Color::rgba(136, 136, 153, 128));
        c.text(900, y, label);
    }
    for (int curve = 0; curve < 3; ++curve) {
        c.beginPath();
        c.moveTo(16, 438);
        for (int i = 0; i < 256; ++i) {
            const float x = 16 + i * 888.0f / 255.0f;
            const float y = 283 + 120 * std::sin(i * 0.07f + phase + curve) * std::cos(i * 0.013f * (curve + 1));
            c.lineTo(x, y);
        }
        c.lineTo(904, 438);
        c.closePath();
        c.fillPaint(Canvas::linearGradient(0, 128, 0, 438, Color::rgba(0, 204, 221, 24), Color::rgba(0, 204, 221, 4)));
        c.fill();
        c.strokeColor(Color::rgba(0, 204, 221, 153));
        c.strokeWidth(1.2f);
        c.stroke();
    }
    for (int row = 0; row < 4; ++row) {
        for (int k = 0; k < 64; ++k) {
            c.beginPath();
            c.rect(16 + k * 13.875f, 128 + row * 6.0f, 14.375f, 6.5f);
            c.fillColor(Color::rgba(k * 4, 96 + row * 20, 200, 200));
            c.fill();
        }
    }
    for (int col = 0; col < 10; ++col) {
        const float x0 = 16 + col * 88.8f;
        const float lineY = 160 + 25.0f * col;
        c.beginPath();
        c.rect(x0, lineY - 10, 88.8f, 20);
        c.fillPaint(Canvas::boxGradient(x0, lineY - 4, 88.8f, 8, 4, 8, Color::rgba(255, 140, 0, 48), Color::rgba(255, 140, 0, 0)));
        c.fill();
        c.beginPath();
        c.moveTo(x0 + 1, lineY);
        c.lineTo(x0 + 87.8f, lineY);
        c.strokeColor(Color::rgba(255, 140, 0, 153));
        c.strokeWidth(1.5f);
        c.stroke();
        c.fontSize(11);
        c.textAlign(tvui::AlignCenter | tvui::AlignTop);
        c.fillColor(Color::rgba(255, 140, 0, 144));
        c.text(x0 + 44.4f, 131, "Threshold");
        char value[32];
        std::snprintf(value, sizeof value, "%.1f dB", -12.5f + col);
        c.fontSize(10);
        c.text(x0 + 44.4f, lineY + 4, value);
    }
    c.restore();

    // Gain-reduction bar and scale.
    c.beginPath();
    c.roundedRect(13, 445, 600, 18, 2);
    c.fillPaint(Canvas::linearGradient(12, 0, 908, 0, Color::rgba(0, 204, 102), Color::rgba(255, 51, 51)));
    c.fill();
    c.fontSize(9);
    c.textAlign(tvui::AlignCenter | tvui::AlignTop);
    for (int i = 0; i <= 20; ++i) {
        const float x = 12 + 896.0f * i / 20;
        c.beginPath();
        c.moveTo(x, 464);
        c.lineTo(x, i % 5 ? 466 : 468);
        c.strokeColor(Color::rgba(96, 96, 112, 128));
        c.strokeWidth(1);
        c.stroke();
        if (i % 5 == 0) {
            char label[8];
            std::snprintf(label, sizeof label, "%d", i);
            c.fillColor(Color::rgba(128, 128, 144, 96));
            c.text(x, 469, label);
        }
    }
    for (int i = 0; i < 3; ++i) knob(c, font, 420 + 40.0f * i, 535, 14, 0.3f * (i + 1));
    static const char* kBottom[] = {"HP", "M/S", "Link", "Mix", "Auto-Gain", "Send", "Lat.Comp"};
    for (int i = 0; i < 7; ++i) button(c, font, 520 + 55.0f * i, 524, 50, 22, kBottom[i], i % 2 == 0);
    c.fontSize(10);
    c.textAlign(tvui::AlignLeft | tvui::AlignBottom);
    c.fillColor(Color::rgba(170, 170, 187, 204));
    c.text(16, 576, "Threshold — level above which compression starts");
    c.lineCap(tvui::LineCap::Round);
    c.strokeWidth(1.5f);
    c.strokeColor(Color::rgba(255, 140, 0));
    for (int k = 1; k <= 3; ++k) {
        c.beginPath();
        c.moveTo(917, 577 - 3.5f * k);
        c.lineTo(917 - 3.5f * k, 577);
        c.stroke();
    }
}

void BM_FullFrame(benchmark::State& state) {
    const float scale = float(state.range(0));
    auto canvas = tvui::createCairoCanvas();
    const std::string path = tvui::findUiFontFile("");
    const int font = canvas->createFont("sans", path.c_str());
    if (font < 0) {
        state.SkipWithError("no font");
        return;
    }
    tvui::HeadlessPresenter presenter;
    float phase = 0;
    for (auto _ : state) {
        canvas->beginFrame(920, 580, scale);
        drawFrame(*canvas, font, phase);
        canvas->endFrame();
        presenter.present(canvas->frame());
        phase += 0.05f;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
