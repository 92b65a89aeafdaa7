#include "platform/TvEditorWindow.h"

#include "framework/OwnThreadSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tvui {

int canvasPixels(float scale, float canvasSide)
{
    return std::max(1, static_cast<int>(std::lround(scale * canvasSide)));
}

void GripDrag::Begin(double px, float scale)
{
    active_ = true;
    startX_ = static_cast<float>(px);
    startScale_ = scale;
    lastWidth_ = canvasPixels(scale, spec_.width);
    lastHeight_ = canvasPixels(scale, spec_.height);
}

GripDrag::Step GripDrag::Move(double px)
{
    Step step;
    step.scale = std::clamp((static_cast<float>(px) - startX_) / spec_.width + startScale_, spec_.minScale,
                            spec_.maxScale);
    step.width = canvasPixels(step.scale, spec_.width);
    step.height = canvasPixels(step.scale, spec_.height);
    if (std::abs(step.width - lastWidth_) > 5 || std::abs(step.height - lastHeight_) > 5) {
        step.tellHost = true;
        lastWidth_ = step.width;
        lastHeight_ = step.height;
        // The drag goes on from here at the new size.
        startX_ = static_cast<float>(px);
        startScale_ = step.scale;
    }
    return step;
}

GripDrag::Step GripDrag::End(float scale)
{
    active_ = false;
    Step step;
    step.scale = scale;
    step.width = canvasPixels(scale, spec_.width);
    step.height = canvasPixels(scale, spec_.height);
    step.tellHost = true;
    return step;
}

void EditorWindow::BeginGripDrag(double px)
{
    resizing_ = true;
    grip_.Begin(px, Scale());
}

GripDrag::Step EditorWindow::GripDragTo(double px)
{
    const GripDrag::Step step = grip_.Move(px);
    SetScale(step.scale);
    if (view_)
        view_->setSize(step.width, step.height);
    return step;
}

GripDrag::Step EditorWindow::EndGripDrag()
{
    resizing_ = false;
    const GripDrag::Step step = grip_.End(Scale());
    if (view_)
        view_->setSize(step.width, step.height);
    return step;
}

namespace {
// Presentation path forced for windows opened later; -1 = the environment's, else the best one.
std::atomic<int> gForcedPresenter{-1};

// The path the environment names, read once; nullopt when unset, unknown or headless.
std::optional<PresenterKind> EnvironmentPresenter()
{
    static const std::optional<PresenterKind> kind = []() -> std::optional<PresenterKind> {
        const auto named = presenterKindFromName(std::getenv(kPresenterEnvironmentVariable));
        if (named == PresenterKind::Headless)
            return std::nullopt;
        return named;
    }();
    return kind;
}
}

float fitCanvasScale(const EditorCanvasSpec& spec, float viewWidth, float viewHeight)
{
    return std::clamp(std::min(viewHeight / spec.height, viewWidth / spec.width), spec.minScale, spec.maxScale);
}

float stepCanvasScale(float current, float target)
{
    const float next = current + 0.2f * (target - current);
    return std::fabs(target - next) < 0.001f ? target : next;
}

void centreCanvas(const EditorCanvasSpec& spec, float viewWidth, float viewHeight, float scale, float offset[2])
{
    offset[0] = (viewWidth / scale - spec.width) / 2.0f;
    offset[1] = (viewHeight / scale - spec.height) / 2.0f;
}

void forceEditorPresenter(std::optional<PresenterKind> kind)
{
    gForcedPresenter.store(kind ? static_cast<int>(*kind) : -1);
}

EditorWindow::EditorWindow(EditorCanvasSpec spec) : spec_(std::move(spec)) {}

EditorWindow::~EditorWindow()
{
    Close();
}

std::optional<PresenterKind> EditorWindow::PresentationPath() const
{
    const int kind = presentation_.load();
    if (kind < 0)
        return std::nullopt;
    return static_cast<PresenterKind>(kind);
}

void EditorWindow::Open(unsigned long parent, int width, int height, EventFn onEvent, SignalFn signal)
{
    if (running_.load() || thread_.joinable())
        return;
    onEvent_ = std::move(onEvent);
    signal_ = std::move(signal);
    waker_ = Waker::create();
    running_.store(true);
    try {
        thread_ = iplug::OwnThreadSignals::start([this, parent, width, height] { ThreadBody(parent, width, height); });
    } catch (...) {
        running_.store(false);
        throw;
    }
}

void EditorWindow::Close()
{
    // The loop comes back within one frame and never waits on this thread, so a wake and a join
    // always finish.
    running_.store(false);
    if (waker_)
        waker_->wake();
    if (thread_.joinable())
        thread_.join();
    resizing_ = false;
}

