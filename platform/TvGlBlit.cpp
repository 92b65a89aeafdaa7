/*
 * Draws one BGRA frame as a textured quad through GL entry points that a caller-supplied loader
 * fetches into a per-object table, so each GlBlitter calls the functions of its own context. load
 * must succeed first: no GL call is made while loaded_ is false. draw reuses one texture,
 * reallocating its storage only when the frame size changes, and uploads the frame on every call.
 * release deletes the texture and resets the size, so the next draw allocates afresh.
 */
#include "platform/TvGlBlit.h"

#include <GL/gl.h>

namespace tvui {
namespace {

// Indices into fns_, in the same order as kNames entry for entry; FnCount sizes both.
enum Fn {
    GetString, Viewport, ClearColor, Clear, Enable, Disable, GenTextures, DeleteTextures, BindTexture,
    TexParameteri, TexImage2D, TexSubImage2D, PixelStorei, MatrixMode, LoadIdentity, Ortho, Begin, End,
    TexCoord2f, Vertex2f, Color4f, Finish, FnCount
};
constexpr const char* kNames[FnCount] = {
    "glGetString", "glViewport", "glClearColor", "glClear", "glEnable", "glDisable", "glGenTextures",
    "glDeleteTextures", "glBindTexture", "glTexParameteri", "glTexImage2D", "glTexSubImage2D", "glPixelStorei",
    "glMatrixMode", "glLoadIdentity", "glOrtho", "glBegin", "glEnd", "glTexCoord2f", "glVertex2f", "glColor4f",
    "glFinish"};

// Casts a stored entry point to its real signature, so the caller must name the right type for
// that index.
template <typename F>
F fn(void* const* table, Fn which) {
    return reinterpret_cast<F>(table[which]);
}

}  // namespace

bool GlBlitter::load(Loader loader, void* user) {
    static_assert(FnCount <= 32, "table too small");
    // Stops at the first name the loader cannot resolve and leaves loaded_ false, so a partly
    // filled table is never used.
    for (int i = 0; i < FnCount; ++i) {
        fns_[i] = loader(user, kNames[i]);
        if (!fns_[i]) { loaded_ = false; return false; }
    }
    loaded_ = true;
    return true;
}

const char* GlBlitter::version() const {
    if (!loaded_) return nullptr;
    return reinterpret_cast<const char*>(fn<const GLubyte* (*)(GLenum)>(fns_, GetString)(GL_VERSION));
}

const char* GlBlitter::renderer() const {
    if (!loaded_) return nullptr;
    return reinterpret_cast<const char*>(fn<const GLubyte* (*)(GLenum)>(fns_, GetString)(GL_RENDERER));
}

void GlBlitter::draw(const ImageView& frame, int viewW, int viewH, bool bottomUp) {
    // The viewport is cleared to opaque black before the frame checks, so an empty frame still
    // leaves the target cleared.
    if (!loaded_ || viewW <= 0 || viewH <= 0) return;
    fn<void (*)(GLint, GLint, GLsizei, GLsizei)>(fns_, Viewport)(0, 0, viewW, viewH);
    fn<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>(fns_, ClearColor)(0, 0, 0, 1);
    fn<void (*)(GLbitfield)>(fns_, Clear)(GL_COLOR_BUFFER_BIT);
    if (!frame.data || frame.width <= 0 || frame.height <= 0) return;

    auto matrixMode = fn<void (*)(GLenum)>(fns_, MatrixMode);
    auto loadIdentity = fn<void (*)()>(fns_, LoadIdentity);
    matrixMode(GL_PROJECTION);
    loadIdentity();
    // Orthographic projection in pixels. With bottomUp, y grows upward and texture row 0, the
    // frame's first row, lands at GL's y 0. Otherwise y 0 is the top of the view.
    if (bottomUp) fn<void (*)(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble)>(fns_, Ortho)(0, viewW, 0, viewH, -1, 1);
    else fn<void (*)(GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble)>(fns_, Ortho)(0, viewW, viewH, 0, -1, 1);
    matrixMode(GL_MODELVIEW);
    loadIdentity();

    auto enable = fn<void (*)(GLenum)>(fns_, Enable);
    auto disable = fn<void (*)(GLenum)>(fns_, Disable);
    auto bind = fn<void (*)(GLenum, GLuint)>(fns_, BindTexture);
    auto texParam = fn<void (*)(GLenum, GLenum, GLint)>(fns_, TexParameteri);
    auto store = fn<void (*)(GLenum, GLint)>(fns_, PixelStorei);
    disable(GL_BLEND);
    disable(GL_DEPTH_TEST);
    enable(GL_TEXTURE_2D);
    // The texture name is created on the first draw and kept until release.
    if (!texture_) fn<void (*)(GLsizei, GLuint*)>(fns_, GenTextures)(1, &texture_);
    bind(GL_TEXTURE_2D, texture_);
    // Storage is reallocated with no data only when the size changes, and the filters and wrap are
    // set then. Nearest filtering suits the quad, which maps texels 1:1 to pixels.
    if (texW_ != frame.width || texH_ != frame.height) {
        texParam(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        texParam(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        texParam(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        texParam(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        fn<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>(fns_, TexImage2D)(
            GL_TEXTURE_2D, 0, GL_RGBA8, frame.width, frame.height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        texW_ = frame.width;
        texH_ = frame.height;
    }
    store(GL_UNPACK_ALIGNMENT, 4);
    // Row length in pixels is the byte stride divided by 4 bytes per BGRA pixel. Example: stride
    // 4096 for a 1000-wide frame gives 1024, which skips the padding at each row's end. It is
    // reset to 0 after the upload so later uploads read tightly packed rows.
    store(GL_UNPACK_ROW_LENGTH, frame.stride / 4);
    fn<void (*)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*)>(fns_, TexSubImage2D)(
        GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_BGRA, GL_UNSIGNED_BYTE, frame.data);
    store(GL_UNPACK_ROW_LENGTH, 0);

    auto texCoord = fn<void (*)(GLfloat, GLfloat)>(fns_, TexCoord2f);
    auto vertex = fn<void (*)(GLfloat, GLfloat)>(fns_, Vertex2f);
    const float w = float(frame.width), h = float(frame.height);
    // White, so the texture colours are drawn unmodulated.
    fn<void (*)(GLfloat, GLfloat, GLfloat, GLfloat)>(fns_, Color4f)(1, 1, 1, 1);
    fn<void (*)(GLenum)>(fns_, Begin)(GL_QUADS);
    // The quad covers exactly frame.width x frame.height pixels from the origin: a smaller view
    // clips it, and a larger one stays black around it.
    texCoord(0, 0); vertex(0, 0);
    texCoord(1, 0); vertex(w, 0);
    texCoord(1, 1); vertex(w, h);
    texCoord(0, 1); vertex(0, h);
    fn<void (*)()>(fns_, End)();
    disable(GL_TEXTURE_2D);
}

void GlBlitter::finish() {
    if (loaded_) fn<void (*)()>(fns_, Finish)();
}

void GlBlitter::release() {
    // The fields are reset in every case, so the next draw generates a new texture name.
    if (loaded_ && texture_) fn<void (*)(GLsizei, const GLuint*)>(fns_, DeleteTextures)(1, &texture_);
    texture_ = 0;
    texW_ = texH_ = 0;
}

}  // namespace tvui
