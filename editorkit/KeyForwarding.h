#pragma once
// The rule for keys an editor does not use: the host gets them, and a key release goes on only
// when its press went on (a press an open text field took keeps its release too).
#include "platform/TvWindow.h"

#include <bitset>
#include <cstdint>

namespace tvkit {

class EditPort;

class KeyForwarder {
public:
    // Records whether the press of keycode was forwarded, and forwards it through port when it was. Editor thread.
    void Press(EditPort& port, std::uint32_t keycode, std::uint32_t nativeState, bool forward);
    // Forwards the release of keycode only when its press was forwarded. Editor thread.
    void Release(EditPort& port, std::uint32_t keycode, std::uint32_t nativeState);

private:
    std::bitset<256> forwarded;
};

// Hands a key event of the view to an editor's input (KeyPress(key, keycode, mods, nativeState) and
// KeyRelease(keycode, nativeState)); without an input every key goes on to the host. Editor thread.
template <class Input>
void RouteKey(Input* input, tvui::View& view, const tvui::Event& event)
{
    const bool press = event.type == tvui::EventType::keyPress;
    if (!input)
        view.forwardKeyToHost(event.keycode, event.nativeState, press);
    else if (press)
        input->KeyPress(event.key, event.keycode, event.mods, event.nativeState);
    else
        input->KeyRelease(event.keycode, event.nativeState);
}

} // namespace tvkit
