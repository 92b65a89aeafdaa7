#pragma once
// Vector drawing API of the editors. Drawing code talks only to Canvas; the
// cairo implementation sits behind createCairoCanvas, and a GPU one can take its
// place later. A canvas belongs to one thread (the editor thread).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tvui {

// Straight-alpha colour, components 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 1;
    // Colour from 0..255 components.
    static constexpr Color rgba(int r, int g, int b, int a = 255) {
        return Color{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    }
    // Colour from 0..1 components.
    static constexpr Color rgbaf(float r, float g, float b, float a = 1.0f) { return Color{r, g, b, a}; }
    // Linear mix of two colours, t 0..1.
    static Color lerp(Color c0, Color c1, float t);
};

// Fill or stroke source. Coordinates are taken in the user space current when the paint is used.
struct Paint {
    enum class Kind : uint8_t { Solid, Linear, Radial, Box, Image, Layer };
    Kind kind = Kind::Solid;
    Color inner, outer;        // Solid uses inner
    float p[6] = {};           // Linear: sx,sy,ex,ey; Radial: cx,cy,r0,r1; Box: x,y,w,h,radius,feather; Image: ox,oy,w,h,angle;
                               // Layer: ox,oy
    int image = -1;            // Image handle (Layer: layer handle)
    float alpha = 1.0f;        // Image and layer alpha
};

// Text anchor: one horizontal and one vertical flag.
enum Align : int {
    AlignLeft = 1, AlignCenter = 2, AlignRight = 4,
    AlignTop = 8, AlignMiddle = 16, AlignBottom = 32, AlignBaseline = 64
};

enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };
// Arc direction: Clockwise grows the angle (y points down).
enum class Winding : uint8_t { CounterClockwise = 1, Clockwise = 2 };

// Image flags for createImageMem and createImageBgra.
enum ImageFlags : int { ImageRepeatX = 1, ImageRepeatY = 2, ImageNearest = 4 };

// Antialiasing of fills and strokes: Fast is cheaper on wide strokes and looks the same at 1:1.
enum class AntiAlias : uint8_t { Default, Fast, None };
// Compositing operator: SourceOver blends, Copy replaces what lies beneath (opaque layers and images).
enum class CompositeOp : uint8_t { SourceOver, Copy };

// A finished frame: premultiplied BGRA bytes (0xAARRGGBB words), rows top-down.
struct ImageView {
    const uint8_t* data = nullptr;
    int width = 0, height = 0, stride = 0;
};

class Canvas {
public:
    virtual ~Canvas() = default;

    // Starts a frame of width x height units drawn at ratio pixels per unit; resets state. Editor thread.
    virtual void beginFrame(float width, float height, float ratio) = 0;
    // Finishes the frame; frame() then holds its pixels. Editor thread.
    virtual void endFrame() = 0;
    // Pixels of the last finished frame. Editor thread.
    virtual ImageView frame() const = 0;
    // Fills the whole frame with a colour, ignoring transform, scissor and alpha. Editor thread.
    virtual void clear(Color color) = 0;

    // Pushes the drawing state (transform, paints, scissor, text and stroke settings). Editor thread.
    virtual void save() = 0;
    // Pops the state pushed by the matching save. Editor thread.
    virtual void restore() = 0;
    // Resets the current state to the frame's defaults. Editor thread.
    virtual void reset() = 0;

    // Moves the origin. Editor thread.
    virtual void translate(float x, float y) = 0;
    // Scales the coordinate system. Editor thread.
    virtual void scale(float sx, float sy) = 0;
    // Rotates the coordinate system by angle radians (clockwise on screen). Editor thread.
    virtual void rotate(float angle) = 0;
    // Back to the frame's base transform (units to pixels). Editor thread.
    virtual void resetTransform() = 0;
    // Multiplies every later fill, stroke, image and text by alpha. Editor thread.
    virtual void globalAlpha(float alpha) = 0;
    // Antialias mode of later fills and strokes (Fast: cheaper strokes, same look at 1:1). Editor thread.
    virtual void shapeAntiAlias(AntiAlias mode) = 0;
    // Compositing operator of later fills, strokes and images (Copy for opaque layers/images). Editor thread.
    virtual void compositeOperation(CompositeOp op) = 0;

