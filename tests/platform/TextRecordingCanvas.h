#pragma once
// A canvas for drawing tests that records where texts land. It forwards every call to a real canvas
// (so texts are measured with the font actually loaded) and keeps, in drawing order, each text's
// measured box in canvas units (cut by the scissor in force) and each filled rectangle with its
// opacity, and each other filled or stroked shape by its bounding box. textCollisions() then names
// every pair of texts whose boxes cross, unless the later one was drawn over a near-opaque backing
// that hides the earlier one where they cross; textCovers() names texts partly covered by what was
// drawn after them: a backing over part of a text, a straight line through it, or anything drawn
// over the small backing a text sits on.
// Transforms are followed for translations and scales. Editor thread.
#include "platform/TvCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tvtest {

// An axis-aligned box {x0, y0, x1, y1}.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;

    bool empty() const { return !(x1 > x0 && y1 > y0); }
    Box cut(const Box& o) const
    {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    // True when the boxes share more than a sliver (both sides of the common part above slack).
    bool crosses(const Box& o, float slack = 0.05f) const
    {
        const Box c = cut(o);
        return c.x1 - c.x0 > slack && c.y1 - c.y0 > slack;
    }
    // True when this box lies inside o (within slack).
    bool inside(const Box& o, float slack = 0.05f) const
    {
        return x0 >= o.x0 - slack && y0 >= o.y0 - slack && x1 <= o.x1 + slack && y1 <= o.y1 + slack;
    }
    std::string str() const
    {
        char b[96];
        std::snprintf(b, sizeof b, "[%.1f,%.1f .. %.1f,%.1f]", x0, y0, x1, y1);
        return b;
    }
};

// One drawn text: its string, size and visible measured box, and its place in the drawing order;
// cut when a scissor took part of its box away.
struct DrawnText {
    std::string text;
    float size = 0;
    Box box;
    int order = 0;
    bool cut = false;
};

// One filled or stroked shape: its bounding box (a stroke's half width added), opacity, place in
// the drawing order; line when it is one straight stroked segment.
struct DrawnMark {
    Box box;
    float opacity = 0;
    int order = 0;
    bool line = false;
    bool stroke = false;
};

// One filled rectangle (or rounded rectangle): its box, least opacity, and place in the drawing order.
struct DrawnFill {
    Box box;
    float opacity = 0;
    int order = 0;
};

class TextRecordingCanvas final : public tvui::Canvas {
public:
    explicit TextRecordingCanvas(tvui::Canvas& inner) : in_(inner) {}

    std::vector<DrawnText> texts;
    std::vector<DrawnFill> fills;
    std::vector<DrawnMark> marks;
    int textsInLayers = 0;  // texts drawn into offscreen layers (not placed on the frame: not recorded)

    // Forgets what was recorded.
    void clearRecord()
    {
        texts.clear();
        fills.clear();
        marks.clear();
        textsInLayers = 0;
        order_ = 0;
    }

