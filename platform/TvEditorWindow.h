#pragma once
// The life cycle every plug-in editor window shares: a thread of its own with a window-layer world
// and one child view of the host's window, the paced frame loop (a frame only when what it shows
// changed, 60 or 30 Hz), following the host window's size, the fit of a fixed logical canvas into
// the view (scaled uniformly, centred), and a clean stop that always joins. Editors add their drawing and input through the event function and the frame
// helpers; the host thread only opens and closes.
#include "platform/TvCanvas.h"
#include "platform/TvFramePacer.h"
#include "platform/TvPresenter.h"
#include "platform/TvWindow.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tvui {

// The logical canvas of an editor and the window class its world registers.
struct EditorCanvasSpec {
    std::string className;
    float width = 0.0f;   // canvas units
    float height = 0.0f;
    float minScale = 0.5f;
    float maxScale = 4.0f;
};

// Scale that fits a width x height canvas into a view of viewWidth x viewHeight pixels, within
// minScale..maxScale. Any thread.
float fitCanvasScale(const EditorCanvasSpec& spec, float viewWidth, float viewHeight);
// One frame's move of the scale towards target (a fifth of the way; snaps when closer than 0.001). Any thread.
float stepCanvasScale(float current, float target);
// Canvas offset (x, y) in canvas units that centres the canvas in the view at scale. Any thread.
void centreCanvas(const EditorCanvasSpec& spec, float viewWidth, float viewHeight, float scale, float offset[2]);

// Pixels of a canvas side at scale, rounded to the nearest and at least 1 (the scale of a drag
// that restarted several times carries float error: 1.4999999 x 920 must still give 1380). Any thread.
int canvasPixels(float scale, float canvasSide);

// The resize grip's drag as plain arithmetic: the scale follows the pointer's x (one canvas width
// of travel per unit of scale) within the limits of its EditorCanvasSpec, and the host hears of the size when it
// moved by more than 5 pixels since it last heard, after which the drag goes on from there.
class GripDrag {
public:
    // One step of the drag: the scale and its pixel size, and whether to tell the host now.
    struct Step {
        float scale = 1.0f;
        int width = 0;
        int height = 0;
        bool tellHost = false;
    };

    // A drag for canvas spec (not running). Any thread.
    explicit GripDrag(const EditorCanvasSpec& spec) : spec_(spec) {}
    // Starts at pointer x px (pixels) at scale. Editor thread.
    void Begin(double px, float scale);
    // The pointer moved to x px: the new scale and size. Editor thread.
    Step Move(double px);
    // Ends the drag at scale: its size, always to be told. Editor thread.
    Step End(float scale);
    // True from Begin to End. Editor thread.
    bool Active() const { return active_; }

private:
    EditorCanvasSpec spec_;
    bool active_ = false;
    float startX_ = 0.0f;
    float startScale_ = 1.0f;
    int lastWidth_ = 0;
    int lastHeight_ = 0;
};

// Makes editor windows opened from now on use one presentation path (nullopt: the one the
// environment names, else the best one). For tests and diagnostics. Any thread.
void forceEditorPresenter(std::optional<PresenterKind> kind);

// Environment variable that testers set to a presenter name ("glx", "osmesa", "ximage") to make
// every editor window of the process use that path; read once, at the first editor window.
inline constexpr const char* kPresenterEnvironmentVariable = "TV_EDITOR_PRESENTER";

class EditorWindow {
public:
    // Every event of the view, after the window's own handling of it. Editor thread.
    using EventFn = std::function<void(View& view, const Event& event)>;
    // Called once per loop turn before a frame may be drawn: the editor takes its snapshot and
    // returns a signal of what a frame would show (equal signals: nothing to draw). Editor thread.
    using SignalFn = std::function<std::uint64_t()>;

