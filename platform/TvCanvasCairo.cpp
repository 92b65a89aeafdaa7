// Canvas on a cairo image surface. Text goes through cairo's FreeType backend;
// box gradients are evaluated per pixel because cairo has no such pattern.
#include "platform/TvCanvas.h"
#include "framework/TvUtf8.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tvui {

// The factor is clamped first, so t outside 0..1 returns an end colour. Each component, alpha
// included, is mixed on its own in straight alpha: t = 0.25 from r 0 to r 1 gives r 0.25.
Color Color::lerp(Color c0, Color c1, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    const float u = 1.0f - t;
    return Color{c0.r * u + c1.r * t, c0.g * u + c1.g * t, c0.b * u + c1.b * t, c0.a * u + c1.a * t};
}

// Only records the points and colours; draw() builds the cairo pattern when the paint is used, so
// the points are read in the user space current at that fill or stroke.
Paint Canvas::linearGradient(float sx, float sy, float ex, float ey, Color inner, Color outer) {
    Paint p;
    p.kind = Paint::Kind::Linear;
    p.inner = inner;
    p.outer = outer;
    p.p[0] = sx; p.p[1] = sy; p.p[2] = ex; p.p[3] = ey;
    return p;
}

// Radii are stored as given; draw() clamps r0 to at least 0 and r1 to at least r0 + 0.001.
Paint Canvas::radialGradient(float cx, float cy, float r0, float r1, Color inner, Color outer) {
    Paint p;
    p.kind = Paint::Kind::Radial;
    p.inner = inner;
    p.outer = outer;
    p.p[0] = cx; p.p[1] = cy; p.p[2] = r0; p.p[3] = r1;
    return p;
}

// Stored as given; drawBox() clamps the radius to half the shorter side and the feather to at
// least 1 when it paints.
Paint Canvas::boxGradient(float x, float y, float w, float h, float r, float feather, Color inner, Color outer) {
    Paint p;
    p.kind = Paint::Kind::Box;
    p.inner = inner;
    p.outer = outer;
    p.p[0] = x; p.p[1] = y; p.p[2] = w; p.p[3] = h; p.p[4] = r; p.p[5] = feather;
    return p;
}

// The handle is not checked here; draw() skips the fill when the image is unknown or w or h is
// zero.
Paint Canvas::imagePattern(float ox, float oy, float w, float h, float angle, int image, float alpha) {
    Paint p;
    p.kind = Paint::Kind::Image;
    p.p[0] = ox; p.p[1] = oy; p.p[2] = w; p.p[3] = h; p.p[4] = angle;
    p.image = image;
    p.alpha = alpha;
    return p;
}

// The layer handle goes in the image field. draw() looks it up when the paint is used, so a layer
// redrawn later shows its new content.
Paint Canvas::layerPattern(int layer, float ox, float oy, float alpha) {
    Paint p;
    p.kind = Paint::Kind::Layer;
    p.p[0] = ox; p.p[1] = oy;
    p.image = layer;
    p.alpha = alpha;
    return p;
}

