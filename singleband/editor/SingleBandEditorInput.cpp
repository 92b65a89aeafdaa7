// The single-band editor's event handling: pointer, wheel, key and text events are mapped to
// canvas units and handed to the editor's input side; the resize grip is handled here, since it
// works in pixels on the window itself.
#include "singleband/editor/SingleBandEditor.h"

#include "singleband/editor/EditorInput.h"
#include "singleband/editor/JoxQelUI.h"
#include "singleband/editor/JoxUI.h"
#include "singleband/editor/PluginEditPort.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace joxui {

namespace {

bool IsCubaseOrNuendo(iplug::EHost host)
{
    return host == iplug::kHostCubase || host == iplug::kHostNuendo;
}

// Pixels of a canvas side at scale, rounded to the nearest (the scale of a drag that restarted
// several times carries float error: 1.4999999 must still give 1380, not 1379).
int PixelsAt(float scale, float canvasSide)
{
    return std::max(1, static_cast<int>(std::lround(scale * canvasSide)));
}

} // namespace

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::StartInput()
{
    if (!plugin || input)
        return;
    editPort = std::make_unique<PluginEditPort<Plugin>>(*plugin);
    input = std::make_unique<EditorInput>(*editPort, ui);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::AttachInputView(tvui::View* v)
{
    if (editPort)
        editPort->SetView(v);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::StopInput()
{
    // Ends a gesture still running (the host must see its end) and closes every popup.
    if (input)
        input->Reset();
    PublishIds();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::PublishIds()
{
    std::lock_guard<std::mutex> lock(idLock);
    if (!input) {
        hoverId = -1;
        activeId = -1;
        return;
    }
    hoverId = input->HoverId();
    activeId = input->ActiveId();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnPointer(const tvui::Event& event)
{
    float cx = 0.0f;
    float cy = 0.0f;
    window.ToCanvas(event.px, event.py, cx, cy);
    pointerX.store(cx);
    pointerY.store(cy);

    switch (event.type) {
    case tvui::EventType::buttonPress: {
        if (event.button != 1)
            break;
        const Rect grip = ControlRect(detail::PortHasSharing<Plugin>::value ? Edition::JoxQel : Edition::Jox,
                                      id::kGrip, DrawState{});
        if (cx >= grip.x && cy >= grip.y) {
            GripPress(event);
            break;
        }
        if (input)
            input->Press(cx, cy, event.mods, event.time);
        break;
    }
    case tvui::EventType::motion:
        if (window.Resizing())
            GripMotion(event);
        else if (input)
            input->Motion(cx, cy);
        break;
    case tvui::EventType::buttonRelease:
        if (event.button != 1)
            break;
        if (window.Resizing())
            GripRelease();
        if (input)
            input->Release(cx, cy);
        break;
    case tvui::EventType::scroll:
        if (input)
            input->Scroll(cx, cy, event.dy, event.time);
        break;
    default: break;
    }
    PublishIds();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::GripPress(const tvui::Event& event)
{
    window.SetResizing(true);
    gripStartX = static_cast<float>(event.px);
    gripStartScale = window.Scale();
    gripLastWidth = PixelsAt(gripStartScale, kCanvasWidth);
    gripLastHeight = PixelsAt(gripStartScale, kCanvasHeight);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::GripMotion(const tvui::Event& event)
{
    const float s = std::clamp((static_cast<float>(event.px) - gripStartX) / kCanvasWidth + gripStartScale,
                               kMinScale, kMaxScale);
    const int w = PixelsAt(s, kCanvasWidth);
    const int h = PixelsAt(s, kCanvasHeight);
    window.SetScale(s);
    if (view)
        view->setSize(w, h);
    if (plugin && (std::abs(w - gripLastWidth) > 5 || std::abs(h - gripLastHeight) > 5)) {
        gripLastWidth = w;
        gripLastHeight = h;
        if (!IsCubaseOrNuendo(plugin->GetHost()))
            plugin->EditorResizeFromUI(w, h, true);
        // The drag goes on from here at the new size.
        gripStartX = static_cast<float>(event.px);
        gripStartScale = s;
    }
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::GripRelease()
{
    window.SetResizing(false);
    const float s = window.Scale();
    const int w = PixelsAt(s, kCanvasWidth);
    const int h = PixelsAt(s, kCanvasHeight);
    if (view)
        view->setSize(w, h);
    if (!plugin)
        return;
    if (IsCubaseOrNuendo(plugin->GetHost()))
        plugin->SetEditorSize(w, h);
    else
        plugin->EditorResizeFromUI(w, h, true);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnKey(tvui::View& v, const tvui::Event& event)
{
    const bool press = event.type == tvui::EventType::keyPress;
    if (!input) {
        v.forwardKeyToHost(event.keycode, event.nativeState, press);
        return;
    }
    if (press)
        input->KeyPress(event.key, event.keycode, event.mods, event.nativeState);
    else
        input->KeyRelease(event.keycode, event.nativeState);
    PublishIds();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnText(const tvui::Event& event)
{
    if (input)
        input->Text(event.text);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnPointerOut()
{
    if (input)
        input->Leave();
    PublishIds();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::InputAfterBuild(const DrawState& state, double now)
{
    if (!input)
        return;
    input->SetDrawnSources(state.connectedPlugins);
    input->Tick(now);  // also every loop turn, from the frame signal
}

#define JOXUI_INPUT_MEMBERS(D, P, S)                                                                                 \
    template void SingleBandEditor<D, P, S>::StartInput();                                                           \
    template void SingleBandEditor<D, P, S>::AttachInputView(tvui::View*);                                           \
    template void SingleBandEditor<D, P, S>::StopInput();                                                            \
    template void SingleBandEditor<D, P, S>::PublishIds();                                                           \
    template void SingleBandEditor<D, P, S>::OnPointer(const tvui::Event&);                                          \
    template void SingleBandEditor<D, P, S>::GripPress(const tvui::Event&);                                          \
    template void SingleBandEditor<D, P, S>::GripMotion(const tvui::Event&);                                         \
    template void SingleBandEditor<D, P, S>::GripRelease();                                                          \
    template void SingleBandEditor<D, P, S>::OnKey(tvui::View&, const tvui::Event&);                                 \
    template void SingleBandEditor<D, P, S>::OnText(const tvui::Event&);                                             \
    template void SingleBandEditor<D, P, S>::OnPointerOut();                                                         \
    template void SingleBandEditor<D, P, S>::InputAfterBuild(const DrawState&, double);

JOXUI_INPUT_MEMBERS(JoxUI, JoxPlugin, NoSharingUiState)
JOXUI_INPUT_MEMBERS(JoxQelUI, JoxQelPlugin, SharingUiState)

} // namespace joxui