    // Pairs of texts that cross without a backing between them, one line each; identical texts
    // drawn again at the same place (a label repeated over an opaque view) are not counted.
    std::vector<std::string> textCollisions(float minOpacity = 0.8f) const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < texts.size(); ++i)
            for (size_t j = i + 1; j < texts.size(); ++j) {
                const DrawnText& a = texts[i];
                const DrawnText& b = texts[j];
                if (!a.box.crosses(b.box))
                    continue;
                if (a.text == b.text && a.box.inside(b.box) && b.box.inside(a.box))
                    continue;
                const Box common = a.box.cut(b.box);
                const bool backed = std::any_of(fills.begin(), fills.end(), [&](const DrawnFill& f) {
                    return f.order > a.order && f.order < b.order && f.opacity >= minOpacity &&
                           common.inside(f.box);
                });
                if (!backed)
                    out.push_back("\"" + a.text + "\" " + a.box.str() + " x \"" + b.text + "\" " + b.box.str());
            }
        return out;
    }

    // Texts partly covered by what was drawn after them, one line each: a near-opaque backing (a fill
    // at most maxBacking units wide and 40 high: popups and veils are not backings) over part of a
    // text's box; a straight line at least 1 unit wide and of opacity minLine through it; and, for a
    // text on its own backing (a near-opaque fill around it, at most 8 units bigger on each side),
    // any later text or shape of opacity 0.3 or more that meets that backing.
    std::vector<std::string> textCovers(float maxBacking = 160.0f, float minLine = 0.55f) const
    {
        std::vector<std::string> out;
        auto small = [&](const Box& b) { return b.x1 - b.x0 <= maxBacking && b.y1 - b.y0 <= 40; };
        for (const DrawnText& t : texts) {
            const std::string name = "\"" + t.text + "\" " + t.box.str();
            for (const DrawnFill& f : fills)
                if (f.order > t.order && f.opacity >= 0.5f && small(f.box) && f.box.crosses(t.box) &&
                    !t.box.inside(f.box))
                    out.push_back(name + " partly under a backing " + f.box.str());
            for (const DrawnMark& m : marks)
                if (m.order > t.order && m.line && m.opacity >= minLine && m.box.crosses(t.box))
                    out.push_back(name + " crossed by a line " + m.box.str());
            const DrawnFill* backing = nullptr;
            const Box around{t.box.x0 - 8, t.box.y0 - 8, t.box.x1 + 8, t.box.y1 + 8};
            for (const DrawnFill& f : fills)
                if (f.order < t.order && f.opacity >= 0.8f && t.box.inside(f.box) && f.box.inside(around))
                    backing = &f;
            if (!backing)
                continue;
            const Box b = backing->box;
            const Box near{b.x0 - 1, b.y0 - 1, b.x1 + 1, b.y1 + 1};
            for (const DrawnMark& m : marks)
                if (m.order > t.order && m.opacity >= 0.3f && small(m.box) && m.box.crosses(near))
                    out.push_back(name + " has its backing " + b.str() + " met by a shape " + m.box.str());
                else if (m.order > t.order && m.opacity >= 0.3f && m.stroke && m.box.crosses(near))
                    out.push_back(name + " has its backing " + b.str() + " crossed by a stroke " + m.box.str());
            for (const DrawnText& o : texts)
                if (o.order > t.order && o.box.crosses(near))
                    out.push_back(name + " has its backing " + b.str() + " met by \"" + o.text + "\"");
        }
        return out;
    }

    void beginFrame(float width, float height, float ratio) override
    {
        in_.beginFrame(width, height, ratio);
        states_.assign(1, State{});
        layerDepth_ = 0;
    }
    void endFrame() override { in_.endFrame(); }
    tvui::ImageView frame() const override { return in_.frame(); }
    void clear(tvui::Color color) override { in_.clear(color); }

    void save() override
    {
        in_.save();
        states_.push_back(st());
    }
    void restore() override
    {
        in_.restore();
        if (states_.size() > 1)
            states_.pop_back();
    }
    void reset() override
    {
        in_.reset();
        st() = State{};
    }
    void translate(float x, float y) override
    {
        in_.translate(x, y);
        st().tx += st().sx * x;
        st().ty += st().sy * y;
    }
    void scale(float sx, float sy) override
    {
        in_.scale(sx, sy);
        st().sx *= sx;
        st().sy *= sy;
    }
    void rotate(float angle) override
    {
        in_.rotate(angle);
        st().rotated = st().rotated || angle != 0.0f;
    }
    void resetTransform() override
    {
        in_.resetTransform();
        st().tx = st().ty = 0;
        st().sx = st().sy = 1;
        st().rotated = false;
    }
    void globalAlpha(float alpha) override
    {
        in_.globalAlpha(alpha);
        st().alpha = alpha;
    }
    void shapeAntiAlias(tvui::AntiAlias mode) override { in_.shapeAntiAlias(mode); }
    void compositeOperation(tvui::CompositeOp op) override { in_.compositeOperation(op); }

    void scissor(float x, float y, float w, float h) override
    {
        in_.scissor(x, y, w, h);
        st().clip = toCanvas(Box{x, y, x + w, y + h});
        st().clipped = true;
    }
    void resetScissor() override
    {
        in_.resetScissor();
        st().clipped = false;
    }

    void beginPath() override
    {
        in_.beginPath();
        path_ = Path{};
    }
    void moveTo(float x, float y) override
    {
        in_.moveTo(x, y);
        path_.other = true;
        ++path_.moves;
        extend(x, y, x, y);
    }
    void lineTo(float x, float y) override
    {
        in_.lineTo(x, y);
        path_.other = true;
        ++path_.lines;
        extend(x, y, x, y);
    }
    void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) override
    {
        in_.bezierTo(c1x, c1y, c2x, c2y, x, y);
        path_.other = path_.curved = true;
        extend(std::min({c1x, c2x, x}), std::min({c1y, c2y, y}), std::max({c1x, c2x, x}), std::max({c1y, c2y, y}));
    }
    void quadTo(float cx, float cy, float x, float y) override
    {
        in_.quadTo(cx, cy, x, y);
        path_.other = path_.curved = true;
        extend(std::min(cx, x), std::min(cy, y), std::max(cx, x), std::max(cy, y));
    }
    void arc(float cx, float cy, float r, float a0, float a1, tvui::Winding dir) override
    {
        in_.arc(cx, cy, r, a0, a1, dir);
        path_.other = path_.curved = true;
        extend(cx - r, cy - r, cx + r, cy + r);
    }
    void closePath() override { in_.closePath(); }
    void rect(float x, float y, float w, float h) override
    {
        in_.rect(x, y, w, h);
        addRect(x, y, w, h, 0);
    }
    void roundedRect(float x, float y, float w, float h, float r) override
    {
        in_.roundedRect(x, y, w, h, r);
        addRect(x, y, w, h, r);
    }
    void ellipse(float cx, float cy, float rx, float ry) override
    {
        in_.ellipse(cx, cy, rx, ry);
        path_.other = path_.curved = true;
        extend(cx - rx, cy - ry, cx + rx, cy + ry);
    }
    void circle(float cx, float cy, float r) override
    {
        in_.circle(cx, cy, r);
        path_.other = path_.curved = true;
        extend(cx - r, cy - r, cx + r, cy + r);
    }

    void fillColor(tvui::Color color) override
    {
        in_.fillColor(color);
        st().fillOpacity = color.a;
    }
    void fillPaint(const tvui::Paint& paint) override
    {
        in_.fillPaint(paint);
        st().fillOpacity = paint.kind == tvui::Paint::Kind::Image || paint.kind == tvui::Paint::Kind::Layer
                               ? 0.0f  // pictures: their opacity is unknown here
                               : std::min(paint.inner.a, paint.outer.a) * paint.alpha;
    }
    void strokeColor(tvui::Color color) override
    {
        in_.strokeColor(color);
        st().strokeOpacity = color.a;
    }
    void strokePaint(const tvui::Paint& paint) override
    {
        in_.strokePaint(paint);
        st().strokeOpacity = paint.kind == tvui::Paint::Kind::Image || paint.kind == tvui::Paint::Kind::Layer
                                 ? 0.0f
                                 : std::min(paint.inner.a, paint.outer.a) * paint.alpha;
    }
    void strokeWidth(float width) override
    {
        in_.strokeWidth(width);
        st().strokeWidth = width;
    }
    void lineCap(tvui::LineCap cap) override { in_.lineCap(cap); }
    void lineJoin(tvui::LineJoin join) override { in_.lineJoin(join); }
    void miterLimit(float limit) override { in_.miterLimit(limit); }
    void dashes(const float* pattern, int count, float offset) override { in_.dashes(pattern, count, offset); }
    void fill() override
    {
        in_.fill();
        if (layerDepth_ == 0 && !st().rotated && path_.bounded)
            addMark(path_.bounds, st().fillOpacity * st().alpha, false, false, 0);
        if (layerDepth_ > 0 || path_.other || !path_.any || st().rotated)
            return;
        // A rounded rectangle is opaque only inside its corners: count the part inside them.
        const float r = path_.radius;
        Box b = path_.box;
        b = {b.x0 + r * 0.3f, b.y0 + r * 0.3f, b.x1 - r * 0.3f, b.y1 - r * 0.3f};
        b = toCanvas(b);
        if (st().clipped)
            b = b.cut(st().clip);
        if (!b.empty())
            fills.push_back({b, st().fillOpacity * st().alpha, order_++});
    }
    void stroke() override
    {
        in_.stroke();
        if (layerDepth_ > 0 || st().rotated || !path_.bounded)
            return;
        // One straight segment: a line, even when its box is only as thick as its width.
        const bool line = !path_.curved && !path_.any && path_.moves == 1 && path_.lines == 1;
        const float w = st().strokeWidth * std::max(std::fabs(st().sx), std::fabs(st().sy));
        addMark(path_.bounds, st().strokeOpacity * st().alpha, line && st().strokeWidth >= 1.0f, true, w / 2);
    }

    int createImageMem(int flags, const uint8_t* data, size_t size) override
    {
        return in_.createImageMem(flags, data, size);
    }
    using tvui::Canvas::createImageBgra;
    int createImageBgra(int width, int height, const uint8_t* data, int stride, int flags) override
    {
        return in_.createImageBgra(width, height, data, stride, flags);
    }
    bool updateImage(int image, const uint8_t* data, int stride) override
    {
        return in_.updateImage(image, data, stride);
    }
    void deleteImage(int image) override { in_.deleteImage(image); }
    bool imageSize(int image, int& width, int& height) const override { return in_.imageSize(image, width, height); }

    int createLayer() override { return in_.createLayer(); }
    void deleteLayer(int layer) override { in_.deleteLayer(layer); }
    bool beginLayer(int layer, float w, float h, float ratio, float resolution, std::uint64_t key) override
    {
        const bool redraw = in_.beginLayer(layer, w, h, ratio, resolution, key);
        if (redraw) {
            ++layerDepth_;
            states_.push_back(State{});
        }
        return redraw;
    }
    void endLayer() override
    {
        in_.endLayer();
        if (layerDepth_ > 0) {
            --layerDepth_;
            states_.pop_back();
        }
    }
    void drawLayer(int layer, float x, float y, float alpha) override { in_.drawLayer(layer, x, y, alpha); }
    void drawLayerRegion(int layer, float sx, float sy, float sw, float sh, float x, float y, float alpha) override
    {
        in_.drawLayerRegion(layer, sx, sy, sw, sh, x, y, alpha);
    }

    int createFont(const char* name, const char* path) override { return in_.createFont(name, path); }
    int findFont(const char* name) const override { return in_.findFont(name); }
    void fontFace(int font) override { in_.fontFace(font); }
    void fontSize(float size) override
    {
        in_.fontSize(size);
        st().fontSize = size;
    }
    void textAlign(int align) override { in_.textAlign(align); }
    float text(float x, float y, const char* text, const char* end = nullptr) override
    {
        float b[4] = {};
        in_.textBounds(x, y, text, end, b);
        const float advance = in_.text(x, y, text, end);
        if (layerDepth_ > 0) {
            ++textsInLayers;
            return advance;
        }
        const Box whole = toCanvas(Box{b[0], b[1], b[2], b[3]});
        Box box = whole;
        if (st().clipped)
            box = box.cut(st().clip);
        const bool cut = !whole.inside(box, 0.5f);
        if (!box.empty() && !st().rotated && st().alpha > 0.0f)
            texts.push_back({end ? std::string(text, end) : std::string(text), st().fontSize, box, order_++, cut});
        return advance;
    }
    float textBounds(float x, float y, const char* text, const char* end, float* bounds) override
    {
        return in_.textBounds(x, y, text, end, bounds);
    }
    void textMetrics(float* ascender, float* descender, float* lineHeight) override
    {
        in_.textMetrics(ascender, descender, lineHeight);
    }
    bool ok() const override { return in_.ok(); }