namespace {

// roundedRect() and ellipse() build every quarter curve from cubic segments whose handles are
// radius times this factor.
constexpr double kKappa = 0.5522847493;  // Bezier handle length of a quarter circle
constexpr double kPi = 3.14159265358979323846;
// dashes() keeps at most this many lengths and drops the rest.
constexpr int kMaxDashes = 8;

// Settings that are applied only at fill, stroke or text time, kept beside cairo's own state.
// save() and restore() push and pop this stack together with cairo_save and cairo_restore, so both
// always stay at the same depth.
struct State {
    Paint fill;
    Paint stroke;
    float strokeWidth = 1.0f;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    float miterLimit = 10.0f;
    double dash[kMaxDashes] = {};
    int dashCount = 0;
    double dashOffset = 0.0;
    float alpha = 1.0f;
    int font = -1;
    float fontSize = 16.0f;
    int align = AlignLeft | AlignBaseline;
    // Set by translate, scale or rotate with bad input. Only reset() or resetTransform() clears
    // it, and save() copies it into the pushed entry.
    bool degenerate = false;  // a zero or non-finite transform: nothing is drawn
};

// Metrics are per unit of text size, where one unit of size is the face's ascender-to-descender
// height.
struct Font {
    std::string name;
    cairo_font_face_t* face = nullptr;
    // Example: units_per_EM 2048, ascender 1901 and descender -483 give a height of 2384 and
    // emPerSize 0.859, so fontSize 10 asks cairo for an em of 8.59.
    double emPerSize = 1.0;  // cairo em size per unit of text size
    double ascender = 0.8, descender = -0.2, lineHeight = 1.0;  // per unit of text size
};

bool finite(double v) { return std::isfinite(v); }

// Draws into one frame surface through cr_. Offscreen layers have their own surfaces, and while
// one is open cr_, ratio_ and states_ belong to that layer. The frame's values are parked in open_
// until the layer is closed.
class CairoCanvas final : public Canvas {
public:
    // Hinting is off so advances scale linearly with size and ratio. ensureSurface(1, 1) makes cr_
    // valid before the first beginFrame. The one base State is never popped by restore().
    CairoCanvas() {
        fontOptions_ = cairo_font_options_create();
        cairo_font_options_set_hint_style(fontOptions_, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(fontOptions_, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(fontOptions_, CAIRO_ANTIALIAS_GRAY);
        states_.reserve(32);
        states_.emplace_back();
        ensureSurface(1, 1);
    }

    // closeLayers(0) first puts cr_ back to the frame's context. freeLayer then destroys each
    // layer's context, and cr_ no longer points at one of them when it is destroyed below.
    ~CairoCanvas() override {
        closeLayers(0);
        for (Layer& l : layers_) freeLayer(l);
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
        for (cairo_surface_t* s : images_) if (s) cairo_surface_destroy(s);
        for (Font& f : fonts_) cairo_font_face_destroy(f.face);
        cairo_font_options_destroy(fontOptions_);
    }

    // A zero, negative or non-finite ratio becomes 1. The pixel size is rounded and at least 1:
    // 800 x 533 units at 1.5 gives 1200 x 800 pixels. Open layers are closed first so
    // ensureSurface replaces the frame's context and not a layer's.
    void beginFrame(float width, float height, float ratio) override {
        if (!(ratio > 0.0f) || !finite(ratio)) ratio = 1.0f;
        const int pw = std::max(1, int(std::lround(std::max(0.0f, width) * ratio)));
        const int ph = std::max(1, int(std::lround(std::max(0.0f, height) * ratio)));
        closeLayers(0);
        ensureSurface(pw, ph);
        // When ensureSurface kept the surface, leftover saves from the last frame are unwound with
        // matching cairo_restore calls. A fresh context was already trimmed inside ensureSurface.
        while (states_.size() > 1) { states_.pop_back(); cairo_restore(cr_); }
        ratio_ = ratio;
        reset();
    }

    // Unwinds open layers and saves, then flushes so the bytes that frame() exposes hold
    // everything drawn.
    void endFrame() override {
        closeLayers(0);
        while (states_.size() > 1) { states_.pop_back(); cairo_restore(cr_); }
        cairo_new_path(cr_);
        cairo_surface_flush(surface_);
    }

    // The pointer belongs to the frame surface and stays usable only until a later beginFrame with
    // another pixel size replaces that surface.
    ImageView frame() const override {
        ImageView v;
        v.data = cairo_image_surface_get_data(surface_);
        v.width = cairo_image_surface_get_width(surface_);
        v.height = cairo_image_surface_get_height(surface_);
        v.stride = cairo_image_surface_get_stride(surface_);
        return v;
    }

    // SOURCE replaces every pixel, alpha included, under an identity matrix with no clip. State
    // alpha is not applied, and the saved cairo state is restored afterwards.
    void clear(Color c) override {
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_reset_clip(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

    // The State copy keeps paints, stroke and text settings. cairo_save keeps transform, clip,
    // operator and antialias mode.
    void save() override {
        states_.push_back(states_.back());
        cairo_save(cr_);
    }

    void restore() override {
        // The base entry stays, so an unmatched restore() changes nothing and never restores cairo
        // past the frame's base.
        if (states_.size() <= 1) return;
        states_.pop_back();
        cairo_restore(cr_);
    }

    // Replaces only the top State and rebuilds the base transform, so one user unit is ratio_
    // pixels. The depth of the save stack is not touched.
    void reset() override {
        states_.back() = State{};
        cairo_identity_matrix(cr_);
        cairo_scale(cr_, ratio_, ratio_);
        cairo_reset_clip(cr_);
        cairo_new_path(cr_);
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        cairo_set_font_options(cr_, fontOptions_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
    }

    void translate(float x, float y) override {
        // A bad value sets degenerate and leaves the matrix as it was, so cairo is never handed a
        // matrix it cannot invert.
        if (!finite(x) || !finite(y)) { st().degenerate = true; return; }
        cairo_translate(cr_, x, y);
    }

    void scale(float sx, float sy) override {
        if (!finite(sx) || !finite(sy) || sx == 0.0f || sy == 0.0f) { st().degenerate = true; return; }
        cairo_scale(cr_, sx, sy);
    }

    void rotate(float angle) override {
        if (!finite(angle)) { st().degenerate = true; return; }
        cairo_rotate(cr_, angle);
    }

    void resetTransform() override {
        // The only transform call that clears degenerate, because it rebuilds the matrix from
        // scratch.
        st().degenerate = false;
        cairo_identity_matrix(cr_);
        cairo_scale(cr_, ratio_, ratio_);
    }

    // NaN becomes 0, so nothing shows. fills, strokes, text and layers multiply by this value when
    // they are drawn.
    void globalAlpha(float alpha) override { st().alpha = std::clamp(finite(alpha) ? alpha : 0.0f, 0.0f, 1.0f); }

    // This goes into cairo's state, so save and restore cover it. Text keeps its own antialias
    // setting from fontOptions_.
    void shapeAntiAlias(AntiAlias mode) override {
        cairo_set_antialias(cr_, mode == AntiAlias::Fast   ? CAIRO_ANTIALIAS_FAST
                                 : mode == AntiAlias::None ? CAIRO_ANTIALIAS_NONE
                                                           : CAIRO_ANTIALIAS_DEFAULT);
    }

    void compositeOperation(CompositeOp op) override {
        cairo_set_operator(cr_, op == CompositeOp::Copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
    }

    // Negative sizes are clamped to 0 and clip everything. The rectangle is taken in the current
    // user space, so under a rotation the clip is rotated too.
    void scissor(float x, float y, float w, float h) override {
        w = std::max(0.0f, w);
        h = std::max(0.0f, h);
        // cairo_clip consumes the current path, so a path being built is copied and appended again
        // after the clip.
        cairo_path_t* kept = cairo_has_current_point(cr_) ? cairo_copy_path(cr_) : nullptr;
        cairo_reset_clip(cr_);
        cairo_new_path(cr_);
        if (st().degenerate) {
            // With a degenerate transform the clip is empty and nothing after it can draw.
            cairo_rectangle(cr_, 0, 0, 0, 0);
        } else {
            cairo_rectangle(cr_, x, y, w, h);
        }
        cairo_clip(cr_);
        if (kept) {
            cairo_append_path(cr_, kept);
            cairo_path_destroy(kept);
        }
    }

    void resetScissor() override { cairo_reset_clip(cr_); }

    void beginPath() override { cairo_new_path(cr_); }
    void moveTo(float x, float y) override { cairo_move_to(cr_, x, y); }
    void lineTo(float x, float y) override { cairo_line_to(cr_, x, y); }

    void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) override {
        // With no current point the subpath starts at the first control point.
        ensureCurrentPoint(c1x, c1y);
        cairo_curve_to(cr_, c1x, c1y, c2x, c2y, x, y);
    }

    // The quadratic is raised to a cubic, with control points two thirds of the way from each end
    // toward (cx, cy). From (0,0) with control (3,0) to (3,3) this gives (2,0) and (3,1). With no
    // current point the curve starts at the control point.
    void quadTo(float cx, float cy, float x, float y) override {
        double x0 = cx, y0 = cy;
        if (cairo_has_current_point(cr_)) cairo_get_current_point(cr_, &x0, &y0);
        else cairo_move_to(cr_, cx, cy);
        cairo_curve_to(cr_, x0 + 2.0 / 3.0 * (cx - x0), y0 + 2.0 / 3.0 * (cy - y0),
                       x + 2.0 / 3.0 * (cx - x), y + 2.0 / 3.0 * (cy - y), x, y);
    }

    // A negative or NaN radius or a non-finite angle adds nothing. The sweep is normalised to the
    // chosen direction: Clockwise from 0 to -pi/2 becomes +3pi/2. A sweep of a full turn or more
    // becomes exactly one turn.
    void arc(float cx, float cy, float r, float a0, float a1, Winding dir) override {
        if (!(r >= 0.0f) || !finite(a0) || !finite(a1)) return;
        double da = double(a1) - double(a0);
        if (dir == Winding::Clockwise) {
            if (std::fabs(da) >= 2 * kPi) da = 2 * kPi;
            else while (da < 0) da += 2 * kPi;
            cairo_arc(cr_, cx, cy, r, a0, a0 + da);
        } else {
            if (std::fabs(da) >= 2 * kPi) da = -2 * kPi;
            else while (da > 0) da -= 2 * kPi;
            cairo_arc_negative(cr_, cx, cy, r, a0, a0 + da);
        }
    }

    void closePath() override { cairo_close_path(cr_); }

    // Corners are added down, right, up, the same turning direction as roundedRect and ellipse, so
    // shapes built in one path add their winding under the non-zero rule. Negative sizes mirror
    // the rectangle.
    void rect(float x, float y, float w, float h) override {
        cairo_move_to(cr_, x, y);
        cairo_line_to(cr_, x, y + h);
        cairo_line_to(cr_, x + w, y + h);
        cairo_line_to(cr_, x + w, y);
        cairo_close_path(cr_);
    }

    // A radius under 0.1 or NaN gives a plain rect. Each axis clamps the radius to half its own
    // size, so w 40, h 10, r 8 gives corners 8 wide and 5 high. The radius takes the sign of the
    // size, so negative sizes still round inward.
    void roundedRect(float x, float y, float w, float h, float r) override {
        if (!(r >= 0.1f)) { rect(x, y, w, h); return; }
        const double rx = std::min<double>(r, std::fabs(w) * 0.5) * (w < 0 ? -1.0 : 1.0);
        const double ry = std::min<double>(r, std::fabs(h) * 0.5) * (h < 0 ? -1.0 : 1.0);
        // Handles sit kappa times the radius from each end of a corner, so its control points lie
        // 1 - kappa of the radius in from the corner.
        const double k = 1.0 - kKappa;
        cairo_move_to(cr_, x, y + ry);
        cairo_line_to(cr_, x, y + h - ry);
        cairo_curve_to(cr_, x, y + h - ry * k, x + rx * k, y + h, x + rx, y + h);
        cairo_line_to(cr_, x + w - rx, y + h);
        cairo_curve_to(cr_, x + w - rx * k, y + h, x + w, y + h - ry * k, x + w, y + h - ry);
        cairo_line_to(cr_, x + w, y + ry);
        cairo_curve_to(cr_, x + w, y + ry * k, x + w - rx * k, y, x + w - rx, y);
        cairo_line_to(cr_, x + rx, y);
        cairo_curve_to(cr_, x + rx * k, y, x, y + ry * k, x, y + ry);
        cairo_close_path(cr_);
    }

    void ellipse(float cx, float cy, float rx, float ry) override {
        // A non-positive or NaN radius adds nothing.
        if (!(rx > 0.0f) || !(ry > 0.0f)) return;
        const double kx = rx * kKappa, ky = ry * kKappa;
        cairo_move_to(cr_, cx - rx, cy);
        cairo_curve_to(cr_, cx - rx, cy + ky, cx - kx, cy + ry, cx, cy + ry);
        cairo_curve_to(cr_, cx + kx, cy + ry, cx + rx, cy + ky, cx + rx, cy);
        cairo_curve_to(cr_, cx + rx, cy - ky, cx + kx, cy - ry, cx, cy - ry);
        cairo_curve_to(cr_, cx - kx, cy - ry, cx - rx, cy - ky, cx - rx, cy);
        cairo_close_path(cr_);
    }

    void circle(float cx, float cy, float r) override { ellipse(cx, cy, r, r); }

    // A solid paint with both colours set to c. text() uses the fill as well.
    void fillColor(Color c) override { st().fill = solid(c); }
    void fillPaint(const Paint& p) override { st().fill = p; }
    void strokeColor(Color c) override { st().stroke = solid(c); }
    void strokePaint(const Paint& p) override { st().stroke = p; }
    // NaN and negative widths become 0, which stroke() skips.
    void strokeWidth(float w) override { st().strokeWidth = finite(w) ? std::max(0.0f, w) : 0.0f; }
    void lineCap(LineCap cap) override { st().cap = cap; }
    void lineJoin(LineJoin join) override { st().join = join; }
    // Kept at least 1; NaN falls back to the default 10.
    void miterLimit(float limit) override { st().miterLimit = finite(limit) ? std::max(1.0f, limit) : 10.0f; }

    // The count is cleared first, so a null pattern or a count of 0 returns solid lines. Negative
    // or NaN lengths become 0, and a pattern summing to zero is dropped the same way.
    void dashes(const float* pattern, int count, float offset) override {
        State& s = st();
        s.dashCount = 0;
        if (!pattern || count <= 0) return;
        double sum = 0;
        for (int i = 0; i < count && i < kMaxDashes; ++i) {
            const double v = finite(pattern[i]) ? std::max(0.0f, pattern[i]) : 0.0;
            s.dash[i] = v;
            sum += v;
            s.dashCount = i + 1;
        }
        if (!(sum > 0)) s.dashCount = 0;
        s.dashOffset = finite(offset) ? offset : 0.0;
    }

    // The path is preserved, so the same path can be stroked next. Only beginPath() clears it.
    void fill() override {
        if (st().degenerate) return;
        draw(st().fill, false);
    }

    // Line settings are copied into cairo on every stroke because State holds them. The width is
    // read in the user space current now, so a scale applied after strokeWidth still widens the
    // line.
    void stroke() override {
        const State& s = st();
        if (s.degenerate || !(s.strokeWidth > 0.0f)) return;
        cairo_set_line_width(cr_, s.strokeWidth);
        cairo_set_line_cap(cr_, s.cap == LineCap::Round ? CAIRO_LINE_CAP_ROUND
                               : s.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, s.join == LineJoin::Round ? CAIRO_LINE_JOIN_ROUND
                                 : s.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL : CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr_, s.miterLimit);
        cairo_set_dash(cr_, s.dash, s.dashCount, s.dashOffset);
        draw(s.stroke, true);
    }

    // The PNG is decoded from a stream whose reader refuses any read past the buffer. A short or
    // bad file then gives an error status, and the call returns -1.
    int createImageMem(int flags, const uint8_t* data, size_t size) override {
        if (!data || size == 0) return -1;
        // The reader lives on this stack frame; cairo finishes all reading inside the create call.
        struct Reader { const uint8_t* p; size_t left; } reader{data, size};
        auto read = [](void* closure, unsigned char* out, unsigned int length) -> cairo_status_t {
            auto* r = static_cast<Reader*>(closure);
            if (length > r->left) return CAIRO_STATUS_READ_ERROR;
            std::copy(r->p, r->p + length, out);
            r->p += length;
            r->left -= length;
            return CAIRO_STATUS_SUCCESS;
        };
        cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read, &reader);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return -1;
        }
        return addImage(s, flags);
    }

    using Canvas::createImageBgra;

    // The stride must cover width * 4 bytes. Pixels are copied row by row because cairo chooses
    // its own stride.
    int createImageBgra(int width, int height, const uint8_t* data, int stride, int flags) override {
        if (width <= 0 || height <= 0 || !data || stride < width * 4) return -1;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) { cairo_surface_destroy(s); return -1; }
        copyPixels(s, data, stride);
        return addImage(s, flags);
    }

    // The row count and width come from the existing surface. Data must hold that many rows at the
    // given stride.
    bool updateImage(int image, const uint8_t* data, int stride) override {
        cairo_surface_t* s = imageSurface(image);
        if (!s || !data || stride < cairo_image_surface_get_width(s) * 4) return false;
        copyPixels(s, data, stride);
        return true;
    }

    // Reuses the first freed slot, or else appends. Handles are the index + 1, so 0 and negative
    // values are never valid.
    int createLayer() override {
        for (size_t i = 0; i < layers_.size(); ++i) {
            if (!layers_[i].used) { layers_[i] = Layer{}; layers_[i].used = true; return int(i) + 1; }
        }
        layers_.emplace_back();
        layers_.back().used = true;
        return int(layers_.size());
    }

    // closeLayers(i) also closes every layer opened after this one. cr_ then no longer points at
    // the context that freeLayer destroys.
    void deleteLayer(int layer) override {
        Layer* l = findLayer(layer);
        if (!l) return;
        for (size_t i = 0; i < open_.size(); ++i) {
            if (open_[i].layer == layer) { closeLayers(i); break; }
        }
        freeLayer(*l);
        *l = Layer{};
    }

    // Returns false for an unknown handle or a layer already being drawn into. Sizes are sanitised
    // like beginFrame, and the resolution is capped at 1.
    bool beginLayer(int layer, float w, float h, float ratio, float resolution, std::uint64_t key) override {
        Layer* l = findLayer(layer);
        if (!l) return false;
        for (const Open& o : open_) if (o.layer == layer) return false;  // drawing into it already
        if (!finite(w) || !finite(h)) w = h = 0.0f;
        w = std::max(0.0f, w);
        h = std::max(0.0f, h);
        if (!(ratio > 0.0f) || !finite(ratio)) ratio = 1.0f;
        if (!(resolution > 0.0f) || !finite(resolution)) resolution = 1.0f;
        resolution = std::min(resolution, 1.0f);
        // Exact comparison: any change of size, ratio, resolution or key, even a tiny float one,
        // forces a redraw.
        if (l->valid && l->w == w && l->h == h && l->ratio == ratio && l->resolution == resolution && l->key == key)
            return false;
        // The -0.001 keeps float noise from adding a pixel: 100 units at ratio 1.5 and resolution
        // 0.5 gives 75 pixels, not 76.
        const float scale = ratio * resolution;
        const int pw = std::max(1, int(std::ceil(w * scale - 1e-3f)));
        const int ph = std::max(1, int(std::ceil(h * scale - 1e-3f)));
        // The surface and context are reallocated only when the pixel size changes. Otherwise the
        // old ones are cleared and reused.
        if (!l->surface || cairo_image_surface_get_width(l->surface) != pw ||
            cairo_image_surface_get_height(l->surface) != ph) {
            freeLayer(*l);
            l->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
            l->cr = cairo_create(l->surface);
        }
        l->w = w;
        l->h = h;
        l->ratio = ratio;
        l->resolution = resolution;
        l->key = key;
        l->valid = true;
        // The frame's context and state are parked until endLayer.
        Open o;
        o.layer = layer;
        o.cr = cr_;
        o.ratio = ratio_;
        o.states.swap(states_);
        open_.push_back(std::move(o));
        cr_ = l->cr;
        ratio_ = scale;
        states_.reserve(32);
        states_.emplace_back();
        // CLEAR under identity and no clip empties the whole surface. reset() then sets the
        // layer's base scale of ratio * resolution.
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_reset_clip(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr_);
        cairo_restore(cr_);
        reset();
        return true;
    }

    void endLayer() override {
        // Closes only the innermost open layer; with none open it does nothing.
        if (!open_.empty()) closeLayers(open_.size() - 1);
    }

    void drawLayer(int layer, float x, float y, float alpha) override {
        const Layer* l = findLayer(layer);
        if (!l) return;
        // The source is the whole layer in layer units.
        compositeLayer(layer, 0, 0, l->w, l->h, x, y, alpha);
    }

    void drawLayerRegion(int layer, float sx, float sy, float sw, float sh, float x, float y, float alpha) override {
        compositeLayer(layer, sx, sy, sw, sh, x, y, alpha);
    }

    void deleteImage(int image) override {
        // The slot is set to null, not removed, so other handles keep their meaning and addImage
        // can reuse it.
        if (image < 1 || size_t(image) > images_.size() || !images_[image - 1]) return;
        cairo_surface_destroy(images_[image - 1]);
        images_[image - 1] = nullptr;
    }

    bool imageSize(int image, int& width, int& height) const override {
        cairo_surface_t* s = imageSurface(image);
        if (!s) return false;
        width = cairo_image_surface_get_width(s);
        height = cairo_image_surface_get_height(s);
        return true;
    }

    // The file goes to cairo through a fontconfig pattern at face index 0. A face that fails to
    // load is caught by the status check or by the metric read below.
    int createFont(const char* name, const char* path) override {
        if (!name || !path || !*path) return -1;
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(path));
        FcPatternAddInteger(pattern, FC_INDEX, 0);
        cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
        FcPatternDestroy(pattern);
        if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) { cairo_font_face_destroy(face); return -1; }

        // Read the vertical metrics from the face itself; a file that does not load fails here.
        cairo_matrix_t fm, id;
        // Metrics are only used as ratios, so the size of the scaled font used to read them does
        // not matter.
        cairo_matrix_init_scale(&fm, 64, 64);
        cairo_matrix_init_identity(&id);
        cairo_scaled_font_t* sf = cairo_scaled_font_create(face, &fm, &id, fontOptions_);
        Font font;
        bool good = false;
        if (cairo_scaled_font_status(sf) == CAIRO_STATUS_SUCCESS) {
            if (FT_Face ft = cairo_ft_scaled_font_lock_face(sf)) {
                const double asc = ft->ascender, desc = ft->descender;
                const double fh = asc - desc;
                // A face with no em size or a non-positive height is refused, so the divisions
                // below never divide by zero.
                if (ft->units_per_EM > 0 && fh > 0) {
                    font.emPerSize = ft->units_per_EM / fh;
                    font.ascender = asc / fh;
                    font.descender = desc / fh;
                    // Uses the face's own line height when it has one, or the
                    // ascender-to-descender height otherwise.
                    font.lineHeight = (ft->height > 0 ? ft->height : fh) / fh;
                    good = true;
                }
                cairo_ft_scaled_font_unlock_face(sf);
            }
        }
        cairo_scaled_font_destroy(sf);
        if (!good) { cairo_font_face_destroy(face); return -1; }
        font.name = name;
        font.face = face;
        fonts_.push_back(std::move(font));
        // Font ids are 0-based indexes, unlike image and layer handles. Fonts are never removed,
        // so ids stay valid. A repeated name is stored again, and findFont finds the first one.
        return int(fonts_.size()) - 1;
    }

