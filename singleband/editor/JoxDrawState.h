#pragma once
// The single-band editor's per-frame snapshot: everything one frame draws (parameters, meters,
// analyser arrays, presets, bus state, popups), taken on the editor thread before drawing, and the
// editor-owned state it is taken from. Drawing reads nothing else.
#include "platform/TvFramePacer.h"
#include "singleband/editor/JoxLayout.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct SpectralAnalyzer;

namespace joxui {

// One "TOO MUCH !" particle.
struct Particle {
    float x = 0, y = 0;    // position, units
    float vx = 0, vy = 0;  // velocity, units per frame
    float life = 0;        // 1 at birth, dead at 0
    float size = 0;
    uint8_t r = 0, g = 0, b = 0;
};
constexpr int kParticleCount = 48;

// One row of the preset browser: a category heading or a preset.
using PopupItem = tvkit::BrowserRow;

// One small rotary knob as drawn.
struct KnobDef {
    float x, y, radius;
    int paramIdx, hoverId;
    const char* label;
    const char* unit;
    float min, max;
    int decimals;
};

struct DrawState {
    // Another instance on the bus: its id and the name shown for it.
    struct ShmPluginEntry {
        std::string id;
        std::string displayName;
    };

    Edition edition = Edition::JoxQel;
    double timeSec = 0;
    int compType = 0;
    int sidechainMode = 0;
    bool bypassOn = false;
    bool subtitleAlt = false;
    bool hpOn = false;
    float inputDb = 0, thresholdDb = -20, ratio = 4, kneePct = 0, attackMs = 10, releaseMs = 100;
    float makeupDb = 0, wetPct = 100, dryPct = 0, hpFreqHz = 20;
    float saturationPct = 0, harmonicsPct = 0, characterPct = 50, outputDb = 0;
    bool autoMakeupOn = false, masterModeOn = false;
    float stereoUnlinkPct = 0;
    bool midSideOn = false;
    int activeSlot = 0;
    float specNorm[kNumSpecLines] = {};
    float hwRangeLo[kNumSpecLines] = {};
    float hwRangeHi[kNumSpecLines] = {};
    bool hwRangeFixed[kNumSpecLines] = {};
    bool hwRangeShown[kNumSpecLines] = {};
    float meterValues[5] = {};  // input L, input R, output L, output R (linear peaks), gain reduction dB
    const float* specIn = nullptr;
    const float* specOut = nullptr;
    const float* specDiff = nullptr;
    const float* specPeakIn = nullptr;
    const float* specPeakOut = nullptr;
    bool spectroOn = true;
    bool waterfallOn = false;
    const float* wfIn = nullptr;  // 64 rows x 256 bins each
    const float* wfOut = nullptr;
    const float* wfDiff = nullptr;
    int wfHead = 0;
    int wfRows = 0;
    std::uint64_t wfGeneration = 0;  // changes whenever a waterfall row was written
    bool graphOn = false;
    const float* lvlIn = nullptr;  // 256-entry level histories
    const float* lvlOut = nullptr;
    const float* lvlDiff = nullptr;
    int lvlHead = 0;
    bool balanceOn = false;
    const float* balIn = nullptr;
    const float* balOut = nullptr;
    const float* balDiff = nullptr;
    float crestInDb = 0, crestOutDb = 0;
    float balanceAvgMs = 300;
    std::string presetName = "Init";
    std::string presetCategory = "Init";
    bool presetModified = false;
    bool presetIsFactory = true;
    int presetIndex = 0;
    int presetCount = 0;
    bool browserOpen = false;
    float browserScroll = 0;
    int browserHover = -1;
    const PopupItem* browserRows = nullptr;
    int browserRowCount = 0;
    bool entryOpen = false;
    const char* entryText = "";
    int entryCaret = 0;
    float entryX = 0, entryY = 0;
    int entryParam = -1;
    bool saveOpen = false;
    const char* saveText = "";
    int saveCaret = 0;
    int saveHover = -1;
    bool deleteOpen = false;
    const char* deleteName = "";
    const char* saveMessage = "";    // failure text inside the save dialog
    const char* deleteMessage = "";  // failure text inside the delete confirmation
    int deleteHover = -1;
    bool tooMuchOn = false;
    bool wetDryLinkOn = false;
    const Particle* particles = nullptr;
    int particleCount = 0;
    // Sharing edition only (left empty in the other).
    int shmStatus = 0;
    bool sendOn = false;
    bool latencyCompOn = false;
    std::string instanceName;
    std::string shmSource;
    std::vector<ShmPluginEntry> connectedPlugins;
    // Overlays drawn after the panel (sharing edition): the source menu and the rename box.
    bool scDropdownOpen = false;
    float scDropdownX = 0, scDropdownY = 0;
    int scDropdownHover = -1;
    bool renameOpen = false;
    const char* renameText = "";
    int renameCaret = 0;
    bool resizing = false;