private:
    struct State {
        float tx = 0, ty = 0, sx = 1, sy = 1;
        bool rotated = false;
        float alpha = 1, fillOpacity = 1, fontSize = 0, strokeOpacity = 1, strokeWidth = 1;
        bool clipped = false;
        Box clip;
    };
    struct Path {
        Box box;
        float radius = 0;
        bool any = false, other = false;
        Box bounds;  // canvas units, of every point added
        bool bounded = false, curved = false;
        int moves = 0, lines = 0;
    };

    State& st() { return states_.back(); }
    const State& st() const { return states_.back(); }
    Box toCanvas(const Box& b) const
    {
        const State& s = st();
        Box o{s.tx + s.sx * b.x0, s.ty + s.sy * b.y0, s.tx + s.sx * b.x1, s.ty + s.sy * b.y1};
        if (o.x0 > o.x1)
            std::swap(o.x0, o.x1);
        if (o.y0 > o.y1)
            std::swap(o.y0, o.y1);
        return o;
    }
    // Grows the path's bounds by a box given in the current units.
    void extend(float x0, float y0, float x1, float y1)
    {
        const Box b = toCanvas(Box{x0, y0, x1, y1});
        if (!path_.bounded)
            path_.bounds = b;
        else
            path_.bounds = {std::min(path_.bounds.x0, b.x0), std::min(path_.bounds.y0, b.y0),
                            std::max(path_.bounds.x1, b.x1), std::max(path_.bounds.y1, b.y1)};
        path_.bounded = true;
    }
    void addMark(Box b, float opacity, bool line, bool stroke, float halfWidth)
    {
        b = {b.x0 - halfWidth, b.y0 - halfWidth, b.x1 + halfWidth, b.y1 + halfWidth};
        if (st().clipped)
            b = b.cut(st().clip);
        if (b.x1 >= b.x0 && b.y1 >= b.y0)
            marks.push_back({b, opacity, order_++, line, stroke});
    }
    void addRect(float x, float y, float w, float h, float r)
    {
        extend(std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h));
        Box b{std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h)};
        if (path_.any)
            path_.other = true;  // several subpaths: not one backing
        path_.box = b;
        path_.radius = std::min(r, std::min(b.x1 - b.x0, b.y1 - b.y0) / 2);
        path_.any = true;
    }

    tvui::Canvas& in_;
    std::vector<State> states_{State{}};
    Path path_;
    int layerDepth_ = 0;
    int order_ = 0;
};

} // namespace tvtest