void EditorWindow::ThreadBody(unsigned long parent, int width, int height)
{
    world_ = World::create(spec_.className.c_str(), nullptr, waker_);
    if (!world_) {
        running_.store(false);
        return;
    }

    // The presentation path is decided before the window exists (its visual depends on it).
    PresenterOptions options;
    const int forced = gForcedPresenter.load();
    options.force = forced >= 0 ? std::optional<PresenterKind>(static_cast<PresenterKind>(forced)) : EnvironmentPresenter();
    presenter_ = createPresenter(world_.get(), options);

    view_ = std::make_unique<View>(*world_);
    view_->setEventHandler([this](View& v, const Event& event) { HandleEvent(v, event); });
    view_->setParent(parent);
    view_->setSizeHint(SizeHint::Default, width, height);
    if (presenter_)
        presenter_->configureView(*view_);
    if (!view_->realize()) {
        presenter_.reset();
        view_.reset();
        world_.reset();
        running_.store(false);
        return;
    }
    if (presenter_ && !presenter_->attach(*view_))
        presenter_.reset();
    presentation_.store(presenter_ ? static_cast<int>(presenter_->kind()) : -1);
    view_->show();
    viewWindow_.store(view_->nativeWindow());
    view_->size(followedWidth_, followedHeight_);

    // Events are handled as they arrive; frames are drawn on the pacer's turns when what they show
    // changed. Every turn reads the queued events before it may draw: when the turn is due already
    // (a frame cost more than the interval) the events are taken without waiting, so a slow frame
    // makes the next frame later, never the input.
    pacer_ = FramePacer{};
    while (running_.load()) {
        const double left = pacer_.untilNextTurn(World::time());
        if (world_->update(left > 1e-6 ? left : 0.0) > 0)
            pacer_.inputArrived(World::time());
        AfterWait();
        const double now = World::time();
        if (!running_.load() || pacer_.untilNextTurn(now) > 1e-6)
            continue;
        if (pacer_.turn(now, Signal())) {
            RenderFrame();
            pacer_.frameDrawn(World::time() - now);
        }
    }

    view_->releaseFocus();  // back to the window that had it, when the view holds it
    world_->update(0.0);  // whatever is still queued
    // Releases the presenter's hold on the window, then unrealizes (the unrealize event frees the
    // canvas); both are safe when the host has already destroyed the window.
    if (presenter_)
        presenter_->detach();
    view_->unrealize();
    presenter_.reset();
    view_.reset();
    world_.reset();
    running_.store(false);
}

std::uint64_t EditorWindow::Signal()
{
    StateHasher h;
    int width = 0, height = 0;
    view_->size(width, height);
    h.add(width).add(height).add(scale_.load()).add(resizing_).add(canvas_ != nullptr);
    if (signal_)
        h.add(signal_());
    return h.value();
}

void EditorWindow::RenderFrame()
{
    int w = 0, h = 0;
    view_->size(w, h);
    Event expose;
    expose.type = EventType::expose;
    expose.width = w;
    expose.height = h;
    drawingFrame_ = true;
    view_->dispatch(expose);
    drawingFrame_ = false;
}

void EditorWindow::AfterWait()
{
    // The view follows the host window's size; a size it took from there sets the fitting scale at
    // once instead of approaching it frame by frame. A grip drag owns the scale meanwhile.
    if (resizing_ || !view_)
        return;
    int width = 0, height = 0;
    view_->size(width, height);
    if (width > 0 && height > 0 && (width != followedWidth_ || height != followedHeight_)) {
        followedWidth_ = width;
        followedHeight_ = height;
        scale_.store(fitCanvasScale(spec_, static_cast<float>(width), static_cast<float>(height)));
    }
}

void EditorWindow::HandleEvent(View& v, const Event& event)
{
    switch (event.type) {
    case EventType::realize:
        canvas_ = createCairoCanvas();
        break;
    case EventType::configure:
        if (event.width != 0 && !resizing_)
            scale_.store(std::clamp(static_cast<float>(event.width) / spec_.width, spec_.minScale, spec_.maxScale));
        pacer_.resized();
        break;
    case EventType::expose:
        if (!drawingFrame_) {
            pacer_.invalidate();  // the server's expose: drawn on the next turn
            return;
        }
        break;
    case EventType::close:
        running_.store(false);
        break;
    case EventType::buttonPress:
        // A press anywhere in the editor takes the keyboard focus, so its shortcuts work after any
        // click; keys it does not use still go on to the host.
        v.grabFocus();
        break;
    default:
        break;
    }
    if (onEvent_)
        onEvent_(v, event);
    if (event.type == EventType::unrealize)
        canvas_.reset();
}

void EditorWindow::ToCanvas(double px, double py, float& x, float& y) const
{
    const float scale = scale_.load();
    x = static_cast<float>(px) / scale - viewOffset_[0];
    y = static_cast<float>(py) / scale - viewOffset_[1];
}

bool EditorWindow::BeginFrame(Color clear)
{
    if (!canvas_ || !view_ || !running_.load())
        return false;
    int w = 0, h = 0;
    view_->size(w, h);
    float width = static_cast<float>(w);
    float height = static_cast<float>(h);
    if (w == 0 || h == 0) {
        const float factor = static_cast<float>(world_->scaleFactor());
        if (w == 0)
            width = spec_.width * factor;
        if (h == 0)
            height = spec_.height * factor;
    }
    float scale = scale_.load();
    scaleSettled_ = true;
    if (!resizing_) {
        const float target = fitCanvasScale(spec_, width, height);
        scale = stepCanvasScale(scale, target);
        scale_.store(scale);
        scaleSettled_ = scale == target;
    }
    centreCanvas(spec_, width, height, scale, viewOffset_);
    // Whole device pixels, so that layers blit as copies.
    for (float& o : viewOffset_)
        o = std::round(o * scale) / scale;
    frameWidth_ = width;
    frameHeight_ = height;
    canvas_->beginFrame(width / scale, height / scale, scale);
    canvas_->clear(clear);
    canvas_->translate(viewOffset_[0], viewOffset_[1]);
    return true;
}

void EditorWindow::EndFrame()
{
    canvas_->endFrame();
    if (presenter_)
        presenter_->present(canvas_->frame());
    framesDrawn_.fetch_add(1);
}

} // namespace tvui
