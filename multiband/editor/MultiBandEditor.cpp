/*
 * The multiband plug-in's editor window. Open binds the plug-in, builds MultiBandInput on an edit
 * port that matches the edition, and starts the window with two callbacks: HandleEvent for window
 * events and PrepareFrame for each frame turn. PrepareFrame snapshots the analyser, the input
 * state and the plug-in into frameState, and the expose that follows draws that snapshot as the
 * overview or the zoomed view. Pointer events are mapped to canvas units and sent either to the
 * resize grip or to the input. Close drops the input, the ports and the view and popup state, so a
 * later Open starts fresh.
 */
#include "multiband/editor/MultiBandEditor.h"

#include "editorkit/GripHosting.h"
#include "editorkit/KeyForwarding.h"
#include "multiband/core/ZavJoxQelPlugin.h"
#include "multiband/editor/BuildDrawState.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/MultiBandEditing.h"
#include "multiband/editor/MultiBandInput.h"
#include "multiband/editor/OverviewLayout.h"
#include "platform/TvEditorHosting.h"
#include "singleband/editor/LogoMark.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace zavui {

namespace {
// The background colour that each frame is cleared to before drawing.
constexpr tvui::Color kClearColour = tvui::Color::rgbaf(0.07f, 0.07f, 0.10f);
} // namespace

MultiBandEditor::MultiBandEditor(const char* className)
    : window(tvui::EditorCanvasSpec{className, kCanvasWidth, kCanvasHeight, kMinScale, kMaxScale})
{
}

MultiBandEditor::~MultiBandEditor()
{
    // The window is closed before the input is dropped, so the callbacks that capture this have
    // stopped before the input they use goes away.
    window.Close();
    input.reset();
    plugin = nullptr;
}

void MultiBandEditor::Open(void* parent, int width, int height, zavcore::ZavJoxPlugin* owner)
{
    // An Open while the editor is running is ignored, and the first plug-in and input are kept.
    if (window.IsRunning())
        return;
    plugin = owner;
    // The input and its port are built before the window opens, so the first realize event already
    // has a port to attach the view to.
    StartInput();
    window.Open(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent)), width, height,
                [this](tvui::View& v, const tvui::Event& event) { HandleEvent(v, event); },
                [this] { return PrepareFrame(); });
}

void MultiBandEditor::Close()
{
    window.Close();
    // The input is reset before the ports because it holds a reference to one of them.
    input.reset();
    plainPort.reset();
    sharingPort.reset();
    // With the view and popup state cleared, a reopen starts on the overview with no popup open.
    viewState = EditorViewState{};
    popups = PopupState{};
}

void MultiBandEditor::StartInput()
{
    // Without a plug-in nothing is built, and an input that already exists is kept.
    if (!plugin || input)
        return;
    tvkit::EditPort* port = nullptr;
    // The static_cast requires that a plug-in whose edition reports sharing really is a
    // ZavJoxQelPlugin.
    if (plugin->GetEdition().sharing) {
        sharingPort = std::make_unique<MultiBandEditPort<zavcore::ZavJoxQelPlugin>>(
            static_cast<zavcore::ZavJoxQelPlugin&>(*plugin));
        port = sharingPort.get();
    } else {
        plainPort = std::make_unique<MultiBandEditPort<zavcore::ZavJoxPlugin>>(*plugin);
        port = plainPort.get();
    }
    input = std::make_unique<MultiBandInput>(*plugin, *port, popups);
}

void MultiBandEditor::AttachInputView(tvui::View* v)
{
    // Only one port exists at a time, so both are checked.
    if (plainPort)
        plainPort->SetView(v);
    if (sharingPort)
        sharingPort->SetView(v);
}

void MultiBandEditor::LastPointer(float& x, float& y) const
{
    x = pointerX.load();
    y = pointerY.load();
}

int MultiBandEditor::HandleEvent(tvui::View& v, const tvui::Event& event)
{
    if (!plugin)
        return 0;
    switch (event.type) {
    case tvui::EventType::realize:
        AttachInputView(&v);
        OnRealize();
        break;
    case tvui::EventType::unrealize:
        // The window is going: a gesture still running ends (the host must see its end), popups close.
        if (input)
            input->Reset();
        AttachInputView(nullptr);
        OnUnrealize();
        break;
    case tvui::EventType::configure: OnConfigure(event.width, event.height); break;
    case tvui::EventType::expose: OnExpose(); break;
    case tvui::EventType::keyPress:
    case tvui::EventType::keyRelease: tvkit::RouteKey(input.get(), v, event); break;
    case tvui::EventType::text:
        if (input)
            input->Text(event.text);
        break;
    case tvui::EventType::pointerOut:
        if (input)
            input->Leave();
        break;
    case tvui::EventType::buttonPress:
    case tvui::EventType::buttonRelease:
    case tvui::EventType::motion:
    case tvui::EventType::scroll: OnPointer(event); break;
    default: break;
    }
    return 0;
}

