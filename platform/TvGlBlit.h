#pragma once
// Draws a canvas frame as one textured quad through OpenGL entry points that
// belong to one presenter (never module-wide). Internal to the presenters.
#include "platform/TvCanvas.h"

namespace tvui {

class GlBlitter {
public:
    using Loader = void* (*)(void* user, const char* name);
    // Resolves the entry points through loader; false when one is missing. Editor thread, context current.
    bool load(Loader loader, void* user);
    // Draws frame 1:1 at the top-left of a viewW x viewH target; bottomUp puts the top row at GL's y 0. Editor thread.
    void draw(const ImageView& frame, int viewW, int viewH, bool bottomUp);
    // Blocks until the drawing is done (for reading back software buffers). Editor thread.
    void finish();
    // Deletes the texture; call with the context current. Editor thread.
    void release();
    // GL_VERSION of the current context (null when unknown). Editor thread.
    const char* version() const;
    // GL_RENDERER of the current context (null when unknown). Editor thread.
    const char* renderer() const;

private:
    struct Fns;
    void* fns_[32] = {};
    unsigned texture_ = 0;
    int texW_ = 0, texH_ = 0;
    bool loaded_ = false;
};

}  // namespace tvui
