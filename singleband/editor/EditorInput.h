#pragma once
// The single-band editor's input side without a screen: pointer, wheel, key and text events in
// canvas units, hit-tested against the edition's layout table (the one the drawing uses), turned
// into edits through the editor kit's EditSession and into the editor state the frame draws
// (PanelUiState). The window wiring maps pixels to canvas units, hands the resize grip to the
// editor window and calls in here. Everything runs on the editor thread.
#include "editorkit/EditSession.h"
#include "editorkit/KeyForwarding.h"
#include "editorkit/TextFields.h"
#include "singleband/editor/JoxDrawState.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace joxui {

using tvkit::DeleteConfirm;
using tvkit::EditPort;
using tvkit::EditSession;
using tvkit::NumericEntry;
using tvkit::RenameBox;
using tvkit::SaveDialog;

// What typing inserts into the save dialog's name stops at 48 bytes; the proposed name it opens
// with is kept whole up to the preset names' own limit (64 characters).
constexpr std::size_t kSaveNameMaxBytes = 48;

// Seconds within which a second press on the same control is a double-click.
constexpr double kDoubleClickTime = 0.35;
// Normalized change per canvas unit of vertical knob or Stereo Unlink drag.
constexpr float kKnobDragPerUnit = 0.004f;

using tvkit::kDeleteFailedText;
using tvkit::kSaveFailedText;

class EditorInput {
public:
    // Input for an editor whose frame reads ui, editing through port (both outlive it). Editor thread.
    EditorInput(EditPort& port, PanelUiState& ui);

    // Button press at canvas (x, y) with Modifier bits mods at event time `time` (seconds). Editor thread.
    void Press(float x, float y, std::uint32_t mods, double time);
    // Pointer motion. Editor thread.
    void Motion(float x, float y);
    // The pointer left the view: nothing is hovered any more (a drag keeps its control). Editor thread.
    void Leave();
    // Button release. Editor thread.
    void Release(float x, float y);
    // Wheel of dy steps (up positive) at (x, y). Editor thread.
    void Scroll(float x, float y, double dy, double time);
    // Key press: key as the window layer reports it (unshifted character or Key value). Editor thread.
    void KeyPress(std::uint32_t key, std::uint32_t keycode, std::uint32_t mods, std::uint32_t nativeState);
    // Key release. Editor thread.
    void KeyRelease(std::uint32_t keycode, std::uint32_t nativeState);
    // One typed character's UTF-8. Editor thread.
    void Text(const char* utf8);
    // The keyboard focus came to the view. Editor thread.
    void FocusIn();
    // Periodic call from the frame loop (ends wheel bursts). Editor thread.
    void Tick(double now);
    // The instances the last frame drew in the source menu (a press is resolved against them). Editor thread.
    void SetDrawnSources(const std::vector<DrawState::ShmPluginEntry>& entries);
    // Closes every popup and ends a running gesture (editor closing). Editor thread.
    void Reset();

    // Control under the pointer, -1 none. Editor thread.
    int HoverId() const { return hoverId; }
    // Control being dragged, -1 none. Editor thread.
    int ActiveId() const { return activeId; }
    // The edit paths (history, slots, presets). Editor thread.
    EditSession& Session() { return session; }
    // The text pieces. Editor thread.
    const NumericEntry& Entry() const { return entry; }
    const SaveDialog& Save() const { return save; }
    const DeleteConfirm& Delete() const { return del; }
    const RenameBox& Rename() const { return rename; }

private:
    DrawState hitState() const;
    bool anyTextOpen() const { return entry.open || save.open || rename.open; }
    bool doubleClick(int id, double time);
    void pressMain(const DrawState& s, float x, float y, std::uint32_t mods, double time);
    void pressMenu(float x, float y);
    void pressSave(float x, float y);
    void pressDelete(float x, float y);
    void pressRename(float x, float y);
    void pressBrowser(float x, float y);
    void openEntry(int param, int id, int decimals, float x, float y);
    void commitEntry();
    void commitSave();
    void commitDelete();
    void commitRename();
    void selectView(int id);
    void toggleBrowser();
    void closeBrowser();
    void dragTo(float x, float y);
    void setAvgFromX(const DrawState& s, float x);
    void publish();

    EditPort& port;
    PanelUiState& ui;
    EditSession session;
    Edition edition;
    tvkit::KeyForwarder keys;
    NumericEntry entry;
    SaveDialog save{kSaveNameMaxBytes, kSaveNameMaxBytes};
    DeleteConfirm del;
    RenameBox rename;
    std::vector<std::pair<std::string, std::string>> drawnSources;
    int hoverId = -1;
    int activeId = -1;
    bool columnDrag = false;
    float dragStartY = 0.0f;
    float dragStartNorm = 0.0f;
    double lastClickTime = -1.0;
    int lastClickId = -1;
};

} // namespace joxui