    int findFont(const char* name) const override {
        if (!name) return -1;
        for (size_t i = 0; i < fonts_.size(); ++i) if (fonts_[i].name == name) return int(i);
        return -1;
    }

    void fontFace(int font) override { st().font = font; }
    // NaN becomes 0, and layoutText refuses any size not above 0, so such text draws nothing.
    void fontSize(float size) override { st().fontSize = finite(size) ? size : 0.0f; }
    void textAlign(int align) override { st().align = align; }

    // Glyphs come back laid out from 0,0 and are shifted to the aligned start. The return value is
    // the aligned start plus the advance, so centred text at x returns x + advance / 2. A failed
    // layout returns x.
    float text(float x, float y, const char* str, const char* end) override {
        float ax = x, by = y, advance = 0;
        if (!layoutText(x, y, str, end, ax, by, advance)) return x;
        // With a degenerate transform nothing is drawn, but the advance is still returned.
        if (!st().degenerate && glyphCount_ > 0) {
            for (int i = 0; i < glyphCount_; ++i) { glyphs_[i].x += ax; glyphs_[i].y += by; }
            cairo_path_t* kept = nullptr;
            const Paint& p = st().fill;
            // A solid fill draws glyphs directly. Other paints turn the glyphs into a path and
            // fill it through draw(), with the caller's path copied aside and appended again
            // afterwards.
            if (p.kind == Paint::Kind::Solid) {
                const Color c = p.inner;
                cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a * st().alpha);
                cairo_show_glyphs(cr_, glyphs_.data(), glyphCount_);
            } else {
                kept = cairo_has_current_point(cr_) ? cairo_copy_path(cr_) : nullptr;
                cairo_new_path(cr_);
                cairo_glyph_path(cr_, glyphs_.data(), glyphCount_);
                draw(p, false);
                cairo_new_path(cr_);
                if (kept) { cairo_append_path(cr_, kept); cairo_path_destroy(kept); }
            }
        }
        return ax + advance;
    }

