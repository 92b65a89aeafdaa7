#pragma once
// The single-band editor window: the shared editor-window life cycle (its own thread, window-layer
// world and child view of the host's window, paced frame loop) drawing a 920 x 580 canvas scaled to
// the view and centred in it, and the event callback. JoxUI and JoxQelUI are the two editions'
// forms of this class.
#include "framework/IPlugVST3.h"
#include "platform/TvCanvas.h"
#include "platform/TvEditorWindow.h"
#include "platform/TvPresenter.h"
#include "platform/TvWindow.h"
#include "singleband/editor/JoxDrawState.h"
#include "singleband/editor/JoxPanel.h"
#include "singleband/editor/EditorInput.h"
#include "singleband/editor/PluginEditPort.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace joxui {

constexpr float kCanvasWidth = 920.0f;
constexpr float kCanvasHeight = 580.0f;
constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 4.0f;

// Scale that fits the canvas into a view of width x height pixels, within 0.5..4. Any thread.
float FitScale(float width, float height);
// One frame's move of the scale towards target (a fifth of the way; snaps when closer than 0.001). Any thread.
float StepScale(float current, float target);
// Canvas offset (x, y) in canvas units that centres the canvas in a width x height view at scale. Any thread.
void CentreOffset(float width, float height, float scale, float offset[2]);
// True when a view size reported by the window may be stored as the plug-in's editor size. Any thread.
bool StoresEditorSize(int width, int height, bool resizing, iplug::EHost host);
// The size an editor opens with: the stored size, or 920 x 580 when either side is not positive. Any thread.
void InitialEditorSize(int& width, int& height);

// Makes editors that open from now on use one presentation path (nullopt: the best one available).
// For tests and diagnostics. Any thread.
void ForcePresenter(std::optional<tvui::PresenterKind> kind);

// Editor state of the edition without sharing beyond the common members (PanelUiState).
struct NoSharingUiState {};
// Editor state of the sharing edition beyond the common members (PanelUiState holds the source
// menu and the rename box, which the frame draws).
struct SharingUiState {};

// Derived is the edition's class (it provides the static EventCallback), Plugin its plug-in class.
template <class Derived, class Plugin, class EditionState>
class SingleBandEditor {
public:
    // An editor that is not running. Host UI thread.
    SingleBandEditor();
    // Clears the plug-in; Close must have been called. Host UI thread.
    ~SingleBandEditor();
    SingleBandEditor(const SingleBandEditor&) = delete;
    SingleBandEditor& operator=(const SingleBandEditor&) = delete;

    // Starts the editor thread on a child of parentWindow (an X11 window id) and returns at once;
    // nothing happens while the editor is running. Host UI thread.
    void Open(void* parentWindow, int width, int height, Plugin* plugin);
    // Stops the editor thread and waits for it; safe when it never started or has ended. Host UI thread.
    void Close();
    // Handles one window event (realize, unrealize, configure, expose, close, focus, input). Editor thread.
    int HandleEvent(tvui::View& view, const tvui::Event& event);

    // True from Open until the thread has ended or been told to end. Any thread.
    bool IsRunning() const { return window.IsRunning(); }
    // Canvas units to pixels as last set. Any thread.
    float Scale() const { return window.Scale(); }
    // Frames drawn since Open. Any thread.
    std::uint64_t FramesDrawn() const { return window.FramesDrawn(); }
    // X window id of the editor's view (0 before it exists). Any thread.
    unsigned long ViewWindow() const { return window.ViewWindow(); }
    // The presentation path in use (nullopt before it is chosen or when none works). Any thread.
    std::optional<tvui::PresenterKind> PresentationPath() const { return window.PresentationPath(); }
    // Last pointer position in canvas units as the event callback mapped it. Any thread.
    void LastPointer(float& x, float& y) const;

private:
    // Signal of everything a frame shows; a frame is drawn only when it changes. Editor thread.
    std::uint64_t DrawStateSignal();
    void OnRealize(tvui::View& v);
    void OnUnrealize();
    void OnConfigure(int width, int height);
    void OnExpose();
    void OnFocusIn();
    void OnPointer(const tvui::Event& event);
    void OnKey(tvui::View& view, const tvui::Event& event);
    // Input side (SingleBandEditorInput.cpp).
    void StartInput();
    void AttachInputView(tvui::View* v);
    void StopInput();
    void PublishIds();
    void OnText(const tvui::Event& event);
    void OnPointerOut();
    void GripPress(const tvui::Event& event);
    void GripMotion(const tvui::Event& event);
    void GripRelease();
    void InputAfterBuild(const DrawState& state, double now);
    void PollMeters();
    void DrawPanel();

    tvui::EditorWindow window;
    tvui::Canvas* vg = nullptr;   // the window's canvas between realize and unrealize
    int fontId = -1;
    Plugin* plugin = nullptr;
    float pendingMeters[5] = {};  // input L/R, output L/R, gain reduction (dB), polled every frame
    std::mutex idLock;            // guards hoverId and activeId
    int hoverId = -1;
    int activeId = -1;
    int logoImage = -1;
    PanelUiState ui;        // switches, popups, smoothed meters and particles the frame reads
    PanelCache panelCache;  // canvas resources of the panel kept between frames
    EditionState edition;
    std::unique_ptr<PluginEditPort<Plugin>> editPort;  // the input side's way to the plug-in and the view
    std::unique_ptr<EditorInput> input;                // pointer, wheel, key and text handling (with a plug-in)
    tvui::View* view = nullptr;                        // the window's view between realize and unrealize
    std::atomic<float> pointerX{0.0f};
    std::atomic<float> pointerY{0.0f};
};

} // namespace joxui