    // Any analyser view selected.
    bool anyViewOn() const { return spectroOn || waterfallOn || graphOn || balanceOn; }
    // Gain reduction in dB (the fifth meter value).
    float grDb() const { return meterValues[4]; }
};

// Editor-owned state that the frame reads: switches of the editor, popups, the smoothed meters and
// the particles. The input side changes it; only the editor thread touches it.
struct PanelUiState {
    bool subtitleAlt = false;
    bool tooMuchOn = false;
    bool viewFlags[4] = {true, false, false, false};  // Spectro, Waterfall, Graph, Balance
    float balanceAvgMs = 300;
    int activeSlot = 0;
    bool browserOpen = false;
    float browserScroll = 0;
    int browserHover = -1;
    std::vector<PopupItem> popupItems;
    bool saveOpen = false;
    std::string saveName;
    int saveCaret = 0;
    int saveHover = -1;
    bool entryOpen = false;
    std::string entryText;
    int entryCaret = 0, entryParam = -1, entryId = -1;
    float entryX = 0, entryY = 0;
    bool deleteOpen = false;
    int deletePresetIndex = -1;
    std::string deletePresetName;
    std::string saveMessage;    // short text shown when saving failed, empty when none
    std::string deleteMessage;  // same for deleting
    int deleteHover = -1;
    bool scDropdownOpen = false;
    int scDropdownHover = -1;
    float scDropdownX = 0, scDropdownY = 0;
    bool renameOpen = false;
    std::string renameText;
    int renameCaret = 0;
    float meterValues[5] = {};
    Particle particles[kParticleCount];
    float lastGrDb = 0;
    std::mt19937 rng{std::random_device{}()};
    std::uniform_real_distribution<float> unit01{0.0f, 1.0f};
    std::uniform_real_distribution<float> unitPm1{-1.0f, 1.0f};
};

// Adds a string (its bytes and length) to a frame or layer signal. Any thread.
tvui::StateHasher& AddText(tvui::StateHasher& h, const std::string& text);
// Signal of the editor-owned state a frame shows (switches, views, popups with their texts and
// carets, the caret's blink phase while a text field is open). Editor thread.
std::uint64_t UiStateSignal(const PanelUiState& ui, double timeSec);
// True while the frame moves by itself: smoothed meters still settling toward the last audio
// values, or "TOO MUCH !" particles alive. Editor thread.
bool UiAnimating(const PanelUiState& ui, const float pending[5]);

// Smooths the five meters toward the values the audio side stored last (0.7 old + 0.3 new). Editor thread.
void SmoothMeters(PanelUiState& ui, const float pending[5]);
// Spawns particles on a gain-reduction rise and moves them one frame; clears them all while the
// effect is off. thresholdDb places new particles at the threshold's height. Editor thread.
void StepParticles(PanelUiState& ui, float thresholdDb);
// Fills the hardware-range markers of the Ratio, Attack and Release columns for s.compType, with
// normalize(param, value) giving a parameter's normalized position. Any thread.
template <class Normalize>
void FillHwRanges(DrawState& s, Normalize normalize);
// Copies the editor's popup and switch state into s (browser rows only when withRows). Editor thread.
void CopyUiState(DrawState& s, const PanelUiState& ui, bool withRows);
// Points the analyser arrays of s at the analyser's (only for the views that are on). Editor thread.
void AttachAnalyser(DrawState& s, const SpectralAnalyzer& analyser);

// Builds the frame's snapshot of an attached plug-in (or none): parameters, hardware ranges, meter
// smoothing, popups, presets, bus state, the analyser run and the particles. Editor thread.
template <class Plugin>
void BuildDrawState(DrawState& s, Plugin* plugin, PanelUiState& ui, const float pendingMeters[5], double timeSec);

// Partial build for hit testing: Type, high-pass switch and the selected view. Editor thread.
template <class Plugin>
void BuildHitState(DrawState& s, Plugin* plugin, const PanelUiState& ui);

} // namespace joxui

#include "singleband/editor/JoxDrawState.inl"