    // The vertical bounds come from the font's ascender and descender, not glyph ink. Size 10,
    // ascender 0.8 and descender -0.2 at baseline y 20 give 12..22. A failed layout returns 0 and
    // collapses the bounds to the point (x, y).
    float textBounds(float x, float y, const char* str, const char* end, float* bounds) override {
        float ax = x, by = y, advance = 0;
        if (!layoutText(x, y, str, end, ax, by, advance)) {
            if (bounds) { bounds[0] = bounds[2] = x; bounds[1] = bounds[3] = y; }
            return 0.0f;
        }
        if (bounds) {
            const Font& f = fonts_[size_t(st().font)];
            const float size = st().fontSize;
            bounds[0] = ax;
            bounds[2] = ax + advance;
            bounds[1] = by - float(f.ascender * size);
            bounds[3] = by - float(f.descender * size);
        }
        return advance;
    }

    void textMetrics(float* ascender, float* descender, float* lineHeight) override {
        const int id = st().font;
        const float size = st().fontSize;
        // With no valid font selected every metric is 0.
        const bool have = id >= 0 && size_t(id) < fonts_.size();
        if (ascender) *ascender = have ? float(fonts_[size_t(id)].ascender * size) : 0.0f;
        if (descender) *descender = have ? float(fonts_[size_t(id)].descender * size) : 0.0f;
        if (lineHeight) *lineHeight = have ? float(fonts_[size_t(id)].lineHeight * size) : 0.0f;
    }

