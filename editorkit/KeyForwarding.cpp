/*
 * One bit per keycode below 256 remembers whether its press reached the host, so Release forwards
 * only releases of forwarded presses.
 */
#include "editorkit/KeyForwarding.h"

#include "editorkit/EditPort.h"

namespace tvkit {

void KeyForwarder::Press(EditPort& port, std::uint32_t keycode, std::uint32_t nativeState, bool forward)
{
    if (keycode < forwarded.size())
        forwarded.set(keycode, forward);
    if (forward)
        port.ForwardKey(keycode, nativeState, true);
}

void KeyForwarder::Release(EditPort& port, std::uint32_t keycode, std::uint32_t nativeState)
{
    if (keycode >= forwarded.size() || !forwarded.test(keycode))
        return;
    // The bit is cleared first, so a repeated release is dropped.
    forwarded.reset(keycode);
    port.ForwardKey(keycode, nativeState, false);
}

} // namespace tvkit
