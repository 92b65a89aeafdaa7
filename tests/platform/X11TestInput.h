#pragma once
// The host side of window tests on an X server: a parent window of the test's own, and input
// sent to a window as the server would deliver it. Include after gtest and any header whose
// names clash with Xlib's macros.
#include <X11/Xlib.h>

namespace tvtest {

// A mapped top-level window of width x height on dpy that takes key and structure events.
inline Window createParentWindow(Display* dpy, int width, int height) {
    const int screen = DefaultScreen(dpy);
    const Window parent = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(width), unsigned(height),
                                              0, BlackPixel(dpy, screen), WhitePixel(dpy, screen));
    XSelectInput(dpy, parent, KeyPressMask | StructureNotifyMask);
    XMapWindow(dpy, parent);
    XSync(dpy, False);
    return parent;
}

// Sends a press or release of `button` at (x, y) of window, with modifier and button state `state`.
inline void sendButton(Display* dpy, Window window, int x, int y, unsigned button, bool press, unsigned state) {
    XEvent b{};
    b.xbutton.type = press ? ButtonPress : ButtonRelease;
    b.xbutton.display = dpy;
    b.xbutton.window = window;
    b.xbutton.root = DefaultRootWindow(dpy);
    b.xbutton.x = x;
    b.xbutton.y = y;
    b.xbutton.button = button;
    b.xbutton.state = state;
    b.xbutton.same_screen = True;
    XSendEvent(dpy, window, False, press ? ButtonPressMask : ButtonReleaseMask, &b);
}

// Sends a press of `button` at (x, y) of window, with modifier `state`.
inline void sendButtonPress(Display* dpy, Window window, int x, int y, unsigned button, unsigned state = 0) {
    sendButton(dpy, window, x, y, button, true, state);
}

// Sends pointer motion to (x, y) of window with modifier and button state `state`.
inline void sendMotion(Display* dpy, Window window, int x, int y, unsigned state) {
    XEvent m{};
    m.xmotion.type = MotionNotify;
    m.xmotion.display = dpy;
    m.xmotion.window = window;
    m.xmotion.root = DefaultRootWindow(dpy);
    m.xmotion.x = x;
    m.xmotion.y = y;
    m.xmotion.state = state;
    m.xmotion.same_screen = True;
    XSendEvent(dpy, window, False, PointerMotionMask, &m);
}

// A key press or release of `keycode` naming `window`, with modifier `state` and server time `time` (ms).
inline XEvent keyEvent(Display* dpy, Window window, KeyCode keycode, bool press, unsigned state, Time time) {
    XEvent k{};
    k.xkey.type = press ? KeyPress : KeyRelease;
    k.xkey.display = dpy;
    k.xkey.window = window;
    k.xkey.root = DefaultRootWindow(dpy);
    k.xkey.keycode = keycode;
    k.xkey.state = state;
    k.xkey.time = time;
    k.xkey.same_screen = True;
    return k;
}

// Sends a press or release of `keycode` to window with the server time `time` (ms).
inline void sendKey(Display* dpy, Window window, KeyCode keycode, bool press, Time time) {
    XEvent k = keyEvent(dpy, window, keycode, press, 0, time);
    XSendEvent(dpy, window, False, press ? KeyPressMask : KeyReleaseMask, &k);
}

// Sends a press of the key `keycode` to window.
inline void sendKeyPress(Display* dpy, Window window, KeyCode keycode) { sendKey(dpy, window, keycode, true, 0); }

// Sends a press or release of `keycode` with modifier `state` the way the keyboard would: to the
// window that holds the keyboard focus (or the pointer's window inside it). The event names
// `window` as its window, so a client that gets it can tell it was not forwarded by someone else.
inline void sendKeyToFocus(Display* dpy, Window window, KeyCode keycode, bool press, unsigned state = 0) {
    XEvent k = keyEvent(dpy, window, keycode, press, state, 0);
    XSendEvent(dpy, InputFocus, False, press ? KeyPressMask : KeyReleaseMask, &k);
}

// Takes the key presses queued on dpy; true when one of them was of `keycode` for window `from`.
inline bool takeKeyPressFrom(Display* dpy, Window from, unsigned keycode) {
    bool seen = false;
    XEvent ev{};
    while (XCheckTypedEvent(dpy, KeyPress, &ev) == True)
        seen = seen || (ev.xkey.window == from && ev.xkey.keycode == keycode);
    return seen;
}

// Gives window the keyboard focus and moves the pointer to the screen's bottom-right pixel (outside
// the test windows), so that keys sent to the focus go to the focus window itself.
inline void holdFocus(Display* dpy, Window window) {
    const int screen = DefaultScreen(dpy);
    XWarpPointer(dpy, None, RootWindow(dpy, screen), 0, 0, 0, 0, DisplayWidth(dpy, screen) - 1,
                 DisplayHeight(dpy, screen) - 1);
    XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
}

// The window that holds the keyboard focus.
inline Window focusedWindow(Display* dpy) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus;
}

// Sends the pointer entering (or leaving) window at (x, y).
inline void sendCrossing(Display* dpy, Window window, bool enter, int x, int y) {
    XEvent c{};
    c.xcrossing.type = enter ? EnterNotify : LeaveNotify;
    c.xcrossing.display = dpy;
    c.xcrossing.window = window;
    c.xcrossing.root = DefaultRootWindow(dpy);
    c.xcrossing.x = x;
    c.xcrossing.y = y;
    c.xcrossing.mode = NotifyNormal;
    c.xcrossing.detail = NotifyAncestor;
    c.xcrossing.same_screen = True;
    XSendEvent(dpy, window, False, enter ? EnterWindowMask : LeaveWindowMask, &c);
}

} // namespace tvtest
