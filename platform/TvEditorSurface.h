#pragma once
// Everything an editor thread needs to show frames in a host window, created and
// torn down in the right order: world, presenter (chosen before the window
// exists), child view, canvas. Lives entirely on the editor thread; only the
// waker passed in is touched by other threads.
//
// Typical editor thread (the host thread's Close clears `running`, calls
// waker->wake() and joins):
//
//     EditorSurface surface;
//     options.parent = hostWindowId; options.waker = waker;  // width/height, moduleFolder...
//     if (!surface.create(options, onEvent)) { running = false; return; }
//     double deadline = World::time();
//     while (running) {
//         const double left = deadline - World::time();
//         if (left > 1e-6) { surface.world().update(std::min(left, 1 / 60.0)); continue; }
//         Canvas& c = surface.beginFrame(uiScale);   // canvas units, uiScale pixels each
//         ... draw ...;
//         surface.endFrame();                         // never waits for the display
//         deadline = World::time() + 1 / 60.0;
//     }
//     surface.destroy();
#include "platform/TvCanvas.h"
#include "platform/TvPresenter.h"
#include "platform/TvWindow.h"

#include <memory>
#include <string>

namespace tvui {

class EditorSurface {
public:
    struct Options {
        std::string className = "TvEditor";
        std::string displayName;      // empty = $DISPLAY
        unsigned long parent = 0;     // host window (0 = top-level window, for tools)
        int width = 0, height = 0;    // initial size in pixels (the parent's size wins when following it)
        bool followParent = true;
        std::shared_ptr<Waker> waker; // shared with the thread that closes the editor
        PresenterOptions presenter;
    };

    EditorSurface() = default;  // Empty until create. Editor thread.
    ~EditorSurface();  // Same as destroy(). Editor thread.
    EditorSurface(const EditorSurface&) = delete;
    EditorSurface& operator=(const EditorSurface&) = delete;

    // Opens the connection, picks the presenter, creates, realizes and shows the view; false on any failure. Editor thread.
    bool create(const Options& options, EventHandler handler);
    // Detaches the presenter, unrealizes the view and closes the connection; safe after the host destroyed its window. Editor thread.
    void destroy();

    // Begins a canvas frame covering the view, ratio pixels per unit. Editor thread.
    Canvas& beginFrame(float ratio);
    // Ends the canvas frame and presents it. Editor thread.
    bool endFrame();

    // The connection (for update and the clock); valid between create and destroy. Editor thread.
    World& world() { return *world_; }
    // The child view; valid between create and destroy. Editor thread.
    View& view() { return *view_; }
    // The canvas every frame draws on; valid between create and destroy. Editor thread.
    Canvas& canvas() { return *canvas_; }
    // The presenter chosen at create; valid between create and destroy. Editor thread.
    Presenter& presenter() { return *presenter_; }

private:
    std::unique_ptr<World> world_;
    std::unique_ptr<Presenter> presenter_;
    std::unique_ptr<View> view_;
    std::unique_ptr<Canvas> canvas_;
};

}  // namespace tvui
