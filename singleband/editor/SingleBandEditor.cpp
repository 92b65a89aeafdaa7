#include "singleband/editor/SingleBandEditor.h"

#include "singleband/core/JoxParams.h"
#include "singleband/editor/JoxQelUI.h"
#include "singleband/editor/JoxUI.h"
#include "singleband/editor/LogoMark.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

namespace joxui {

namespace {

// Presentation path forced for editors opened later; -1 = choose the best one.
std::atomic<int> gForcedPresenter{-1};

constexpr tvui::Color kClearColour = tvui::Color::rgba(18, 18, 26);

} // namespace

float FitScale(float width, float height)
{
    return std::clamp(std::min(height / kCanvasHeight, width / kCanvasWidth), kMinScale, kMaxScale);
}

float StepScale(float current, float target)
{
    const float next = current + 0.2f * (target - current);
    return std::fabs(target - next) < 0.001f ? target : next;
}

void CentreOffset(float width, float height, float scale, float offset[2])
{
    offset[0] = (width / scale - kCanvasWidth) / 2.0f;
    offset[1] = (height / scale - kCanvasHeight) / 2.0f;
}

bool StoresEditorSize(int width, int height, bool resizing, iplug::EHost host)
{
    return width != 0 && height != 0 && !resizing && host != iplug::kHostCubase && host != iplug::kHostNuendo;
}

void InitialEditorSize(int& width, int& height)
{
    if (width <= 0 || height <= 0) {
        width = static_cast<int>(kCanvasWidth);
        height = static_cast<int>(kCanvasHeight);
    }
}

void ForcePresenter(std::optional<tvui::PresenterKind> kind)
{
    gForcedPresenter.store(kind ? static_cast<int>(*kind) : -1);
}

template <class Derived, class Plugin, class EditionState>
SingleBandEditor<Derived, Plugin, EditionState>::~SingleBandEditor()
{
    plugin = nullptr;
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::Open(void* parent, int width, int height, Plugin* owner)
{
    if (running.load())
        return;
    plugin = owner;
    if (plugin) {
        const int mode = static_cast<int>(plugin->GetParam(joxcore::kDisplayMode)->Value());
        for (int i = 0; i < 4; ++i)
            ui.viewFlags[i] = (i == mode);
        ui.balanceAvgMs = static_cast<float>(plugin->GetParam(joxcore::kBalanceAvg)->Value());
    }
    StartInput();
    waker = tvui::Waker::create();
    running.store(true);
    InitData init;
    init.parentWindow = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(parent));
    init.width = width;
    init.height = height;
    try {
        uiThread = std::thread(&SingleBandEditor::UIThreadFunc, this, init);
    } catch (...) {
        running.store(false);
        throw;
    }
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::Close()
{
    // The loop comes back within one frame and never waits on this thread, so a wake and a join
    // always finish.
    running.exchange(false);
    if (waker)
        waker->wake();
    if (uiThread.joinable())
        uiThread.join();
    resizing = false;
    hoverId = -1;
    activeId = -1;
}

template <class Derived, class Plugin, class EditionState>
std::optional<tvui::PresenterKind> SingleBandEditor<Derived, Plugin, EditionState>::PresentationPath() const
{
    const int kind = presentation.load();
    if (kind < 0)
        return std::nullopt;
    return static_cast<tvui::PresenterKind>(kind);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::LastPointer(float& x, float& y) const
{
    x = pointerX.load();
    y = pointerY.load();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::UIThreadFunc(InitData init)
{
    world = tvui::World::create("Jox", nullptr, waker);
    if (!world) {
        running.store(false);
        return;
    }

    // The presentation path is decided before the window exists (its visual depends on it).
    tvui::PresenterOptions options;
    const int forced = gForcedPresenter.load();
    if (forced >= 0)
        options.force = static_cast<tvui::PresenterKind>(forced);
    presenter = tvui::createPresenter(world.get(), options);

    view = std::make_unique<tvui::View>(*world);
    Derived* self = static_cast<Derived*>(this);
    view->setEventHandler(
        [self](tvui::View& v, const tvui::Event& event) { Derived::EventCallback(self, v, event); });
    AttachInputView(view.get());
    parentWindow = init.parentWindow;
    view->setParent(parentWindow);
    view->setSizeHint(tvui::SizeHint::Default, init.width, init.height);
    if (presenter)
        presenter->configureView(*view);
    if (!view->realize()) {
        AttachInputView(nullptr);
        presenter.reset();
        view.reset();
        world.reset();
        running.store(false);
        return;
    }
    if (presenter && !presenter->attach(*view))
        presenter.reset();
    presentation.store(presenter ? static_cast<int>(presenter->kind()) : -1);
    view->show();
    viewWindow.store(view->nativeWindow());
    view->size(followedWidth, followedHeight);

    // Events are handled as they arrive; frames are drawn on the pacer's turns when what they show changed.
    pacer = tvui::FramePacer{};
    while (running.load()) {
        const double now = tvui::World::time();
        const double left = pacer.untilNextTurn(now);
        if (left > 1e-6) {
            world->update(left);
            AfterWait();
            continue;
        }
        if (pacer.turn(now, DrawStateSignal())) {
            RenderFrame();
            pacer.frameDrawn(tvui::World::time() - now);
        }
    }

    if (view->hasFocus())
        view->releaseFocus();
    world->update(0.0);  // whatever is still queued
    StopInput();
    AttachInputView(nullptr);
    // Releases the presenter's hold on the window, then unrealizes (the unrealize event frees the
    // canvas and the logo); both are safe when the host has already destroyed the window.
    if (presenter)
        presenter->detach();
    view->unrealize();
    presenter.reset();
    view.reset();
    world.reset();
    running.store(false);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::RenderFrame()
{
    int width = 0;
    int height = 0;
    view->size(width, height);
    tvui::Event expose;
    expose.type = tvui::EventType::expose;
    expose.width = width;
    expose.height = height;
    drawingFrame = true;
    view->dispatch(expose);
    drawingFrame = false;
}

template <class Derived, class Plugin, class EditionState>
std::uint64_t SingleBandEditor<Derived, Plugin, EditionState>::DrawStateSignal()
{
    tvui::StateHasher h;
    int width = 0;
    int height = 0;
    view->size(width, height);
    h.add(width).add(height).add(uiScale.load()).add(resizing).add(vg != nullptr);
    if (plugin) {
        const joxcore::MeterValues m = plugin->GetMeters();
        h.add(m.inPeak[0]).add(m.inPeak[1]).add(m.outPeak[0]).add(m.outPeak[1]).add(m.grDb);
        for (int i = 0; i < plugin->NParams(); ++i)
            h.add(plugin->GetParam(i)->Value());
    }
    {
        std::lock_guard<std::mutex> lock(idLock);
        h.add(hoverId).add(activeId);
    }
    h.add(UiStateSignal(ui, tvui::World::time()));
    float pending[5] = {};
    bool analyserPending = false;
    if (plugin) {
        const joxcore::MeterValues m = plugin->GetMeters();
        const float raw[5] = {m.inPeak[0], m.inPeak[1], m.outPeak[0], m.outPeak[1], m.grDb};
        std::copy(raw, raw + 5, pending);
        auto& presets = plugin->GetPresetManager();
        h.add(presets.GetCurrentIndex()).add(presets.Size()).add(presets.IsModified());
        if (ui.viewFlags[0] || ui.viewFlags[1] || ui.viewFlags[2] || ui.viewFlags[3]) {
            // A whole hop of audio waiting for the analyser: frames run until it is taken (the
            // analyser works on every second call).
            const SpectralAnalyzer& a = plugin->GetAnalyser();
            for (const SpscRingBuffer* ring : {&a.inputRing, &a.outputRing}) {
                const std::uint32_t unread = ring->writeCount.load(std::memory_order_acquire) -
                                             ring->readCount.load(std::memory_order_relaxed);
                analyserPending |= unread >= static_cast<std::uint32_t>(SpectralAnalyzer::kHop);
            }
        }
        if constexpr (std::is_same_v<EditionState, SharingUiState>) {
            h.add(plugin->shmStatus.load()).add(plugin->sendOn.load()).add(plugin->latencyCompOn.load());
            AddText(h, plugin->GetInstanceName());
            AddText(h, plugin->GetShmSource());
            h.add(plugin->GetConnectedPlugins().size());
        }
    }
    pacer.setAnimating(analyserPending || UiAnimating(ui, pending));
    return h.value();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::AfterWait()
{
    // The view follows the host window's size; a size it took from there sets the fitting scale at
    // once instead of approaching it frame by frame.
    if (resizing || !view)
        return;
    int width = 0;
    int height = 0;
    view->size(width, height);
    if (width > 0 && height > 0 && (width != followedWidth || height != followedHeight)) {
        followedWidth = width;
        followedHeight = height;
        uiScale.store(FitScale(static_cast<float>(width), static_cast<float>(height)));
    }
}

template <class Derived, class Plugin, class EditionState>
int SingleBandEditor<Derived, Plugin, EditionState>::HandleEvent(tvui::View& v, const tvui::Event& event)
{
    switch (event.type) {
    case tvui::EventType::realize: OnRealize(); break;
    case tvui::EventType::unrealize: OnUnrealize(); break;
    case tvui::EventType::configure:
        OnConfigure(event.width, event.height);
        pacer.resized();
        break;
    case tvui::EventType::expose:
        if (drawingFrame)
            OnExpose();
        else
            pacer.invalidate();  // drawn on the next turn
        break;
    case tvui::EventType::close: running.store(false); break;
    case tvui::EventType::focusIn: OnFocusIn(); break;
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
    return 0;
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnRealize()
{
    vg = tvui::createCairoCanvas();
    const std::string fontFile = tvui::findUiFontFile(tvui::bundleResourcesFolder(tvui::moduleFolder()));
    fontId = fontFile.empty() ? -1 : vg->createFont("sans", fontFile.c_str());
    logoImage = vg->createImageMem(0, kLogoMarkPng, kLogoMarkPngSize);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnUnrealize()
{
    if (!vg)
        return;
    releasePanelCache(*vg, panelCache);
    if (logoImage >= 0) {
        vg->deleteImage(logoImage);
        logoImage = -1;
    }
    vg.reset();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnConfigure(int width, int height)
{
    if (width == 0)
        return;
    if (!resizing)
        uiScale.store(std::clamp(static_cast<float>(width) / kCanvasWidth, kMinScale, kMaxScale));
    if (plugin && StoresEditorSize(width, height, resizing, plugin->GetHost()))
        plugin->SetEditorSize(width, height);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnExpose()
{
    if (!vg || fontId < 0 || !running.load())
        return;
    int w = 0;
    int h = 0;
    view->size(w, h);
    float width = static_cast<float>(w);
    float height = static_cast<float>(h);
    if (w == 0 || h == 0) {
        const float factor = static_cast<float>(world->scaleFactor());
        if (w == 0)
            width = kCanvasWidth * factor;
        if (h == 0)
            height = kCanvasHeight * factor;
    }
    float scale = uiScale.load();
    if (!resizing) {
        scale = StepScale(scale, FitScale(width, height));
        uiScale.store(scale);
    }
    CentreOffset(width, height, scale, viewOffset);

    vg->beginFrame(width / scale, height / scale, scale);
    vg->clear(kClearColour);
    vg->translate(viewOffset[0], viewOffset[1]);
    PollMeters();
    DrawPanel();
    vg->endFrame();
    if (presenter)
        presenter->present(vg->frame());
    framesDrawn.fetch_add(1);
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
    BuildDrawState(state, plugin, ui, pendingMeters, tvui::World::time());
    state.resizing = resizing;
    InputAfterBuild(state, state.timeSec);
    int hover = -1;
    int active = -1;
    {
        std::lock_guard<std::mutex> lock(idLock);
        hover = hoverId;
        active = activeId;
    }
    drawPanelCached(*vg, fontId, logoImage, state, hover, active, panelCache, uiScale.load());
    drawOverlays(*vg, fontId, state, hover);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnFocusIn()
{
    ui.scDropdownOpen = false;
    ui.scDropdownHover = -1;
    if (input)
        input->FocusIn();
}

template class SingleBandEditor<JoxUI, JoxPlugin, NoSharingUiState>;
template class SingleBandEditor<JoxQelUI, JoxQelPlugin, SharingUiState>;

} // namespace joxui

int JoxUI_onEvent(JoxUI* ui, tvui::View& view, const tvui::Event& event)
{
    return ui ? ui->HandleEvent(view, event) : 1;
}

int JoxQelUI_onEvent(JoxQelUI* ui, tvui::View& view, const tvui::Event& event)
{
    return ui ? ui->HandleEvent(view, event) : 1;
}
