#include "multiband/editor/MultiBandEditor.h"

#include "multiband/core/ZavJoxPlugin.h"
#include "multiband/editor/BuildDrawState.h"
#include "multiband/editor/ControlLayout.h"
#include "multiband/editor/OverviewLayout.h"
#include "platform/TvEditorHosting.h"
#include "singleband/editor/LogoMark.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace zavui {

namespace {
constexpr tvui::Color kClearColour = tvui::Color::rgbaf(0.07f, 0.07f, 0.10f);
} // namespace

MultiBandEditor::MultiBandEditor(const char* className)
    : window(tvui::EditorCanvasSpec{className, kCanvasWidth, kCanvasHeight, kMinScale, kMaxScale})
{
}

MultiBandEditor::~MultiBandEditor()
{
    window.Close();
    plugin = nullptr;
}

void MultiBandEditor::Open(void* parent, int width, int height, zavcore::ZavJoxPlugin* owner)
{
    if (window.IsRunning())
        return;
    plugin = owner;
    window.Open(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent)), width, height,
                [this](tvui::View& v, const tvui::Event& event) { HandleEvent(v, event); },
                [this] { return PrepareFrame(); });
}

void MultiBandEditor::Close()
{
    window.Close();
    viewState = EditorViewState{};
    popups = PopupState{};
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
    case tvui::EventType::realize: OnRealize(); break;
    case tvui::EventType::unrealize: OnUnrealize(); break;
    case tvui::EventType::configure: OnConfigure(event.width, event.height); break;
    case tvui::EventType::expose: OnExpose(); break;
    case tvui::EventType::keyPress:
    case tvui::EventType::keyRelease:
        // No key is the overview's own yet: every key goes on to the host's window.
        v.forwardKeyToHost(event.keycode, event.nativeState, event.type == tvui::EventType::keyPress);
        break;
    case tvui::EventType::buttonPress:
    case tvui::EventType::buttonRelease:
    case tvui::EventType::motion:
    case tvui::EventType::scroll: {
        float x = 0, y = 0;
        window.ToCanvas(event.px, event.py, x, y);
        pointerX.store(x);
        pointerY.store(y);
        break;
    }
    default: break;
    }
    return 0;
}

void MultiBandEditor::OnRealize()
{
    tvui::Canvas* vg = window.canvas();
    if (!vg)
        return;
    const std::string fontFile = tvui::findUiFontFile(tvui::bundleResourcesFolder(tvui::moduleFolder()));
    fontId = fontFile.empty() ? -1 : vg->createFont("ui", fontFile.c_str());
    logoImage = vg->createImageMem(0, joxui::kLogoMarkPng, joxui::kLogoMarkPngSize);
}

void MultiBandEditor::OnUnrealize()
{
    tvui::Canvas* vg = window.canvas();
    if (!vg)
        return;
    renderer.release(*vg);
    if (logoImage >= 0) {
        vg->deleteImage(logoImage);
        logoImage = -1;
    }
    fontId = -1;
}

void MultiBandEditor::OnConfigure(int width, int height)
{
    if (width == 0)
        return;
    const iplug::EHost host = plugin->GetHost();
    if (tvui::StoresReportedSize(width, height, window.Resizing(), host == iplug::kHostCubase || host == iplug::kHostNuendo))
        plugin->SetEditorSize(width, height);
}

std::uint64_t MultiBandEditor::PrepareFrame()
{
    // The snapshot of this turn: analyser, draw state, smoothed meters, particles.
    if (plugin->GetAnalyserFeedEnabled())
        plugin->GetAnalyser().process();
    viewState.tooMuchOn = tooMuchRequest.load();
    viewState.timeSec = tvui::World::time();
    viewState.popups = &popups;
    frameState = buildDrawState(plugin, viewState);
    smoothMeters(frameState, smoothedMeters);
    const int zoom = viewState.zoomBand;
    const bool overview = zoom < 0 || zoom >= frameState.numBands;
    if (!overview)
        fillZoomFields(plugin, frameState, zoom);
    particles.step(frameState.tooMuchOn, frameState.maxGrDb, overview ? kOverviewSpawnY : kZoomSpawnY);
    window.SetAnimating(particles.liveCount() > 0);  // particles move every turn
    return drawStateSignal(frameState, window.Scale());
}

void MultiBandEditor::OnExpose()
{
    if (!window.BeginFrame(kClearColour))
        return;
    tvui::Canvas& vg = *window.canvas();
    const ZavDrawState& ds = frameState;
    const float ratio = window.Scale();
    const bool grip = viewState.hoverId == gripId(ds.sharing) || window.Resizing();
    if (ds.zoomBand < 0 || ds.zoomBand >= ds.numBands)
        renderer.drawOverview(vg, fontId, logoImage, ds, ratio, particles, grip, window.ScaleSettled());
    else
        renderer.drawZoomed(vg, fontId, logoImage, ds, ds.zoomBand, ratio, particles, grip, window.ScaleSettled());
    window.EndFrame();
}

} // namespace zavui