    // Reads the status of cr_, which while a layer is open is that layer's context.
    bool ok() const override { return cairo_status(cr_) == CAIRO_STATUS_SUCCESS; }

private:
    State& st() { return states_.back(); }
    const State& st() const { return states_.back(); }

    // Both colours are set so a solid paint reads the same whichever colour is used.
    static Paint solid(Color c) {
        Paint p;
        p.inner = c;
        p.outer = c;
        return p;
    }

    // One offscreen surface. valid means its pixels match the size, ratio, resolution and key
    // stored here; used marks a handle in use.
    struct Layer {
        bool used = false;
        bool valid = false;  // content drawn for the parameters below
        cairo_surface_t* surface = nullptr;
        cairo_t* cr = nullptr;
        float w = 0, h = 0, ratio = 0, resolution = 0;
        std::uint64_t key = 0;
    };

    // A layer being drawn into, with the context and state it took over from.
    struct Open {
        int layer = 0;
        cairo_t* cr = nullptr;
        float ratio = 1.0f;
        std::vector<State> states;
    };

    // Handles are 1-based; freed slots and out-of-range values give null.
    Layer* findLayer(int layer) {
        if (layer < 1 || size_t(layer) > layers_.size() || !layers_[size_t(layer) - 1].used) return nullptr;
        return &layers_[size_t(layer) - 1];
    }

    // Clearing valid makes the next beginLayer redraw. The used flag is left for the caller.
    static void freeLayer(Layer& l) {
        if (l.cr) cairo_destroy(l.cr);
        if (l.surface) cairo_surface_destroy(l.surface);
        l.cr = nullptr;
        l.surface = nullptr;
        l.valid = false;
    }

    // Ends drawing into open layers from index `from` upwards, innermost first.
    void closeLayers(size_t from) {
        while (open_.size() > from) {
            Open& o = open_.back();
            while (states_.size() > 1) { states_.pop_back(); cairo_restore(cr_); }
            cairo_new_path(cr_);
            cairo_surface_flush(cairo_get_target(cr_));
            cr_ = o.cr;
            ratio_ = o.ratio;
            states_.swap(o.states);
            open_.pop_back();
        }
    }

