/*
 * Builds, and tears down, the connection, presenter, child view and canvas an editor thread draws
 * on, then draws frames at a given pixel ratio. create builds them in that order and calls destroy
 * on any failure; destroy detaches and unrealizes before freeing, so a repeated create starts
 * clean.
 */
#include "platform/TvEditorSurface.h"

namespace tvui {

EditorSurface::~EditorSurface() { destroy(); }

bool EditorSurface::create(const Options& options, EventHandler handler) {
    destroy();
    world_ = World::create(options.className.c_str(), options.displayName.empty() ? nullptr : options.displayName.c_str(),
                           options.waker);
    if (!world_) return false;
    presenter_ = createPresenter(world_.get(), options.presenter);
    if (!presenter_) { destroy(); return false; }
    view_ = std::make_unique<View>(*world_);
    view_->setParent(options.parent);
    view_->setFollowParent(options.followParent);
    if (options.width > 0 && options.height > 0) view_->setSizeHint(SizeHint::Default, options.width, options.height);
    view_->setEventHandler(std::move(handler));
    // The presenter configures the view before realize, because it is chosen before the window
    // exists.
    presenter_->configureView(*view_);
    if (!view_->realize() || !presenter_->attach(*view_)) { destroy(); return false; }
    view_->show();
    canvas_ = createCairoCanvas();
    return true;
}

void EditorSurface::destroy() {
    if (presenter_) presenter_->detach();
    if (view_) view_->unrealize();
    // The world goes last, since the view and presenter were made from it.
    view_.reset();
    presenter_.reset();
    canvas_.reset();
    world_.reset();
}

Canvas& EditorSurface::beginFrame(float ratio) {
    int w = 0, h = 0;
    view_->size(w, h);
    // A zero, negative or NaN ratio counts as 1; a 400x300 view at ratio 2 gives a 200x150-unit
    // frame.
    if (!(ratio > 0.0f)) ratio = 1.0f;
    canvas_->beginFrame(float(w) / ratio, float(h) / ratio, ratio);
    return *canvas_;
}

bool EditorSurface::endFrame() {
    canvas_->endFrame();
    return presenter_->present(canvas_->frame());
}

}  // namespace tvui