    // Limits drawing to a rectangle in current units, replacing any previous scissor. Editor thread.
    virtual void scissor(float x, float y, float w, float h) = 0;
    // Removes the scissor. Editor thread.
    virtual void resetScissor() = 0;

    // Starts a new empty path. Editor thread.
    virtual void beginPath() = 0;
    // Starts a subpath at a point. Editor thread.
    virtual void moveTo(float x, float y) = 0;
    // Adds a line to a point. Editor thread.
    virtual void lineTo(float x, float y) = 0;
    // Adds a cubic Bezier segment. Editor thread.
    virtual void bezierTo(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
    // Adds a quadratic Bezier segment. Editor thread.
    virtual void quadTo(float cx, float cy, float x, float y) = 0;
    // Adds an arc from angle a0 to a1 (radians) around (cx, cy); at most one full turn. Editor thread.
    virtual void arc(float cx, float cy, float r, float a0, float a1, Winding dir) = 0;
    // Closes the current subpath. Editor thread.
    virtual void closePath() = 0;
    // Adds a rectangle subpath; negative sizes allowed. Editor thread.
    virtual void rect(float x, float y, float w, float h) = 0;
    // Adds a rounded rectangle; the radius is clamped to half the shorter side. Editor thread.
    virtual void roundedRect(float x, float y, float w, float h, float r) = 0;
    // Adds an ellipse subpath. Editor thread.
    virtual void ellipse(float cx, float cy, float rx, float ry) = 0;
    // Adds a circle subpath. Editor thread.
    virtual void circle(float cx, float cy, float r) = 0;

    // Sets the fill to a colour (also used for text). Editor thread.
    virtual void fillColor(Color color) = 0;
    // Sets the fill to a paint (also used for text). Editor thread.
    virtual void fillPaint(const Paint& paint) = 0;
    // Sets the stroke to a colour. Editor thread.
    virtual void strokeColor(Color color) = 0;
    // Sets the stroke to a paint. Editor thread.
    virtual void strokePaint(const Paint& paint) = 0;
    // Sets the stroke width in current units. Editor thread.
    virtual void strokeWidth(float width) = 0;
    // Sets the line cap. Editor thread.
    virtual void lineCap(LineCap cap) = 0;
    // Sets the line join. Editor thread.
    virtual void lineJoin(LineJoin join) = 0;
    // Sets the miter limit. Editor thread.
    virtual void miterLimit(float limit) = 0;
    // Sets a dash pattern (on, off, ...) in current units; count 0 draws solid lines. Editor thread.
    virtual void dashes(const float* pattern, int count, float offset) = 0;
    // Fills the current path (non-zero winding). Editor thread.
    virtual void fill() = 0;
    // Strokes the current path. Editor thread.
    virtual void stroke() = 0;

    // Linear gradient from (sx, sy) in inner colour to (ex, ey) in outer colour. Any thread.
    static Paint linearGradient(float sx, float sy, float ex, float ey, Color inner, Color outer);
    // Radial gradient around (cx, cy) from radius r0 (inner) to r1 (outer). Any thread.
    static Paint radialGradient(float cx, float cy, float r0, float r1, Color inner, Color outer);
    // Rounded-box gradient: inner colour inside the box, outer beyond a feather across its edge. Any thread.
    static Paint boxGradient(float x, float y, float w, float h, float r, float feather, Color inner, Color outer);
    // Image mapped onto (ox, oy, w, h) turned by angle, multiplied by alpha. Any thread.
    static Paint imagePattern(float ox, float oy, float w, float h, float angle, int image, float alpha);
    // A layer's content with its top-left at (ox, oy), one layer unit per current unit, multiplied by
    // alpha: fills a path with a cached picture (a gradient drawn once, for example). Any thread.
    static Paint layerPattern(int layer, float ox, float oy, float alpha);

    // Decodes a PNG from memory; returns a handle >= 1, or -1 when it cannot be decoded. Editor thread.
    virtual int createImageMem(int flags, const uint8_t* data, size_t size) = 0;
    // Creates an image from premultiplied BGRA pixels; returns a handle >= 1 or -1. Editor thread.
    int createImageBgra(int width, int height, const uint8_t* data, int stride) {
        return createImageBgra(width, height, data, stride, 0);
    }
    // Image from premultiplied BGRA pixels with ImageFlags (ImageNearest: nearest filtering when scaled);
    // returns a handle >= 1 or -1. Editor thread.
    virtual int createImageBgra(int width, int height, const uint8_t* data, int stride, int flags) = 0;
    // Replaces all pixels of an image of the same size in place; false for unknown handles. Editor thread.
    virtual bool updateImage(int image, const uint8_t* data, int stride) = 0;
    // Frees an image handle; unknown handles are ignored. Editor thread.
    virtual void deleteImage(int image) = 0;
    // Size of an image in pixels; false for unknown handles. Editor thread.
    virtual bool imageSize(int image, int& width, int& height) const = 0;

    // New offscreen layer; returns a handle >= 1, or -1. Editor thread.
    virtual int createLayer() = 0;
    // Frees a layer (ending drawing into it if it is open); unknown handles are ignored. Editor thread.
    virtual void deleteLayer(int layer) = 0;
    // Starts drawing into a layer of w x h units at ratio * resolution pixels per unit (resolution 1, 0.5
    // or 0.25). Returns true when the layer must be redrawn (first use, or key, size, ratio or resolution
    // changed): drawing then goes into the cleared layer (origin at its top-left, fresh state) until
    // endLayer(). Returns false when the kept content is still valid: nothing is redirected and endLayer()
    // must not be called. Editor thread.
    virtual bool beginLayer(int layer, float w, float h, float ratio, float resolution, std::uint64_t key) = 0;
    // Ends drawing into the layer begun last; later drawing goes to the frame again. Editor thread.
    virtual void endLayer() = 0;
    // Composites the whole layer with its top-left at (x, y) in current units, multiplied by alpha;
    // reduced-resolution layers are scaled up bilinearly. Editor thread.
    virtual void drawLayer(int layer, float x, float y, float alpha) = 0;
    // Composites only the part (sx, sy, sw, sh) of the layer (layer units) at (x, y). Editor thread.
    virtual void drawLayerRegion(int layer, float sx, float sy, float sw, float sh, float x, float y,
                                 float alpha) = 0;

    // Loads a font file under a name; returns a font id >= 0, or -1. Editor thread.
    virtual int createFont(const char* name, const char* path) = 0;
    // Id of a loaded font by name, or -1. Editor thread.
    virtual int findFont(const char* name) const = 0;
    // Selects the font for text. Editor thread.
    virtual void fontFace(int font) = 0;
    // Sets the text size: the font's ascender-to-descender height in units. Editor thread.
    virtual void fontSize(float size) = 0;
    // Sets the text anchor (Align flags). Editor thread.
    virtual void textAlign(int align) = 0;
    // Draws UTF-8 text [text, end) (end null = to the terminator); returns the x after its advance. Editor thread.
    virtual float text(float x, float y, const char* text, const char* end = nullptr) = 0;
    // Measures text as text() would draw it: bounds {xmin, ymin, xmax, ymax} (may be null); returns the advance. Editor thread.
    virtual float textBounds(float x, float y, const char* text, const char* end, float* bounds) = 0;
    // Ascender, descender (negative) and line height of the current font and size, in units. Editor thread.
    virtual void textMetrics(float* ascender, float* descender, float* lineHeight) = 0;

    // False once the backend has entered an unrecoverable error state. Editor thread.
    virtual bool ok() const = 0;
};

// Strokes one straight line from (x0, y0) to (x1, y1). Editor thread.
inline void strokeLine(Canvas& vg, float x0, float y0, float x1, float y1, float width, Color c)
{
    vg.beginPath();
    vg.moveTo(x0, y0);
    vg.lineTo(x1, y1);
    vg.strokeWidth(width);
    vg.strokeColor(c);
    vg.stroke();
}

// Cairo image-surface canvas. Editor thread.
std::unique_ptr<Canvas> createCairoCanvas();

// Path of the editor font: DejaVuSans.ttf in resourcesFolder when present, else fontconfig's "sans"; empty when none.
std::string findUiFontFile(const std::string& resourcesFolder);

}  // namespace tvui
