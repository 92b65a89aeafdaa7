#pragma once
// The multiband editor window: the shared editor-window life cycle (thread, frame loop, host
// window following, canvas fit) on a 1050 x 640 canvas, with the frame step that snapshots the
// plug-in and draws the overview or the zoomed view's header, the particles and the resize grip.
// ZavJoxUI and ZavJoxQelUI are the two editions' forms of this class.
#include "multiband/editor/FrameStep.h"
#include "multiband/editor/OverviewRenderer.h"
#include "multiband/editor/PopupState.h"
#include "multiband/editor/ZavDrawState.h"
#include "platform/TvEditorWindow.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zavcore {
class ZavJoxPlugin;
class ZavJoxQelPlugin;
}

namespace tvkit {
class EditPort;
}

namespace zavui {

class MultiBandInput;
template <class Plugin>
class MultiBandEditPort;

class MultiBandEditor {
public:
    // An editor that is not running; className is the window class its world registers. Host UI thread.
    explicit MultiBandEditor(const char* className);
    // Clears the plug-in; Close must have been called. Host UI thread.
    virtual ~MultiBandEditor();
    MultiBandEditor(const MultiBandEditor&) = delete;
    MultiBandEditor& operator=(const MultiBandEditor&) = delete;

    // Starts the editor thread on a child of parentWindow (an X11 window id) and returns at once;
    // nothing happens while the editor is running. Host UI thread.
    void Open(void* parentWindow, int width, int height, zavcore::ZavJoxPlugin* plugin);
    // Stops the editor thread and waits for it; safe when it never started or has ended. Host UI thread.
    void Close();
    // Handles one window event (realize, unrealize, configure, expose, input). Editor thread.
    int HandleEvent(tvui::View& view, const tvui::Event& event);

    // True from Open until the thread has ended or been told to end. Any thread.
    bool IsRunning() const { return window.IsRunning(); }
    // Canvas units to pixels as last set. Any thread.
    float Scale() const { return window.Scale(); }
    // Frames drawn since Open. Any thread.
    std::uint64_t FramesDrawn() const { return window.FramesDrawn(); }
    // X window id of the editor's view (0 before it exists). Any thread.
    unsigned long ViewWindow() const { return window.ViewWindow(); }
    // The presentation path in use. Any thread.
    std::optional<tvui::PresenterKind> PresentationPath() const { return window.PresentationPath(); }
    // Last pointer position in canvas units. Any thread.
    void LastPointer(float& x, float& y) const;
    // Switches the "TOO MUCH !" effects as its button does (taken at the next frame). Any thread.
    void SetTooMuch(bool on) { tooMuchRequest.store(on ? 1 : 0); }
    // The input side (null before Open). Editor thread, or any thread while the editor is not running.
    MultiBandInput* Input() { return input.get(); }

private:
    void OnRealize();
    void OnUnrealize();
    void OnConfigure(int width, int height);
    void OnExpose();
    std::uint64_t PrepareFrame();
    void StartInput();
    void AttachInputView(tvui::View* v);
    void OnPointer(const tvui::Event& event);

    tvui::EditorWindow window;
    zavcore::ZavJoxPlugin* plugin = nullptr;
    int fontId = -1;
    int logoImage = -1;
    EditorViewState viewState;
    PopupState popups;  // the popups' state; input drives it
    float smoothedMeters[11] = {};
    Particles particles;
    ZavDrawState frameState;  // the snapshot of this turn, drawn by the expose that follows
    OverviewRenderer renderer;
    std::atomic<int> tooMuchRequest{-1};  // -1 none, else the state asked for from outside
    std::unique_ptr<MultiBandEditPort<zavcore::ZavJoxPlugin>> plainPort;     // the edition without sharing
    std::unique_ptr<MultiBandEditPort<zavcore::ZavJoxQelPlugin>> sharingPort;  // the edition with sharing
    std::unique_ptr<MultiBandInput> input;  // the input side, on whichever port the edition has
    std::atomic<float> pointerX{0.0f};
    std::atomic<float> pointerY{0.0f};
};

} // namespace zavui

// The editor of the multiband edition without sharing.
class ZavJoxUI final : public zavui::MultiBandEditor {
public:
    ZavJoxUI() : MultiBandEditor("ZavJoxUI") {}
};

// The editor of the multiband edition with sharing.
class ZavJoxQelUI final : public zavui::MultiBandEditor {
public:
    ZavJoxQelUI() : MultiBandEditor("ZavJoxQelUI") {}
};
