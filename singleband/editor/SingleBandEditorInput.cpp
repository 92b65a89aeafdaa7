// The single-band editor's event handling: pointer, wheel, key and text events are mapped to
// canvas units and handed to the editor's input side; a press on the resize grip starts the
// editor window's grip drag, whose sizes are told to the host from here.
#include "singleband/editor/SingleBandEditor.h"

#include "editorkit/GripHosting.h"
#include "editorkit/KeyForwarding.h"
#include "singleband/editor/EditorInput.h"
#include "singleband/editor/JoxQelUI.h"
#include "singleband/editor/JoxUI.h"
#include "singleband/editor/PluginEditPort.h"

#include <algorithm>

namespace joxui {

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::StartInput()
{
    // Built at most once, and only with a plug-in. editPort is declared before input, so input is
    // destroyed first.
    if (!plugin || input)
        return;
    editPort = std::make_unique<PluginEditPort<Plugin>>(*plugin);
    input = std::make_unique<EditorInput>(*editPort, ui);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::AttachInputView(tvui::View* v)
{
    // The port gets the view on realize and null on unrealize; without a port nothing happens.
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
    // Without an input side both ids read as -1.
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
    // Pixels are mapped to canvas units first; the stored position is what LastPointer returns.
    window.ToCanvas(event.px, event.py, cx, cy);
    pointerX.store(cx);
    pointerY.store(cy);

    switch (event.type) {
    case tvui::EventType::buttonPress: {
        // Only button 1 presses and releases act; any other button only updates the pointer
        // position and the ids.
        if (event.button != 1)
            break;
        // The grip is looked up for this edition with a default draw state. Any press with cx and
        // cy at or past the grip's top-left corner starts a resize.
        const Rect grip = ControlRect(tvkit::detail::PortHasSharing<Plugin>::value ? Edition::JoxQel : Edition::Jox,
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
        // While a grip drag runs, motion resizes the window and does not reach the input side.
        if (window.Resizing())
            GripMotion(event);
        else if (input)
            input->Motion(cx, cy);
        break;
    case tvui::EventType::buttonRelease:
        if (event.button != 1)
            break;
        // A release ends the grip drag and still reaches the input side, so a pending press there
        // is closed too.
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
    // The ids are republished after every pointer event, so the frame signal sees hover and press
    // changes.
    PublishIds();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::GripPress(const tvui::Event& event)
{
    window.BeginGripDrag(event.px);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::GripMotion(const tvui::Event& event)
{
    // With a plug-in, FollowGrip drives the drag and tells the host the sizes; without one, only
    // the window follows the pointer.
    if (plugin)
        tvkit::FollowGrip(window, *plugin, event.px);
    else
        window.GripDragTo(event.px);
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::GripRelease()
{
    if (plugin)
        tvkit::EndGrip(window, *plugin);
    else
        window.EndGripDrag();
}

template <class Derived, class Plugin, class EditionState>
void SingleBandEditor<Derived, Plugin, EditionState>::OnKey(tvui::View& v, const tvui::Event& event)
{
    // RouteKey receives the input side even when it is null; the ids are republished only when an
    // input side exists.
    tvkit::RouteKey(input.get(), v, event);
    if (input)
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
    // The input side learns the sources exactly as this frame draws them.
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

// These members are defined in this file, so both editions' forms are emitted here.
JOXUI_INPUT_MEMBERS(JoxUI, JoxPlugin, NoSharingUiState)
JOXUI_INPUT_MEMBERS(JoxQelUI, JoxQelPlugin, SharingUiState)

} // namespace joxui
