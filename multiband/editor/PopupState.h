#pragma once
// The multiband editor's popups as plain data: which of the preset browser, the save dialog and
// the delete confirmation is open (at most one), the browser's rows, scroll and hover, the save
// name with its caret and failure message, the preset to delete, the instance-name entry and the
// zoomed band's sidechain source menu.
// Input fills it, the draw state copies it; nothing here draws or acts. Editor thread.
#include "multiband/editor/ZavDrawState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zavui {

// Longest save name and instance name, in characters (a save name's bytes: four per character).
constexpr int kSaveNameMaxChars = 64;
constexpr int kSaveNameMaxBytes = 4 * kSaveNameMaxChars;
constexpr int kInstanceNameMaxChars = 60;

struct PopupState {
    PopupKind open = PopupKind::None;  // the browser, the save dialog or the delete confirmation

    // Preset browser.
    std::vector<tvkit::BrowserRow> browserRows;
    float browserScroll = 0.0f;  // canvas units, 0 .. the rows' overflow
    int browserHover = -1;       // index in browserRows of the hovered preset row, -1 none

    // Save dialog.
    std::string saveName;     // UTF-8, at most kSaveNameMaxChars characters
    int saveCaret = 0;        // in characters, 0 .. length
    int saveHover = -1;       // 0 OK, 1 Cancel, -1 none
    std::string saveMessage;  // short failure text kept in the open dialog, empty when none

    // Delete confirmation.
    int deletePresetIndex = -1;
    std::string deletePresetName;
    int deleteHover = -1;  // 0 Delete, 1 Cancel, -1 none
    std::string deleteMessage;

    // Instance-name entry (edition with sharing), independent of the three above.
    bool instanceEditOpen = false;
    std::string instanceEdit;  // UTF-8, at most kInstanceNameMaxChars characters
    int instanceCaret = 0;     // in characters

    // Sidechain source menu of the zoomed view (edition with sharing), independent of the others.
    bool sourceMenuOpen = false;
    int sourceMenuBand = -1;
    int sourceMenuHover = -1;  // menu row under the pointer, -1 none
    float sourceMenuX = 0.0f;  // where it was opened (placeSourceMenu moves it onto the canvas)
    float sourceMenuY = 0.0f;
};

// A name fit for a text field: ill-formed UTF-8 repaired, control characters dropped, cut at a
// character boundary to at most maxChars characters. Any thread.
std::string cleanName(const std::string& raw, int maxChars);
// The name the save dialog proposes: the current preset's own name for a user preset, else that
// name (or "Init" with no valid current preset) with " (Copy)" after it, the name shortened so that
// " (Copy)" stays whole within 64 characters (the kit's ProposedSaveName, here with no user preset
// holding a copy's name; the editor's dialog numbers the copy past those that do). Any thread.
std::string proposedSaveName(const std::string& currentName, bool currentValid, bool currentIsFactory);
// Sets ds's popup fields from the editor's popups: which is open and, for the open ones only,
// rows (pointed at, not copied), scroll (clamped to the rows), hover, texts, carets (the save
// caret's blink phase from timeSec), messages and the source menu. Any thread.
void fillPopupFields(ZavDrawState& ds, const PopupState& popups, double timeSec);
// A signal of what the open popups show at ratio pixels per unit (part of the frame's signal). Any thread.
std::uint64_t popupSignal(const ZavDrawState& ds, float ratio);

} // namespace zavui