void MultiBandEditor::OnPointer(const tvui::Event& event)
{
    float x = 0, y = 0;
    window.ToCanvas(event.px, event.py, x, y);
    pointerX.store(x);
    pointerY.store(y);
    if (!input)
        return;
    // Buttons as the input numbers them: 0 primary, 1 secondary, then the others.
    const int button = event.button == 1 ? 0 : event.button == 3 ? 1 : event.button == 2 ? 2 : event.button;
    switch (event.type) {
    case tvui::EventType::buttonPress:
        // The resize grip is the window's: a primary press there starts its drag and nothing else.
        if (button == 0 && kGripRect.contains(x, y)) {
            window.BeginGripDrag(event.px);
            break;
        }
        input->Press(x, y, button, event.mods, event.time);
        break;
    case tvui::EventType::motion:
        // While a resize runs, motion moves the grip instead of the input, and only a primary
        // release ends the resize.
        if (window.Resizing())
            tvkit::FollowGrip(window, *plugin, event.px);
        else
            input->Motion(x, y);
        break;
    case tvui::EventType::buttonRelease:
        if (button == 0 && window.Resizing())
            tvkit::EndGrip(window, *plugin);
        else
            input->Release(x, y, button);
        break;
    case tvui::EventType::scroll: input->Scroll(x, y, event.dy, event.time); break;
    default: break;
    }
}

void MultiBandEditor::OnRealize()
{
    tvui::Canvas* vg = window.canvas();
    if (!vg)
        return;
    const std::string fontFile = tvui::findUiFontFile(tvui::bundleResourcesFolder(tvui::moduleFolder()));
    // fontId stays -1 when no UI font file is found.
    fontId = fontFile.empty() ? -1 : vg->createFont("ui", fontFile.c_str());
    logoImage = vg->createImageMem(0, joxui::kLogoMarkPng, joxui::kLogoMarkPngSize);
}

void MultiBandEditor::OnUnrealize()
{
    tvui::Canvas* vg = window.canvas();
    if (!vg)
        return;
    // The renderer frees its canvas resources, and the ids return to -1 so that the next realize
    // loads them again.
    renderer.release(*vg);
    if (logoImage >= 0) {
        vg->deleteImage(logoImage);
        logoImage = -1;
    }
    fontId = -1;
}

void MultiBandEditor::OnConfigure(int width, int height)
{
    // A configure with zero width is ignored.
    if (width == 0)
        return;
    const iplug::EHost host = plugin->GetHost();
    // The reported size is stored only when StoresReportedSize allows it, given whether a resize
    // is running and whether the host is Cubase or Nuendo.
    if (tvui::StoresReportedSize(width, height, window.Resizing(), host == iplug::kHostCubase || host == iplug::kHostNuendo))
        plugin->SetEditorSize(width, height);
}

std::uint64_t MultiBandEditor::PrepareFrame()
{
    // The snapshot of this turn: analyser, draw state, smoothed meters, particles.
    if (plugin->GetAnalyserFeedEnabled())
        plugin->GetAnalyser().process();
    viewState.timeSec = tvui::World::time();
    if (input) {
        // exchange(-1) consumes a request that SetTooMuch may have stored from any thread, so each
        // request is applied once.
        const int asked = tooMuchRequest.exchange(-1);
        if (asked >= 0)
            input->SetTooMuch(asked != 0);
        input->Tick(viewState.timeSec);
        input->FillView(viewState);
    }
    viewState.popups = &popups;
    frameState = buildDrawState(plugin, viewState);
    smoothMeters(frameState, smoothedMeters);
    const int zoom = viewState.zoomBand;
    // A zoom band outside 0..numBands-1 means the overview; for example, zoomBand 3 with 3 bands
    // draws the overview.
    const bool overview = zoom < 0 || zoom >= frameState.numBands;
    if (!overview)
        fillZoomFields(plugin, frameState, zoom);
    // The source menu's entries are recorded from this frame's snapshot, so a press resolves
    // against exactly what is drawn.
    if (input && frameState.scDropdownOpen) {
        // A press on the source menu is resolved against the instances this frame draws.
        std::vector<std::pair<std::string, std::string>> drawn;
        for (const ZavDrawState::ShmPluginEntry& e : frameState.connectedPlugins)
            drawn.emplace_back(e.id, e.displayName);
        input->Popups().SetDrawnSources(drawn);
    }
    particles.step(frameState.tooMuchOn, frameState.maxGrDb, overview ? kOverviewSpawnY : kZoomSpawnY);
    // While any particle is live, the window keeps animating, so frames continue with no input.
    window.SetAnimating(particles.liveCount() > 0);  // particles move every turn
    return drawStateSignal(frameState, window.Scale());
}

void MultiBandEditor::OnExpose()
{
    // When BeginFrame fails, nothing is drawn this turn.
    if (!window.BeginFrame(kClearColour))
        return;
    tvui::Canvas& vg = *window.canvas();
    const ZavDrawState& ds = frameState;
    const float ratio = window.Scale();
    // The grip is highlighted while it is hovered and for the whole of a resize.
    const bool grip = viewState.hoverId == gripId(ds.sharing) || window.Resizing();
    if (ds.zoomBand < 0 || ds.zoomBand >= ds.numBands)
        renderer.drawOverview(vg, fontId, logoImage, ds, ratio, particles, grip, window.ScaleSettled());
    else
        renderer.drawZoomed(vg, fontId, logoImage, ds, ds.zoomBand, ratio, particles, grip, window.ScaleSettled());
    window.EndFrame();
}

} // namespace zavui
