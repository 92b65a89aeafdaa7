/*
 * Implements the single-band editor template for both editions. The free helpers hand canvas
 * sizing and presenter choice to the shared window layer with this editor's canvas spec. Open
 * seeds the view switches from the plug-in and gives the window two callbacks: the edition's event
 * callback, and DrawStateSignal, whose hash decides whether a frame is drawn. HandleEvent sends
 * realize, unrealize, configure and expose to the members here, which take and free the canvas,
 * font and logo, store host sizes and draw. Input events go to the members in
 * SingleBandEditorInput.cpp.
 */
#include "singleband/editor/SingleBandEditor.h"

#include "singleband/core/JoxParams.h"
#include "singleband/editor/JoxQelUI.h"
#include "singleband/editor/JoxUI.h"
#include "singleband/editor/LogoMark.h"
#include "platform/TvEditorHosting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

namespace joxui {

namespace {

// The single-band canvas in the shared window's terms.
const tvui::EditorCanvasSpec kSpec{"Jox", kCanvasWidth, kCanvasHeight, kMinScale, kMaxScale};

constexpr tvui::Color kClearColour = tvui::Color::rgba(18, 18, 26);

} // namespace

float FitScale(float width, float height)
{
    return tvui::fitCanvasScale(kSpec, width, height);
}

float StepScale(float current, float target)
{
    return tvui::stepCanvasScale(current, target);
}

void CentreOffset(float width, float height, float scale, float offset[2])
{
    tvui::centreCanvas(kSpec, width, height, scale, offset);
}

bool StoresEditorSize(int width, int height, bool resizing, iplug::EHost host)
{
    // Cubase and Nuendo are flagged to the shared size rule, which decides from the size, the
    // resizing state and that flag.
    return tvui::StoresReportedSize(width, height, resizing, host == iplug::kHostCubase || host == iplug::kHostNuendo);
}

void InitialEditorSize(int& width, int& height)
{
    // One side zero or negative replaces both sides (a stored 0 x 580 opens at 920 x 580), so a
    // half-stored size is never used.
    if (width <= 0 || height <= 0) {
        width = static_cast<int>(kCanvasWidth);
        height = static_cast<int>(kCanvasHeight);
    }
}

void ForcePresenter(std::optional<tvui::PresenterKind> kind)
{
    tvui::forceEditorPresenter(kind);
}

template <class Derived, class Plugin, class EditionState>
SingleBandEditor<Derived, Plugin, EditionState>::SingleBandEditor() : window(kSpec)
{
}

template <class Derived, class Plugin, class EditionState>
SingleBandEditor<Derived, Plugin, EditionState>::~SingleBandEditor()
{
    // Closing again is harmless after Close, and the plug-in pointer is dropped after the thread
    // has stopped.
    window.Close();
    plugin = nullptr;
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::Open(void* parent, int width, int height, Plugin* owner)
{
    // A second Open while the thread runs is ignored, so the plug-in and the switches are not
    // reset under a live frame loop.
    if (window.IsRunning())
        return;
    plugin = owner;
    if (plugin) {
        // The display mode sets exactly one of the four view flags (mode 2 sets viewFlags[2] and
        // clears the rest); a mode outside 0..3 leaves all four off.
        const int mode = static_cast<int>(plugin->GetParam(joxcore::kDisplayMode)->Value());
        for (int i = 0; i < 4; ++i)
            ui.viewFlags[i] = (i == mode);
        ui.balanceAvgMs = static_cast<float>(plugin->GetParam(joxcore::kBalanceAvg)->Value());
    }
    // The input side is built before the window starts, so the first events find it; without a
    // plug-in it is not built and input stays null.
    StartInput();
    Derived* self = static_cast<Derived*>(this);
    // The parent pointer goes through as an integer window id; the event lambda passes self as
    // Derived so the edition's static callback can reach this editor.
    window.Open(
        static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent)), width, height,
        [self](tvui::View& v, const tvui::Event& event) { Derived::EventCallback(self, v, event); },
        [this] { return DrawStateSignal(); });
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::Close()
{
    window.Close();
    // Cleared so that a later Open draws no stale hover or press highlight.
    hoverId = -1;
    activeId = -1;
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::LastPointer(float& x, float& y) const
{
    x = pointerX.load();
    y = pointerY.load();
}

template <class Derived, class Plugin, class EditionState>
std::uint64_t SingleBandEditor<Derived, Plugin, EditionState>::DrawStateSignal()
{
    // Every turn, drawn or not: a wheel burst ends its host gesture a moment after its last step
    // even when nothing on the panel moves.
    const double now = tvui::World::time();
    if (input)
        input->Tick(now);
    // The window adds its size, scale and canvas to this.
    tvui::StateHasher h;
    if (plugin) {
        const joxcore::MeterValues m = plugin->GetMeters();
        // Every parameter value and meter reading goes into the hash, so any movement of the
        // plug-in redraws.
        h.add(m.inPeak[0]).add(m.inPeak[1]).add(m.outPeak[0]).add(m.outPeak[1]).add(m.grDb);
        for (int i = 0; i < plugin->NParams(); ++i)
            h.add(plugin->GetParam(i)->Value());
    }
    {
        std::lock_guard<std::mutex> lock(idLock);
        // Read under idLock, the same lock PublishIds writes them under.
        h.add(hoverId).add(activeId);
    }
    h.add(UiStateSignal(ui, now));
    // The same five meter readings, handed to UiAnimating to tell whether the smoothed meters are
    // still moving.
    float pending[5] = {};
    bool analyserPending = false;
    if (plugin) {
        const joxcore::MeterValues m = plugin->GetMeters();
        const float raw[5] = {m.inPeak[0], m.inPeak[1], m.outPeak[0], m.outPeak[1], m.grDb};
        std::copy(raw, raw + 5, pending);
        auto& presets = plugin->GetPresetManager();
        h.add(presets.GetCurrentIndex()).add(presets.Size()).add(presets.IsModified());
        AddText(h, presets.GetCurrentName());  // a vanished preset's name changes with no index
        if (ui.viewFlags[0] || ui.viewFlags[1] || ui.viewFlags[2] || ui.viewFlags[3]) {
            // A whole hop of audio waiting for the analyser: frames run until it is taken (the
            // analyser works on every second call).
            const SpectralAnalyzer& a = plugin->GetAnalyser();
            for (const SpscRingBuffer* ring : {&a.inputRing, &a.outputRing}) {
                // The unsigned difference stays right after the 32-bit counters wrap: a write
                // count of 2 and a read count of 4294967294 give 4 unread.
                const std::uint32_t unread = ring->writeCount.load(std::memory_order_acquire) -
                                             ring->readCount.load(std::memory_order_relaxed);
                analyserPending |= unread >= static_cast<std::uint32_t>(SpectralAnalyzer::kHop);
            }
        }
        // Decided at compile time: only the sharing edition hashes its connection state, instance
        // name, source and count of connected plug-ins.
        if constexpr (std::is_same_v<EditionState, SharingUiState>) {
            h.add(plugin->shmStatus.load()).add(plugin->sendOn.load()).add(plugin->latencyCompOn.load());
            AddText(h, plugin->GetInstanceName());
            AddText(h, plugin->GetShmSource());
            h.add(plugin->GetConnectedPlugins().size());
        }
    }
    // The window is told to keep animating while analyser audio waits or the panel is still
    // moving, even when the hash has not changed.
    window.SetAnimating(analyserPending || UiAnimating(ui, pending));
    return h.value();
}

template <class Derived, class Plugin, class EditionState>
int SingleBandEditor<Derived, Plugin, EditionState>::HandleEvent(tvui::View& v, const tvui::Event& event)
{
    switch (event.type) {
    case tvui::EventType::realize: OnRealize(v); break;
    case tvui::EventType::unrealize: OnUnrealize(); break;
    case tvui::EventType::configure: OnConfigure(event.width, event.height); break;
    case tvui::EventType::expose: OnExpose(); break;  // the window's frames only
    case tvui::EventType::focusIn:
        // The focus our own press or text field asked for closes nothing (the press may just have
        // opened the source menu).
        if (!event.ownRequest)
            OnFocusIn();
        break;
    case tvui::EventType::keyPress:
    case tvui::EventType::keyRelease: OnKey(v, event); break;
    case tvui::EventType::text: OnText(event); break;
    case tvui::EventType::pointerOut: OnPointerOut(); break;
    case tvui::EventType::buttonPress:
    case tvui::EventType::buttonRelease:
    case tvui::EventType::motion:
    case tvui::EventType::scroll: OnPointer(event); break;
    default: break;
    }
    // Every event counts as handled here; only a null editor in the free callbacks below returns
    // 1.
    return 0;
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnRealize(tvui::View& v)
{
    view = &v;
    AttachInputView(view);
    vg = window.canvas();
    // Without a canvas no font or logo is made; fontId stays -1, and OnExpose then draws nothing.
    if (!vg)
        return;
    const std::string fontFile = tvui::findUiFontFile(tvui::bundleResourcesFolder(tvui::moduleFolder()));
    // A missing font file also leaves fontId at -1, which blocks every frame.
    fontId = fontFile.empty() ? -1 : vg->createFont("sans", fontFile.c_str());
    logoImage = vg->createImageMem(0, kLogoMarkPng, kLogoMarkPngSize);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnUnrealize()
{
    // The window is going: a gesture still running ends (the host must see its end), popups close.
    StopInput();
    AttachInputView(nullptr);
    view = nullptr;
    if (!vg)
        return;
    // The panel cache and the logo are freed while the canvas still exists, before vg is dropped.
    releasePanelCache(*vg, panelCache);
    if (logoImage >= 0) {
        vg->deleteImage(logoImage);
        logoImage = -1;
    }
    vg = nullptr;  // the window frees the canvas
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnConfigure(int width, int height)
{
    // The window has set the scale.
    if (width == 0)
        return;
    // A zero-width configure is skipped, and a size is stored only when the shared rule agrees for
    // this host.
    if (plugin && StoresEditorSize(width, height, window.Resizing(), plugin->GetHost()))
        plugin->SetEditorSize(width, height);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnExpose()
{
    // The frame is skipped when there is no canvas, no font, or the window declines it; EndFrame
    // is called only after BeginFrame succeeded.
    if (!vg || fontId < 0 || !window.BeginFrame(kClearColour))
        return;
    // The meters are polled just before drawing, so the draw state holds this frame's readings.
    PollMeters();
    DrawPanel();
    window.EndFrame();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::PollMeters()
{
    if (!plugin)
        return;
    const joxcore::MeterValues m = plugin->GetMeters();
    pendingMeters[0] = m.inPeak[0];
    pendingMeters[1] = m.inPeak[1];
    pendingMeters[2] = m.outPeak[0];
    pendingMeters[3] = m.outPeak[1];
    pendingMeters[4] = m.grDb;
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::DrawPanel()
{
    DrawState state;
    // The draw state is built before InputAfterBuild, which needs its list of connected sources
    // and its time.
    BuildDrawState(state, plugin, ui, pendingMeters, tvui::World::time());
    state.resizing = window.Resizing();
    InputAfterBuild(state, state.timeSec);
    int hover = -1;
    int active = -1;
    {
        // The ids are copied under the lock, and the lock is released before the slower drawing.
        std::lock_guard<std::mutex> lock(idLock);
        hover = hoverId;
        active = activeId;
    }
    drawPanelCached(*vg, fontId, logoImage, state, hover, active, panelCache, window.Scale());
    // Overlays go on top of the cached panel and receive only the hover id.
    drawOverlays(*vg, fontId, state, hover);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnFocusIn()
{
    // Focus from outside closes the source menu and clears its hovered row.
    ui.scDropdownOpen = false;
    ui.scDropdownHover = -1;
    if (input)
        input->FocusIn();
}

// The template members are defined in this file, so each edition's form is emitted here
// explicitly.
template class SingleBandEditor<JoxUI, JoxPlugin, NoSharingUiState>;
template class SingleBandEditor<JoxQelUI, JoxQelPlugin, SharingUiState>;

} // namespace joxui

int JoxUI_onEvent(JoxUI* ui, tvui::View& view, const tvui::Event& event)
{
    // A null editor returns 1; every handled event returns 0.
    return ui ? ui->HandleEvent(view, event) : 1;
}

int JoxQelUI_onEvent(JoxQelUI* ui, tvui::View& view, const tvui::Event& event)
{
    return ui ? ui->HandleEvent(view, event) : 1;
}
