#pragma once
// The multiband editor's edit operations without a window or a plug-in: each takes the plain
// values of the 163 parameters (or a small state) and says which (index, plain value) edits to send,
// all inside one host gesture, or what a press means. The input wires them to its events.
// Everything here is pure (or a small value type) and may run on any thread.
#include "multiband/core/MultiBandParams.h"

#include <array>
#include <vector>

namespace zavui {

// Plain values of every parameter, index = parameter index.
using ParamValues = std::array<double, zavcore::kNumMultiBandParams>;

// One parameter edit: a parameter index and its plain value.
struct ParamEdit {
    int index;
    double value;
};
using ParamEdits = std::vector<ParamEdit>;

// Seconds within which a second press is a double click.
constexpr double kDoubleClickSeconds = 0.35;
// Canvas units the pointer may move between the two presses of a double click.
constexpr float kDoubleClickSlop = 10.0f;
// Smallest ratio between neighbouring crossovers.
constexpr double kCrossoverSpacing = 1.1;

// Type value selected by the type button at each position (OFF, Tube, Optical, VCA, FET, DBR, Bus, Digital).
inline constexpr int kUiToParam[8] = {0, 1, 2, 3, 4, 7, 5, 6};
// Button position of each Type value.
inline constexpr int kParamToUi[8] = {0, 1, 2, 3, 4, 6, 7, 5};

// ---- settling ----

// The value parameter index takes for a requested plain value (step-rounded, clamped). Any thread.
double SettledValue(int index, double plain);

// ---- adding a band ----

// Status-line text when a band cannot be added where the pointer is.
constexpr const char* kNoRoomForBandText = "No room for a band here";

enum class InsertRefusal { kNone, kBandLimit, kNoRoom };

// What adding a band does: the edits in sending order, the inserted band, and where each band's bus
// source comes from (the sources are not parameters; the caller moves them).
struct BandInsert {
    InsertRefusal refusal = InsertRefusal::kNone;  // kBandLimit: six bands already (nothing to say); kNoRoom: show kNoRoomForBandText
    int newBand = -1;                  // index of the inserted band (the one starting at the new crossover)
    double crossoverHz = 0.0;          // the new crossover as sent
    ParamEdits edits;                  // band blocks and link switches, crossovers, then the band count
    std::array<int, zavcore::kNumBands> sourceFrom{};  // band i takes old band sourceFrom[i]'s source; -1 none
    bool ok() const { return refusal == InsertRefusal::kNone; }
};

// Adds a crossover at hz to the current bands: the band containing hz is split there, its upper part
// becomes a new band with the defaults of a fresh band (NewBandValue), the bands above move up one
// with their settings and links. hz is kept 1.1x from the neighbouring crossovers (20 Hz and 20 kHz
// count as neighbours); refused with six bands or when no frequency there keeps that spacing. Any thread.
BandInsert InsertBand(const ParamValues& values, double hz);
// Value of band block offset k for a newly added band: the table default, except Comp off (it
// starts as Type 0 "Disabled"; picking a character switches Comp on). Any thread.
double NewBandValue(int offset);
// Index band showed before an insert (a zoomed view keeps showing the same band). Any thread.
int BandAfterInsert(int band, const BandInsert& insert);
// Index of band after the band layout went from `before` to `after` (an undo or redo): the same
// index when the band count stayed; when one band was added or taken away (the crossovers are
// the same but for one), the index the band moved to, or -1 when it was the one taken away; -1
// for any other change of the band count. Any thread.
int BandAfterLayoutChange(int band, const ParamValues& before, const ParamValues& after);

// ---- crossover drag ----

// Lowest and highest frequency crossover k may take: 1.1x from its neighbours, 20 Hz..20 kHz at the ends. Any thread.
void CrossoverLimits(const ParamValues& values, int k, double& lowHz, double& highHz);
// Frequency crossover k takes when dragged to hz, settled on its step inside its limits (the upper
// one wins when the neighbours leave no room). Any thread.
double DragCrossoverHz(const ParamValues& values, int k, double hz);

// ---- character press ----

// Edits of a press on type button position p of band: Type = kUiToParam[p] and Comp = (Type > 0);
// empty for a position outside 0..7 or a band outside 0..5. Any thread.
ParamEdits CharacterPress(int band, int position);

// ---- Wet/Dry link ----

// The linked partner of an edit of index to `requested`: when index is a band's Wet or Dry and that
// band's link is on, sets partner to the other one at 100 % minus the value the edited one settles on
// and returns true; false otherwise. Any thread.
bool WetDryPartner(const ParamValues& values, int index, double requested, ParamEdit& partner);
// Edits of a press on band's link icon: the link switch toggled, and when it turns on, Dry = 100 % - Wet. Any thread.
ParamEdits ToggleWetDryLink(const ParamValues& values, int band);

// ---- presses ----

// What a press landed on, for double clicks.
enum class ClickKind {
    kNone,   // a control without a double-click action (never part of a double click)
    kReset,  // a control a double click resets (id: its control id)
    kField,  // a field a double click resets wherever on it the two presses land (id: its control id)
    kBand,   // a band in the graph (id: the band), a double click zooms it
};

// Remembers the last press and says whether a press completes a double click: the same kind and id,
// resettable or a band, within kDoubleClickSeconds and (except on a field) kDoubleClickSlop units. Editor thread.
class DoubleClickTracker {
public:
    // Records a press at time (seconds) and canvas x on (kind, id); true when it completes a double click. Editor thread.
    bool Press(double time, float x, ClickKind kind, int id);
    // Forgets the last press. Editor thread.
    void Reset() { kind = ClickKind::kNone; }

private:
    ClickKind kind = ClickKind::kNone;
    int id = -1;
    double time = 0.0;
    float x = 0.0f;
};

// Seconds after leaving the zoomed view during which a press on its BACK place (BYPASS on the overview) does nothing.
constexpr double kBackGuardSeconds = 0.35;

// Keeps the press that leaves the zoomed view from reaching BYPASS, drawn where BACK was. Times are
// the caller's clock in seconds. Editor thread.
class BackBypassGuard {
public:
    // The zoomed view was left at time now. Editor thread.
    void LeftZoom(double now) { leftAt = now; left = true; }
    // True when a press at time now on the shared rectangle must do nothing. Editor thread.
    bool Swallows(double now) const { return left && now >= leftAt && now - leftAt < kBackGuardSeconds; }

private:
    double leftAt = 0.0;
    bool left = false;
};

// ---- Escape ----

// What is open when Escape is pressed.
struct OpenThings {
    bool sourceMenu = false;
    bool saveEntry = false;
    bool nameEntry = false;
    bool deleteConfirm = false;
    bool browser = false;
    bool zoomed = false;
};
enum class EscapeCloses { kNothing, kSourceMenu, kSaveEntry, kNameEntry, kDeleteConfirm, kBrowser, kZoom };
// The one thing Escape closes: the source menu, then the save entry, the instance-name entry, the
// delete confirmation, the preset browser, then the zoomed view. Any thread.
EscapeCloses EscapeTarget(const OpenThings& open);

} // namespace zavui