    // A window that is not open. Host UI thread.
    explicit EditorWindow(EditorCanvasSpec spec);
    // Closes the window when it is still open. Host UI thread.
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Starts the editor thread on a child of parentWindow (an X11 window id, 0 for a top-level
    // window) and returns at once; nothing happens while it is running. Host UI thread.
    void Open(unsigned long parentWindow, int width, int height, EventFn onEvent, SignalFn signal = {});
    // Stops the editor thread and joins it: the loop comes back within one frame and never waits
    // on the host thread. Safe when the thread never started or has ended. Host UI thread.
    void Close();

    // True from Open until the thread has ended or been told to end. Any thread.
    bool IsRunning() const { return running_.load(); }
    // Canvas units to pixels as last set. Any thread.
    float Scale() const { return scale_.load(std::memory_order_relaxed); }
    // Frames presented since Open. Any thread.
    std::uint64_t FramesDrawn() const { return framesDrawn_.load(); }
    // X window id of the view (0 before it exists). Any thread.
    unsigned long ViewWindow() const { return viewWindow_.load(); }
    // The presentation path in use (nullopt before it is chosen or when none works). Any thread.
    std::optional<PresenterKind> PresentationPath() const;
    // The canvas spec. Any thread.
    const EditorCanvasSpec& Spec() const { return spec_; }

    // The canvas frames are drawn on; null outside realize..unrealize. Editor thread.
    Canvas* canvas() const { return canvas_.get(); }
    // The world (clock, scale factor); null outside the thread. Editor thread.
    World* world() const { return world_.get(); }
    // While set (a resize-grip drag), neither the frame step nor the host window's size moves the
    // scale; the drag sets it with SetScale. Editor thread.
    void SetResizing(bool resizing) { resizing_ = resizing; }
    bool Resizing() const { return resizing_; }
    // Starts a resize-grip drag at pointer x px (view pixels). Editor thread.
    void BeginGripDrag(double px);
    // Follows the grip to pointer x px: sets the scale and the view's size; the step says whether
    // the editor should tell the host of the size now. Editor thread.
    GripDrag::Step GripDragTo(double px);
    // Ends the grip drag: the view takes its final size, which the editor tells the host. Editor thread.
    GripDrag::Step EndGripDrag();
    // Sets the scale directly (resize-grip drag). Editor thread.
    void SetScale(float scale) { scale_.store(scale); }
    // Canvas offset of the current frame, canvas units. Editor thread.
    const float* ViewOffset() const { return viewOffset_; }
    // Maps a pointer position in view pixels to canvas units. Editor thread.
    void ToCanvas(double px, double py, float& x, float& y) const;

    // Starts a frame: takes the view size, moves the scale a step towards the fit (unless
    // resizing), centres the canvas, begins the canvas frame, clears it and translates to the
    // canvas origin. False (and nothing begun) when there is no canvas. Editor thread.
    bool BeginFrame(Color clear);
    // Ends the frame and presents it. Editor thread.
    void EndFrame();
    // Something the signal does not cover changed: the next turn draws. Editor thread.
    void Invalidate() { pacer_.invalidate(); }
    // While an animation runs every turn draws. Editor thread.
    void SetAnimating(bool running) { pacer_.setAnimating(running); }
    // False while the scale of the frame begun last is still moving towards its fit. Editor thread.
    bool ScaleSettled() const { return scaleSettled_; }
    // Pixel size of the frame begun last. Editor thread.
    void FrameSize(float& width, float& height) const { width = frameWidth_; height = frameHeight_; }

private:
    void ThreadBody(unsigned long parent, int width, int height);
    void HandleEvent(View& view, const Event& event);
    void AfterWait();
    void RenderFrame();
    std::uint64_t Signal();

    const EditorCanvasSpec spec_;
    EventFn onEvent_;
    SignalFn signal_;
    std::unique_ptr<World> world_;
    std::unique_ptr<View> view_;
    std::unique_ptr<Canvas> canvas_;
    std::unique_ptr<Presenter> presenter_;
    std::shared_ptr<Waker> waker_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<float> scale_{1.0f};
    bool resizing_ = false;
    GripDrag grip_{spec_};
    float viewOffset_[2] = {0.0f, 0.0f};
    bool scaleSettled_ = true;
    float frameWidth_ = 0.0f;
    float frameHeight_ = 0.0f;
    int followedWidth_ = 0;
    int followedHeight_ = 0;
    FramePacer pacer_;
    bool drawingFrame_ = false;  // an expose comes from the frame loop, not from the X server
    std::atomic<std::uint64_t> framesDrawn_{0};
    std::atomic<unsigned long> viewWindow_{0};
    std::atomic<int> presentation_{-1};
};

} // namespace tvui
