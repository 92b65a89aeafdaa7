#pragma once
// The per-frame picture of the world that the multiband editor draws and hit-tests from: the
// plug-in's parameters, meters, analyser output, preset list and bus state, plus the editor's own
// interaction state. Built fresh on the editor thread, read by const reference, then discarded.
#include "editorkit/PresetBrowser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zavui {

// Which of the three modal popups over the overview is open (at most one at a time).
enum class PopupKind : std::uint8_t { None, Browser, SaveDialog, DeleteConfirm };

struct ZavDrawState {
    // Another instance on the bus with its display name.
    struct ShmPluginEntry {
        std::string id;
        std::string displayName;
    };

    bool sharing = true;  // the edition has the sharing bus (its controls are drawn)
    int numBands = 1;
    float crossoverHz[5] = {80, 250, 1000, 4000, 10000};
    int bandType[6] = {1, 1, 1, 1, 1, 1};
    bool bandMute[6] = {};
    bool bandSolo[6] = {};
    bool bandBypass[6] = {};
    bool bandCompOn[6] = {true, true, true, true, true, true};
    int bandScMode[6] = {};
    float bandGrDb[6] = {};
    float bandThresholdDb[6] = {-20, -20, -20, -20, -20, -20};
    float bandHpFreqHz[6] = {20, 20, 20, 20, 20, 20};
    bool bandHpOn[6] = {};
    float bandSaturation[6] = {};
    float bandHarmonics[6] = {};
    float bandCharacter[6] = {50, 50, 50, 50, 50, 50};
    bool bandAutoMakeup[6] = {};
    bool bandMasterMode[6] = {};
    bool bandMidSide[6] = {};
    bool globalAutoMakeup = false;
    bool globalMasterMode = false;
    bool globalMidSide = false;
    float outputDb = 0.0f;
    float outputNorm = 0.5f;
    float zoomKnobValue[9] = {};
    bool wetDryLink = false;
    float hwRangeLo[9] = {};
    float hwRangeHi[9] = {};
    bool hwRangeFixed[9] = {};
    bool hwRangeShown[9] = {};
    bool bypassAll = false;
    float inPeak[2] = {};
    float outPeak[2] = {};
    float maxGrDb = 0.0f;
    const float* specIn = nullptr;    // analyser display arrays (editor thread only)
    const float* specOut = nullptr;
    const float* specDiff = nullptr;
    int specBins = 0;
    float specTopHz = 20000.0f;       // upper edge of the display bins
    int hoverBandButton = -1;
    int dragCrossover = -1;
    int zoomBand = -1;
    int zoomHoverId = -1;
    int zoomDragId = -1;
    std::string presetName = "Init";
    std::string presetCategory;
    bool presetModified = false;
    bool presetIsFactory = true;
    int presetIndex = 0;
    int presetCount = 0;
    PopupKind popup = PopupKind::None;  // browserOpen, saveDialogOpen and deleteConfirmOpen follow it
    bool browserOpen = false;
    float browserScroll = 0.0f;
    int browserHover = -1;  // row index of the hovered preset row
    const std::vector<tvkit::BrowserRow>* browserRows = nullptr;  // the editor's rows (pointed at, not copied)
    int popupCount = 0;                                            // number of browserRows
    bool saveDialogOpen = false;
    int saveDialogHover = -1;
    std::string saveName;     // the typed name (save dialog open only)
    int saveCaret = 0;        // caret in characters
    bool saveCaretOn = false;  // the save caret's blink phase: shown
    std::string saveMessage;  // failure text, empty when none
    bool deleteConfirmOpen = false;
    int deleteConfirmHover = -1;
    std::string deletePresetName;  // the preset the confirmation names
    std::string deleteMessage;     // failure text, empty when none
    bool instanceEditOpen = false;
    std::string instanceEdit;  // the typed instance name
    int instanceCaret = 0;     // caret in characters
    int abSlot = 0;
    bool canUndo = false;
    bool canRedo = false;
    int hoverId = -1;
    bool tooMuchOn = false;
    std::string statusText;  // editor: a message for the status line (an action refused), empty for none
    double timeSec = 0.0;
    bool analyserOn = true;
    int hoverCrossover = -1;
    int shmStatus = 0;
    bool sendOn = false;
    bool latencyCompOn = false;
    std::string instanceName;
    std::string bandShmSource[6];
    std::vector<ShmPluginEntry> connectedPlugins;
    bool scDropdownOpen = false;    // popups: the zoomed band's sidechain source menu is open
    int scDropdownBand = -1;        // popups: band of the source menu
    int scDropdownHover = -1;       // popups: menu row under the pointer
    float scDropdownX = 0.0f;       // popups: where the menu was opened
    float scDropdownY = 0.0f;
};

struct PopupState;

// The editor's own state that goes into a draw state.
struct EditorViewState {
    int hoverBandButton = -1;
    int dragCrossover = -1;
    int zoomBand = -1;
    const PopupState* popups = nullptr;  // the open popups; null: none
    int abSlot = 0;
    int undoIndex = -1;
    int undoCount = 0;
    int hoverId = -1;
    bool tooMuchOn = false;
    std::string statusText;
    double timeSec = 0.0;
    int hoverCrossover = -1;
    int zoomHoverId = -1;
    int zoomDragId = -1;
};

} // namespace zavui
