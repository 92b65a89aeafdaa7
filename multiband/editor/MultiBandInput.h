#pragma once
// The multiband editor's input side without a screen: pointer, wheel, key and text events in
// canvas units, hit-tested against the edition's control tables (the ones the drawing reads, so
// what is not drawn is not hit), turned into edits through the editor kit's EditSession and into
// the editor state the frame draws. The popups get every event first (they are modal); the window
// wiring maps pixels to canvas units, hands the resize grip to the editor window and calls in here.
// Everything runs on the editor thread.
#include "editorkit/EditSession.h"
#include "editorkit/KeyForwarding.h"
#include "multiband/editor/BandOps.h"
#include "multiband/editor/PopupInput.h"
#include "multiband/editor/ZavDrawState.h"

#include <cstdint>
#include <string>

namespace zavcore {
class ZavJoxPlugin;
}

namespace zavui {

// Normalized change of the Output trim per canvas unit of vertical drag (200 units cover the range).
constexpr float kOutputDragPerUnit = 1.0f / 200.0f;
// Normalized change of a colour knob per canvas unit of vertical drag (250 units cover the range).
constexpr float kZoomKnobDragPerUnit = 0.004f;

class MultiBandInput {
public:
    // Input for plugin, editing through port (the plug-in's port or a test's), whose popups the frame
    // draws from popups (all outlive it). Editor thread.
    MultiBandInput(zavcore::ZavJoxPlugin& plugin, tvkit::EditPort& port, PopupState& popups);

    // Press of button (0 primary, 1 secondary, others) at canvas (x, y) at time (seconds). Editor thread.
    void Press(float x, float y, int button, std::uint32_t mods, double time);
    // Pointer motion: a running drag follows it, else the hover ids. Editor thread.
    void Motion(float x, float y);
    // Release of button (numbered as Press): ends the drag that button started (one host gesture,
    // one undo step); any other release does nothing. Editor thread.
    void Release(float x, float y, int button);
    // Wheel of dy steps (up positive) at (x, y): scrolls the open preset browser. Editor thread.
    void Scroll(float x, float y, double dy, double time);
    // Key press: key as the window layer reports it (unshifted character or Key value). Editor thread.
    void KeyPress(std::uint32_t key, std::uint32_t keycode, std::uint32_t mods, std::uint32_t nativeState);
    // Key release (forwarded only when its press was). Editor thread.
    void KeyRelease(std::uint32_t keycode, std::uint32_t nativeState);
    // One typed character's UTF-8 from the window layer. Editor thread.
    void Text(const char* utf8);
    // The pointer left the view: nothing is hovered (a drag keeps its control). Editor thread.
    void Leave();
    // Every frame turn: ends wheel bursts, and leaves a zoomed view whose band went away. Editor thread.
    void Tick(double now);
    // Ends a running gesture, closes every popup and the zoomed view (editor closing). Editor thread.
    void Reset();

    // The editor state the frame draws (hover and drag ids, zoomed band, slot, history, effects,
    // status line). Editor thread.
    void FillView(EditorViewState& view) const;

    // Overview control under the pointer, -1 none. Editor thread.
    int HoverId() const { return hoverId; }
    // Zoomed-view control under the pointer, -1 none. Editor thread.
    int ZoomHoverId() const { return zoomHoverId; }
    // Band strip button under the pointer (10 x band + k), -1 none. Editor thread.
    int HoverBandButton() const { return hoverBandButton; }
    // Crossover under the pointer, -1 none. Editor thread.
    int HoverCrossover() const { return hoverCrossover; }
    // The zoomed band, -1 for the overview. Editor thread.
    int ZoomBand() const { return zoomBand; }
    // "TOO MUCH !" effects on. Editor thread.
    bool TooMuchOn() const { return tooMuchOn; }
    // Switches the "TOO MUCH !" effects as its button does. Editor thread.
    void SetTooMuch(bool on) { tooMuchOn = on; }
    // The status line's message, empty for none. Editor thread.
    const std::string& StatusText() const { return statusText; }
    // The edit paths (history, slots, presets). Editor thread.
    tvkit::EditSession& Session() { return session; }
    // The popups' input side. Editor thread.
    PopupInput& Popups() { return popupInput; }

private:
    enum class Drag { None, Crossover, Output, Column, HpFreq, Knob };

    void press(float x, float y, int button, std::uint32_t mods, double time);
    ZavDrawState hitState() const;
    ParamValues values() const;
    bool zoomed() const;
    int bandParam(int offset) const;
    void toggle(int index);
    void sendEdits(const ParamEdits& edits);
    void pressOverview(const ZavDrawState& ds, float x, float y, double time, bool topBar);
    void pressZoom(const ZavDrawState& ds, float x, float y, double time);
    void addBand(float x, float y);
    void stepHistory(bool redo);
    void openZoom(int band);
    void leaveZoom(double now);
    void startDrag(Drag kind, int id, float y, double startNorm);
    void endDrag();
    void dragTo(float x, float y);
    void hover(float x, float y);

    zavcore::ZavJoxPlugin& plugin;
    tvkit::EditPort& port;
    tvkit::EditSession session;
    PopupState& popupState;
    PopupInput popupInput;
    tvkit::KeyForwarder keys;
    DoubleClickTracker clicks;
    BackBypassGuard backGuard;

    int hoverId = -1;
    int zoomHoverId = -1;
    int hoverBandButton = -1;
    int hoverCrossover = -1;
    int zoomBand = -1;
    bool tooMuchOn = false;
    std::string statusText;
    double lastTime = 0.0;

    Drag drag = Drag::None;
    int dragId = -1;  // crossover index or zoomed-view control id
    int dragButton = -1;  // the button whose press started the drag
    int pressButton = 0;  // the button of the press being handled
    float dragStartY = 0.0f;
    double dragStartNorm = 0.0;
};

} // namespace zavui