    // Composites the part (sx, sy, sw, sh) of a layer, in layer units, at (x, y) in current units.
    void compositeLayer(int layer, float sx, float sy, float sw, float sh, float x, float y, float alpha) {
        const Layer* l = findLayer(layer);
        if (!l || !l->valid || !l->surface || st().degenerate) return;
        for (const Open& o : open_) if (o.layer == layer) return;  // a layer cannot be drawn into itself
        if (!finite(sx) || !finite(sy) || !finite(sw) || !finite(sh) || !finite(x) || !finite(y)) return;
        sx = std::max(0.0f, sx);
        sy = std::max(0.0f, sy);
        sw = std::min(sw, l->w - sx);
        sh = std::min(sh, l->h - sy);
        const double a = std::clamp(finite(alpha) ? alpha : 0.0f, 0.0f, 1.0f) * st().alpha;
        if (!(sw > 0.0f) || !(sh > 0.0f) || !(a > 0.0)) return;
        // The matrix maps user space to layer pixels: pixel = scale * (user - x + sx). With ratio
        // 2 and resolution 0.5 the scale is 1, so user x lands on layer pixel sx.
        const double scale = double(l->ratio) * l->resolution;
        cairo_pattern_t* pat = cairo_pattern_create_for_surface(l->surface);
        cairo_matrix_t m;
        cairo_matrix_init_scale(&m, scale, scale);
        cairo_matrix_translate(&m, double(sx) - x, double(sy) - y);
        cairo_pattern_set_matrix(pat, &m);
        // PAD keeps bilinear filtering from fading the region's edges toward transparent.
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(pat, CAIRO_FILTER_BILINEAR);
        // The clip below consumes the current path, so the caller's path is copied and put back
        // afterwards.
        cairo_path_t* kept = cairo_has_current_point(cr_) ? cairo_copy_path(cr_) : nullptr;
        cairo_save(cr_);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, x, y, sw, sh);
        cairo_clip(cr_);
        cairo_set_source(cr_, pat);
        if (a >= 1.0) cairo_paint(cr_);
        else cairo_paint_with_alpha(cr_, a);
        cairo_restore(cr_);
        cairo_pattern_destroy(pat);
        if (kept) { cairo_append_path(cr_, kept); cairo_path_destroy(kept); }
    }

    // The surface is flushed before its bytes are written directly and marked dirty after. Only
    // width * 4 bytes per row are read, so padding in the source stride is skipped.
    static void copyPixels(cairo_surface_t* s, const uint8_t* data, int stride) {
        cairo_surface_flush(s);
        unsigned char* dst = cairo_image_surface_get_data(s);
        const int dstStride = cairo_image_surface_get_stride(s);
        const int width = cairo_image_surface_get_width(s), height = cairo_image_surface_get_height(s);
        for (int y = 0; y < height; ++y)
            std::copy(data + size_t(y) * size_t(stride), data + size_t(y) * size_t(stride) + size_t(width) * 4,
                      dst + size_t(y) * size_t(dstStride));
        cairo_surface_mark_dirty(s);
    }

    // A new context has no saves, so extra States are dropped without cairo_restore. Callers close
    // layers first, so cr_ here is the frame's context.
    void ensureSurface(int w, int h) {
        if (surface_ && cairo_image_surface_get_width(surface_) == w && cairo_image_surface_get_height(surface_) == h)
            return;
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cr_ = cairo_create(surface_);
        while (states_.size() > 1) states_.pop_back();
    }

    // Gives the cubic a start point so it never begins from nothing.
    void ensureCurrentPoint(float x, float y) {
        if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, x, y);
    }

    // imageFlags_ is kept the same length as images_, so an image handle indexes both.
    int addImage(cairo_surface_t* s, int flags) {
        imageFlags_.resize(images_.size());
        for (size_t i = 0; i < images_.size(); ++i) {
            if (!images_[i]) { images_[i] = s; imageFlags_[i] = flags; return int(i) + 1; }
        }
        images_.push_back(s);
        imageFlags_.push_back(flags);
        return int(images_.size());
    }

    // Also null for a deleted slot.
    cairo_surface_t* imageSurface(int image) const {
        if (image < 1 || size_t(image) > images_.size()) return nullptr;
        return images_[size_t(image) - 1];
    }

    // Two stops carry the paint's colours times the global alpha. PAD holds the inner colour
    // before the start and the outer colour after the end.
    void addStops(cairo_pattern_t* pat, const Paint& p, float alpha) {
        cairo_pattern_add_color_stop_rgba(pat, 0, p.inner.r, p.inner.g, p.inner.b, p.inner.a * alpha);
        cairo_pattern_add_color_stop_rgba(pat, 1, p.outer.r, p.outer.g, p.outer.b, p.outer.a * alpha);
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    }

    // Fills or strokes the current path (kept) with a paint.
    void draw(const Paint& p, bool strokeIt) {
        const float alpha = st().alpha;
        auto paintPath = [&]() { strokeIt ? cairo_stroke_preserve(cr_) : cairo_fill_preserve(cr_); };
        switch (p.kind) {
        case Paint::Kind::Solid:
            cairo_set_source_rgba(cr_, p.inner.r, p.inner.g, p.inner.b, p.inner.a * alpha);
            paintPath();
            break;
        case Paint::Kind::Linear: {
            cairo_pattern_t* pat = cairo_pattern_create_linear(p.p[0], p.p[1], p.p[2], p.p[3]);
            addStops(pat, p, alpha);
            cairo_set_source(cr_, pat);
            paintPath();
            cairo_pattern_destroy(pat);
            break;
        }
        case Paint::Kind::Radial: {
            // r1 is kept above r0, so equal radii still give a sharp edge instead of an empty
            // pattern.
            const double r0 = std::max(0.0f, p.p[2]), r1 = std::max<double>(r0 + 1e-3, p.p[3]);
            cairo_pattern_t* pat = cairo_pattern_create_radial(p.p[0], p.p[1], r0, p.p[0], p.p[1], r1);
            addStops(pat, p, alpha);
            cairo_set_source(cr_, pat);
            paintPath();
            cairo_pattern_destroy(pat);
            break;
        }
        case Paint::Kind::Box:
            drawBox(p, alpha, strokeIt);
            break;
        case Paint::Kind::Image: {
            cairo_surface_t* img = imageSurface(p.image);
            // A zero width or height would divide by zero in the matrix below.
            if (!img || !(p.p[2] != 0.0f) || !(p.p[3] != 0.0f)) break;
            cairo_pattern_t* pat = cairo_pattern_create_for_surface(img);
            // imageSurface returned non-null, so this index is in range.
            const int flags = imageFlags_[size_t(p.image) - 1];
            cairo_matrix_t m;
            // Maps user space to image pixels: subtract the origin, undo the angle, then scale. A
            // 64-pixel image drawn 32 units wide gives a scale of 2.
            cairo_matrix_init_scale(&m, cairo_image_surface_get_width(img) / double(p.p[2]),
                                    cairo_image_surface_get_height(img) / double(p.p[3]));
            cairo_matrix_rotate(&m, -double(p.p[4]));
            cairo_matrix_translate(&m, -double(p.p[0]), -double(p.p[1]));
            cairo_pattern_set_matrix(pat, &m);
            cairo_pattern_set_extend(pat, (flags & (ImageRepeatX | ImageRepeatY)) ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
            cairo_pattern_set_filter(pat, (flags & ImageNearest) ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
            paintWithPattern(pat, std::clamp(p.alpha, 0.0f, 1.0f) * alpha, strokeIt);
            cairo_pattern_destroy(pat);
            break;
        }
        case Paint::Kind::Layer: {
            const Layer* l = findLayer(p.image);
            if (!l || !l->valid || !l->surface) break;
            bool open = false;
            // The layer's own surface is being written while it is open, so it cannot serve as a
            // source.
            for (const Open& o : open_) open = open || o.layer == p.image;
            if (open) break;  // a layer cannot be its own source
            cairo_pattern_t* pat = cairo_pattern_create_for_surface(l->surface);
            const double scale = double(l->ratio) * l->resolution;
            cairo_matrix_t m;
            cairo_matrix_init_scale(&m, scale, scale);
            cairo_matrix_translate(&m, -double(p.p[0]), -double(p.p[1]));
            cairo_pattern_set_matrix(pat, &m);
            cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
            cairo_pattern_set_filter(pat, CAIRO_FILTER_BILINEAR);
            paintWithPattern(pat, std::clamp(p.alpha, 0.0f, 1.0f) * alpha, strokeIt);
            cairo_pattern_destroy(pat);
            break;
        }
        }
    }

    // Fills or strokes the current path (kept) with a pattern source multiplied by alpha.
    void paintWithPattern(cairo_pattern_t* pat, double a, bool strokeIt) {
        if (a >= 1.0) {
            cairo_set_source(cr_, pat);
            strokeIt ? cairo_stroke_preserve(cr_) : cairo_fill_preserve(cr_);
        } else if (!strokeIt) {
            cairo_save(cr_);
            cairo_clip_preserve(cr_);
            cairo_set_source(cr_, pat);
            cairo_paint_with_alpha(cr_, a);
            cairo_restore(cr_);
        } else {
            cairo_push_group(cr_);
            cairo_set_source(cr_, pat);
            cairo_stroke_preserve(cr_);
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, a);
        }
    }

    // Box gradient: evaluates the rounded-box distance per device pixel over the area the path covers.
    void drawBox(const Paint& p, float alpha, bool strokeIt) {
        double x0, y0, x1, y1, cx0, cy0, cx1, cy1;
        cairo_matrix_t ctm;
        cairo_get_matrix(cr_, &ctm);
        cairo_identity_matrix(cr_);
        // A stroke's extents depend on its user-space line width, so they are measured under the
        // real matrix and their four corners are taken to device space.
        if (strokeIt) {
            // Stroke extents depend on the line width in user space; widen by it in device space.
            cairo_set_matrix(cr_, &ctm);
            cairo_stroke_extents(cr_, &x0, &y0, &x1, &y1);
            double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
            x0 = y0 = 1e30; x1 = y1 = -1e30;
            for (int i = 0; i < 4; ++i) {
                cairo_user_to_device(cr_, &xs[i], &ys[i]);
                x0 = std::min(x0, xs[i]); x1 = std::max(x1, xs[i]);
                y0 = std::min(y0, ys[i]); y1 = std::max(y1, ys[i]);
            }
            cairo_identity_matrix(cr_);
        } else {
            // Under identity the fill extents come out in device pixels, since cairo keeps the
            // path in device space.
            cairo_fill_extents(cr_, &x0, &y0, &x1, &y1);
        }
        cairo_clip_extents(cr_, &cx0, &cy0, &cx1, &cy1);
        cairo_set_matrix(cr_, &ctm);
        cairo_surface_t* target = cairo_get_target(cr_);
        const int w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
        const int ix0 = std::max({0, int(std::floor(x0)), int(std::floor(cx0))});
        const int iy0 = std::max({0, int(std::floor(y0)), int(std::floor(cy0))});
        const int ix1 = std::min({w, int(std::ceil(x1)), int(std::ceil(cx1))});
        const int iy1 = std::min({h, int(std::ceil(y1)), int(std::ceil(cy1))});
        if (ix1 <= ix0 || iy1 <= iy0) return;
        const int bw = ix1 - ix0, bh = iy1 - iy0;
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, bw);
        const size_t words = size_t(stride / 4) * size_t(bh);
        // The scratch buffer only grows and is reused by later box paints.
        if (boxCapacity_ < words) {
            boxPixels_.reset(new uint32_t[words]);
            boxCapacity_ = words;
        }

        cairo_matrix_t inv = ctm;
        cairo_matrix_invert(&inv);
        // ex and ey are half sizes, and the distance is measured from the box centre. Negative
        // sizes keep the same box.
        const double ex = std::fabs(p.p[2]) * 0.5, ey = std::fabs(p.p[3]) * 0.5;
        const double centreX = p.p[0] + p.p[2] * 0.5, centreY = p.p[1] + p.p[3] * 0.5;
        const double radius = std::clamp<double>(p.p[4], 0.0, std::min(ex, ey));
        // The feather is at least 1, so invFeather never divides by zero.
        const double feather = std::max(1.0f, p.p[5]);
        const double innerX = ex - radius, innerY = ey - radius;
        const double invFeather = 1.0 / feather;
        // Premultiplied end colours in 0..255, blue first (memory order of a pixel).
        const double ia = p.inner.a * alpha, oa = p.outer.a * alpha;
        const double ic[4] = {p.inner.b * ia * 255, p.inner.g * ia * 255, p.inner.r * ia * 255, ia * 255};
        const double oc[4] = {p.outer.b * oa * 255, p.outer.g * oa * 255, p.outer.r * oa * 255, oa * 255};
        const double dc[4] = {oc[0] - ic[0], oc[1] - ic[1], oc[2] - ic[2], oc[3] - ic[3]};
        for (int yy = 0; yy < bh; ++yy) {
            uint32_t* row = boxPixels_.get() + size_t(yy) * size_t(stride / 4);
            // Device pixel centres map to user space affinely: step by the first matrix column.
            double ux = ix0 + 0.5, uy = iy0 + yy + 0.5;
            cairo_matrix_transform_point(&inv, &ux, &uy);
            ux -= centreX;
            uy -= centreY;
            // One device pixel to the right moves user space by the inverse matrix's first column,
            // so a rotated box is still sampled exactly.
            for (int xx = 0; xx < bw; ++xx, ux += inv.xx, uy += inv.yx) {
                const double dx = std::fabs(ux) - innerX;
                const double dy = std::fabs(uy) - innerY;
                const double ox = dx > 0 ? dx : 0, oy = dy > 0 ? dy : 0;
                const double outside = (ox > 0 || oy > 0) ? std::sqrt(ox * ox + oy * oy) : 0.0;
                // Negative inside the box: the larger of the two axis distances past the inner
                // rectangle.
                const double inside = dx > dy ? dx : dy;
                const double dist = (inside < 0 ? inside : 0) + outside - radius;
                // The edge sits at the middle of the feather. Box 100 x 40, radius 5, feather 10:
                // a pixel on the edge gets t 0.5, one 5 units inside gets 0 (inner), and one 5
                // units outside gets 1 (outer).
                double t = (dist + feather * 0.5) * invFeather;
                t = t < 0 ? 0 : t > 1 ? 1 : t;
                uint32_t px = 0;
                // Channels are packed alpha first into the top byte down to blue in the low byte,
                // rounded to nearest.
                for (int c = 3; c >= 0; --c) px = (px << 8) | uint32_t(ic[c] + dc[c] * t + 0.5);
                row[xx] = px;
            }
        }
        cairo_surface_t* src = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(boxPixels_.get()), CAIRO_FORMAT_ARGB32, bw, bh, stride);
        cairo_identity_matrix(cr_);
        // The source is set under identity so the scratch pixels sit at their device position. The
        // matrix is restored before painting so path and line width stay in user space.
        cairo_set_source_surface(cr_, src, ix0, iy0);
        cairo_set_matrix(cr_, &ctm);
        strokeIt ? cairo_stroke_preserve(cr_) : cairo_fill_preserve(cr_);
        // The scratch surface is destroyed next and its buffer reused, so the context must stop
        // referencing it.
        cairo_set_source_rgb(cr_, 0, 0, 0);  // drop the reference to the scratch pixels
        cairo_surface_destroy(src);
    }

    // Shapes text into glyphs_ at origin 0,0 and finds the aligned start and baseline.
    bool layoutText(float x, float y, const char* str, const char* end, float& ax, float& by, float& advance) {
        glyphCount_ = 0;
        const State& s = st();
        if (!str || s.font < 0 || size_t(s.font) >= fonts_.size() || !(s.fontSize > 0.0f)) return false;
        const size_t len = end ? size_t(std::max<std::ptrdiff_t>(0, end - str)) : std::char_traits<char>::length(str);
        repairUtf8(str, len, textScratch_);
        const Font& f = fonts_[size_t(s.font)];
        cairo_set_font_face(cr_, f.face);
        // Scaling by emPerSize makes fontSize the ascender-to-descender height. This changes the
        // context's font, which is set again on every layout.
        cairo_set_font_size(cr_, s.fontSize * f.emPerSize);
        advance = 0;
        if (!textScratch_.empty()) {
            cairo_scaled_font_t* sf = cairo_get_scaled_font(cr_);
            cairo_glyph_t* glyphs = nullptr;
            int count = 0;
            // On failure the advance stays 0 and no glyphs are kept. Freeing a null glyph array
            // does nothing.
            if (cairo_scaled_font_text_to_glyphs(sf, 0, 0, textScratch_.data(), int(textScratch_.size()), &glyphs,
                                                 &count, nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS) {
                cairo_text_extents_t ext;
                cairo_scaled_font_glyph_extents(sf, glyphs, count, &ext);
                advance = float(ext.x_advance);
                glyphs_.assign(glyphs, glyphs + count);
                glyphCount_ = count;
            }
            cairo_glyph_free(glyphs);
        }
        ax = x;
        // Center wins over Right when both are set. Left, or no horizontal flag, keeps x.
        if (s.align & AlignCenter) ax = x - advance * 0.5f;
        else if (s.align & AlignRight) ax = x - advance;
        by = y;
        // Top puts the baseline one ascender below y, and Bottom one descender (negative) above
        // it. Middle sits halfway: size 20, ascender 0.8 and descender -0.2 give y + 6. Baseline
        // or no flag keeps y.
        if (s.align & AlignTop) by = y + float(f.ascender * s.fontSize);
        else if (s.align & AlignMiddle) by = y + float((f.ascender + f.descender) * 0.5 * s.fontSize);
        else if (s.align & AlignBottom) by = y + float(f.descender * s.fontSize);
        return true;
    }

    // The frame surface, replaced only when the pixel size changes.
    cairo_surface_t* surface_ = nullptr;
    // The frame's context, or the innermost open layer's context while layers are open.
    cairo_t* cr_ = nullptr;
    cairo_font_options_t* fontOptions_ = nullptr;
    // Pixels per unit of whatever cr_ draws into now: the frame ratio, or a layer's ratio *
    // resolution.
    float ratio_ = 1.0f;
    std::vector<State> states_;
    // Slot i holds handle i + 1; null marks a freed slot.
    std::vector<cairo_surface_t*> images_;
    std::vector<int> imageFlags_;
    std::vector<Font> fonts_;
    // Scratch pixels for box gradients; boxCapacity_ counts its 32-bit words.
    std::unique_ptr<uint32_t[]> boxPixels_;
    size_t boxCapacity_ = 0;
    // Glyphs from the last layoutText, valid for its first glyphCount_ entries.
    std::vector<cairo_glyph_t> glyphs_;
    int glyphCount_ = 0;
    std::string textScratch_;
    std::vector<Layer> layers_;
    // Layers being drawn into, outermost first, each holding what it took over.
    std::vector<Open> open_;
};

}  // namespace

// Returns a canvas with a 1 x 1 frame; beginFrame sets the real size.
std::unique_ptr<Canvas> createCairoCanvas() { return std::make_unique<CairoCanvas>(); }

}  // namespace tvui
