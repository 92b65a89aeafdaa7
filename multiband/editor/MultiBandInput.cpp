#include "multiband/editor/MultiBandInput.h"

#include "multiband/core/ZavJoxPlugin.h"
#include "multiband/editor/BuildDrawState.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/MultiBandEditing.h"
#include "platform/TvWindow.h"

#include <algorithm>

namespace zavui {

using namespace zavcore;

namespace {

// Overview ids for double clicks, apart from the zoomed view's ids (both views share one tracker).
constexpr int kOverviewClickBase = 1000;

// Zoomed-view controls a double click resets (and the wheel moves): the value columns, the
// sidechain high-pass and the colour knobs.
bool resettable(int id)
{
    return (id >= zm::kColumnBase && id < zm::kColumnBase + kZoomColumns) || id == zm::kHp || id == zm::kHpFreq ||
           id == zm::kSaturation || id == zm::kHarmonics || id == zm::kCharacter;
}

} // namespace

MultiBandInput::MultiBandInput(ZavJoxPlugin& p, tvkit::EditPort& editPort, PopupState& popups)
    : plugin(p), port(editPort), session(editPort, MultiBandEditionData()), popupState(popups),
      popupInput(session, editPort, popups)
{
}

// ---- state -------------------------------------------------------------------------------------

void MultiBandInput::FillView(EditorViewState& view) const
{
    view.hoverId = hoverId;
    view.zoomHoverId = zoomHoverId;
    view.hoverBandButton = hoverBandButton;
    view.hoverCrossover = hoverCrossover;
    view.dragCrossover = drag == Drag::Crossover ? dragId : -1;
    view.zoomDragId = drag == Drag::Column || drag == Drag::HpFreq || drag == Drag::Knob ? dragId : -1;
    view.zoomBand = zoomBand;
    view.abSlot = session.Slots().Active();
    view.undoIndex = session.History().Index();
    view.undoCount = session.History().Count();
    view.tooMuchOn = tooMuchOn;
    view.statusText = statusText;
}

ZavDrawState MultiBandInput::hitState() const
{
    EditorViewState view;
    FillView(view);
    view.popups = &popupState;
    return buildDrawState(&plugin, view);
}

ParamValues MultiBandInput::values() const
{
    ParamValues v{};
    for (int i = 0; i < kNumMultiBandParams; ++i)
        v[static_cast<std::size_t>(i)] = port.Param(i).Value();
    return v;
}

bool MultiBandInput::zoomed() const
{
    return zoomBand >= 0 && zoomBand < static_cast<int>(port.Param(kBandCount).Value());
}

int MultiBandInput::bandParam(int offset) const
{
    return BandParamIndex(zoomBand, offset);
}

void MultiBandInput::toggle(int index)
{
    session.EditOnce(index, port.Param(index).Value() >= 0.5 ? 0.0 : 1.0);
}

void MultiBandInput::sendEdits(const ParamEdits& edits)
{
    session.BeginGesture();
    for (const ParamEdit& e : edits)
        session.EditPlain(e.index, e.value);
    session.EndGesture();
}

// ---- presses -----------------------------------------------------------------------------------

void MultiBandInput::Press(float x, float y, int button, std::uint32_t mods, double time)
{
    press(x, y, button, mods, time);
    // A popup open after the press owns the pointer: no control under it stays hovered (nor its tooltip).
    if (popupState.open != PopupKind::None || popupState.sourceMenuOpen)
        Leave();
}

void MultiBandInput::press(float x, float y, int button, std::uint32_t /*mods*/, double time)
{
    lastTime = time;
    pressButton = button;
    statusText.clear();
    // The popups are modal for every button.
    if (popupInput.Press(x, y, button))
        return;
    if (drag != Drag::None)
        return;
    const ZavDrawState ds = hitState();
    if (zoomed()) {
        // The zoomed view answers while the plug-in is bypassed; a band is added only while it is not.
        if (button == 0)
            pressZoom(ds, x, y, time);
        else if (button == 1 && !ds.bypassAll)
            addBand(x, y);
        return;
    }
    if (ds.bypassAll) {
        // Only BYPASS answers (not the press that left the zoomed view through BACK, drawn there).
        const OverviewHit hit = HitTestOverview(ds, x, y);
        if (button == 0 && hit.kind == OverviewHit::Kind::Control && hit.id == ov::kBypass &&
            !backGuard.Swallows(time))
            toggle(kGlobalBypass);
        clicks.Reset();
        return;
    }
    if (button == 1)
        addBand(x, y);
    else  // further buttons act as the primary one from the bottom bar on, never on the top bar
        pressOverview(ds, x, y, time, button == 0);
}

void MultiBandInput::pressOverview(const ZavDrawState& ds, float x, float y, double time, bool topBar)
{
    const OverviewHit hit = HitTestOverview(ds, x, y);
    if (!topBar && hit.kind == OverviewHit::Kind::Control && hit.id <= ov::kBypass)
        return;
    const Cell* cell = hit.kind == OverviewHit::Kind::Control ? findCell(View::Overview, hit.id, ds.sharing) : nullptr;
    const bool output = cell && cell->kind == ParamKind::Global && cell->param == kGlobalOutputGain;
    ClickKind kind = ClickKind::kNone;
    int clickId = -1;
    if (output) {
        kind = ClickKind::kField;  // the second press may land anywhere on the field
        clickId = kOverviewClickBase + hit.id;
    } else if (hit.kind == OverviewHit::Kind::Band) {
        kind = ClickKind::kBand;
        clickId = hit.id;
    }
    const bool twice = clicks.Press(time, x, kind, clickId);

    switch (hit.kind) {
    case OverviewHit::Kind::Control: break;
    case OverviewHit::Kind::BandButton: {
        static constexpr int kOffsets[3] = {kBandMute, kBandSolo, kBandBypass};
        toggle(BandParamIndex(hit.id / 10, kOffsets[hit.id % 10]));
        return;
    }
    case OverviewHit::Kind::Crossover: startDrag(Drag::Crossover, hit.id, y, 0.0); return;
    case OverviewHit::Kind::Band:
        if (twice)
            openZoom(hit.id);
        return;
    case OverviewHit::Kind::None: return;
    }

    if (!cell || hit.id == gripId(ds.sharing))
        return;
    if (output) {
        if (twice)
            session.ResetToDefault(kGlobalOutputGain);
        else
            startDrag(Drag::Output, hit.id, y, port.Param(kGlobalOutputGain).GetNormalized());
        return;
    }
    if (cell->kind == ParamKind::Global) {
        // BYPASS and the bottom bar's parameter switches; BYPASS is never an undo step (the kit
        // does not recall it), and not the press that left the zoomed view through BACK.
        if (cell->param != kGlobalBypass || !backGuard.Swallows(time))
            toggle(cell->param);
        return;
    }
    switch (hit.id) {
    case ov::kPrevPreset: session.PrevPreset(); break;
    case ov::kNextPreset: session.NextPreset(); break;
    case ov::kPresetName: popupInput.OpenBrowser(); break;
    case ov::kSave: popupInput.OpenSaveDialog(); break;
    case ov::kSlotA: session.SelectSlot(0); break;
    case ov::kSlotB: session.SelectSlot(1); break;
    case ov::kCopy: session.CopySlot(); break;
    case ov::kUndo: stepHistory(false); break;
    case ov::kRedo: stepHistory(true); break;
    case ov::kTooMuch: tooMuchOn = !tooMuchOn; break;
    case ov::kAnalyser: plugin.SetAnalyserFeedEnabled(!plugin.GetAnalyserFeedEnabled()); break;
    case ov::kSend: port.SetSendOn(!port.SendOn()); break;
    case ov::kLatComp: port.SetLatencyCompEnabled(!port.LatencyCompOn()); break;
    case ov::kInstanceName: popupInput.OpenInstanceEntry(); break;
    default: break;  // the bus light
    }
}

void MultiBandInput::pressZoom(const ZavDrawState& ds, float x, float y, double time)
{
    const int id = HitTestZoom(ds, x, y);
    const Cell* cell = id >= 0 ? findCell(View::Zoom, id, ds.sharing) : nullptr;
    const int index = !cell                              ? -1
                      : cell->kind == ParamKind::Band     ? bandParam(cell->param)
                      : cell->kind == ParamKind::BandLink ? cell->param + zoomBand
                                                          : -1;
    if (clicks.Press(time, x, resettable(id) ? ClickKind::kReset : ClickKind::kNone, id)) {
        session.ResetToDefault(index);
        return;
    }
    if (id < 0)
        return;
    if (id >= zm::kTypeBase && id < zm::kTypeBase + 8) {
        sendEdits(CharacterPress(zoomBand, typePosition(id - zm::kTypeBase)));
        return;
    }
    if (id >= zm::kColumnBase && id < zm::kColumnBase + kZoomColumns) {
        startDrag(Drag::Column, id, y, 0.0);  // the value follows the pointer once it moves
        return;
    }
    switch (id) {
    case zm::kBack: leaveZoom(time); break;
    case zm::kTooMuch: tooMuchOn = !tooMuchOn; break;
    case zm::kLink:
    case zm::kPlainLink: session.ToggleLink(zoomBand); break;
    case zm::kHpFreq:
        startDrag(Drag::HpFreq, id, y, 0.0);
        session.EditPlain(index, hpFreqFromX(x));
        break;
    case zm::kSaturation:
    case zm::kHarmonics:
    case zm::kCharacter:
        startDrag(Drag::Knob, id, y, std::clamp(port.Param(index).Value() / 100.0, 0.0, 1.0));
        break;
    case zm::kSidechain:
        if (ds.sharing)
            popupInput.OpenSourceMenu(zoomBand);
        else
            toggle(index);  // the host's sidechain on or off
        break;
    default:
        if (index >= 0)
            toggle(index);  // HP switch, Mute, Solo, Bypass
        break;
    }
}

void MultiBandInput::addBand(float x, float y)
{
    if (!kGraph.contains(x, y))
        return;
    const BandInsert insert = InsertBand(values(), xToFreq(x));
    if (insert.refusal == InsertRefusal::kNoRoom)
        statusText = kNoRoomForBandText;
    if (!insert.ok())
        return;
    std::string sources[kNumBands];
    for (int b = 0; b < kNumBands; ++b)
        sources[b] = port.BandSource(b);
    // One gesture: the band blocks, the crossovers, the band count and the bus sources that move
    // with their bands (an undo step restores them all). Each block is written as it was, with its
    // own link switch: the Wet/Dry link of the slot it lands in must not rewrite it.
    session.BeginGesture();
    for (const ParamEdit& e : insert.edits)
        session.EditPlainUnlinked(e.index, e.value);
    for (int b = 0; b < kNumBands; ++b) {
        const int from = insert.sourceFrom[static_cast<std::size_t>(b)];
        const std::string& source = from >= 0 ? sources[from] : std::string();
        if (port.BandSource(b) != source)
            port.SetBandSource(b, source);
    }
    session.EndGesture();
    if (zoomBand >= 0)
        zoomBand = BandAfterInsert(zoomBand, insert);
}

void MultiBandInput::stepHistory(bool redo)
{
    const ParamValues before = values();
    if (redo)
        session.Redo();
    else
        session.Undo();
    // A zoomed view follows its band when the step adds or takes away a band; the overview comes
    // back when its band is gone or cannot be told.
    if (zoomBand >= 0) {
        const int band = BandAfterLayoutChange(zoomBand, before, values());
        if (band < 0)
            leaveZoom(lastTime);
        else
            zoomBand = band;
    }
}

// ---- views -------------------------------------------------------------------------------------

void MultiBandInput::openZoom(int band)
{
    popupInput.CloseAll();
    zoomBand = band;
    hoverId = hoverBandButton = hoverCrossover = zoomHoverId = -1;
}

void MultiBandInput::leaveZoom(double now)
{
    popupInput.CloseAll();
    endDrag();
    zoomBand = -1;
    zoomHoverId = -1;
    backGuard.LeftZoom(now);
}

// ---- drags -------------------------------------------------------------------------------------

void MultiBandInput::startDrag(Drag kind, int id, float y, double startNorm)
{
    session.BeginGesture();
    drag = kind;
    dragId = id;
    dragButton = pressButton;
    dragStartY = y;
    dragStartNorm = startNorm;
}

void MultiBandInput::endDrag()
{
    if (drag == Drag::None)
        return;
    drag = Drag::None;
    dragId = -1;
    dragButton = -1;
    session.EndGesture();
}

void MultiBandInput::dragTo(float x, float y)
{
    switch (drag) {
    case Drag::None: break;
    case Drag::Crossover:
        session.EditPlain(kCrossover1 + dragId, DragCrossoverHz(values(), dragId, xToFreq(x)));
        break;
    case Drag::Output:
        session.Edit(kGlobalOutputGain, std::clamp(dragStartNorm + (dragStartY - y) * kOutputDragPerUnit, 0.0, 1.0));
        break;
    case Drag::Column: {
        const int column = dragId - zm::kColumnBase;
        session.EditPlain(bandParam(kZoomSpecLines[column].offset), columnValueFromY(column, y));
        break;
    }
    case Drag::HpFreq: session.EditPlain(bandParam(kBandHPFreq), hpFreqFromX(x)); break;
    case Drag::Knob: {
        const int offset = dragId == zm::kSaturation ? kBandSaturation
                           : dragId == zm::kHarmonics ? kBandHarmonics
                                                      : kBandCharacter;
        const double n = std::clamp(dragStartNorm + (dragStartY - y) * kZoomKnobDragPerUnit, 0.0, 1.0);
        session.EditPlain(bandParam(offset), 100.0 * n);
        break;
    }
    }
}

void MultiBandInput::Motion(float x, float y)
{
    if (popupInput.Motion(x, y)) {
        Leave();  // the open popup has the pointer; the controls under it are not hovered
        return;
    }
    if (drag != Drag::None) {
        dragTo(x, y);
        return;
    }
    hover(x, y);
}

void MultiBandInput::hover(float x, float y)
{
    const ZavDrawState ds = hitState();
    hoverId = hoverBandButton = hoverCrossover = zoomHoverId = -1;
    if (kGripRect.contains(x, y)) {
        if (zoomed() || !ds.bypassAll)  // the bypassed overview lights BYPASS only
            hoverId = gripId(ds.sharing);
        return;
    }
    if (zoomed()) {
        zoomHoverId = HitTestZoom(ds, x, y);
        return;
    }
    const OverviewHit hit = HitTestOverview(ds, x, y);
    if (ds.bypassAll) {
        if (hit.kind == OverviewHit::Kind::Control && hit.id == ov::kBypass)
            hoverId = ov::kBypass;
        return;
    }
    switch (hit.kind) {
    case OverviewHit::Kind::Control: hoverId = hit.id; break;
    case OverviewHit::Kind::BandButton: hoverBandButton = hit.id; break;
    case OverviewHit::Kind::Crossover: hoverCrossover = hit.id; break;
    default: break;
    }
}

void MultiBandInput::Release(float /*x*/, float /*y*/, int button)
{
    // Only the button that started the drag ends it (a further button may start one too).
    if (drag != Drag::None && button == dragButton)
        endDrag();
}

void MultiBandInput::Scroll(float /*x*/, float /*y*/, double dy, double time)
{
    lastTime = time;
    popupInput.Scroll(dy);  // only the open preset browser scrolls; the controls take no wheel
}

void MultiBandInput::Leave()
{
    hoverId = hoverBandButton = hoverCrossover = zoomHoverId = -1;
}

// ---- keys --------------------------------------------------------------------------------------

void MultiBandInput::KeyPress(std::uint32_t key, std::uint32_t keycode, std::uint32_t mods, std::uint32_t nativeState)
{
    bool forward = false;
    if (popupInput.KeyPress(key, mods)) {
        // an open popup took it
    } else if ((mods & tvui::ModCtrl) && (key == 'z' || key == 'Z')) {
        endDrag();  // a running drag is one step of its own before the history moves
        stepHistory((mods & tvui::ModShift) != 0);
    } else if (key == tvui::KeyEscape) {
        if (!popupInput.Escape() && zoomed())
            leaveZoom(lastTime);
    } else {
        forward = true;
    }
    keys.Press(port, keycode, nativeState, forward);
}

void MultiBandInput::KeyRelease(std::uint32_t keycode, std::uint32_t nativeState)
{
    popupInput.KeyRelease();
    keys.Release(port, keycode, nativeState);
}

void MultiBandInput::Text(const char* utf8)
{
    popupInput.Text(utf8);
}

// ---- frame turns -------------------------------------------------------------------------------

void MultiBandInput::Tick(double now)
{
    lastTime = now;
    session.Tick(now);
    // The band count can drop under the zoomed band (automation, a preset from the host): the
    // overview comes back, and nothing stays open over it.
    if (zoomBand >= 0 && !zoomed())
        leaveZoom(now);
}

void MultiBandInput::Reset()
{
    endDrag();
    session.EndGesture();
    popupInput.CloseAll();
    zoomBand = -1;
    Leave();
}

} // namespace zavui
