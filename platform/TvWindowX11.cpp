// Window layer on Xlib: one connection per world, polled together with an eventfd.
#include "platform/TvWindow.h"
#include "platform/TvX11Errors.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tvui {

// ---------------------------------------------------------------- Waker

std::shared_ptr<Waker> Waker::create() {
    // Non-blocking, so the read loop in drain stops with EAGAIN once the counter is zero instead
    // of blocking; close-on-exec keeps the fd out of child processes.
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // World::create fails in turn when it has to make its own waker and this returns null.
    if (fd < 0) return nullptr;
    // The constructor is private, so make_shared cannot reach it; the shared_ptr is built from
    // new.
    return std::shared_ptr<Waker>(new Waker(fd));
}

Waker::~Waker() {
    // A negative fd would mean no eventfd, so nothing is closed then.
    if (fd_ >= 0) ::close(fd_);
}

void Waker::wake() {
    // Each wake adds 1 to the eventfd counter; several wakes before a drain stay one readable
    // state. The write result is ignored: if the counter is full, the write fails but the fd is
    // already readable.
    const uint64_t one = 1;
    ssize_t r = ::write(fd_, &one, sizeof one);
    (void)r;
}

void Waker::drain() {
    uint64_t v;
    // Without EFD_SEMAPHORE one read returns the whole counter and resets it to zero, so the loop
    // normally runs once and ends on EAGAIN.
    while (::read(fd_, &v, sizeof v) == ssize_t(sizeof v)) {}
}

// ---------------------------------------------------------------- internals

struct World::Impl {
    Display* dpy = nullptr;
    std::shared_ptr<Waker> waker;
    std::string className;
    // Null when XOpenIM failed; key events are then neither filtered nor looked up through an
    // input context, and text comes from XLookupString.
    XIM im = nullptr;
    // wmDelete is compared with the first data word of ClientMessage events to produce close
    // events.
    Atom wmProtocols = 0, wmDelete = 0;
    // Only realized views: realize appends, unrealize erases, and the destructor unrealizes from
    // the back until the list is empty.
    std::vector<View::Impl*> views;

    void handle(XEvent& ev);
};

struct View::Impl {
    // Passed to the handler, so handlers receive the public View rather than this Impl.
    View* owner = nullptr;
    World* world = nullptr;
    // 0 while unrealized; stays nonzero after the window is lost until unrealize runs.
    Window win = 0;
    Window parent = 0;
    bool followParent = true;
    // Set by DestroyNotify for the own window; unrealize then skips XDestroyWindow and show, hide
    // and setSize do nothing.
    bool lost = false;
    // Set by DestroyNotify for the parent; unrealize then leaves the parent's event mask alone and
    // hostTopLevel and parentSize give up.
    bool parentLost = false;
    Visual* visual = nullptr;
    int depth = 0;
    // Created only when the chosen visual is not the screen default; freed by unrealize or by a
    // failed realize.
    Colormap ownColormap = 0;
    XIC ic = nullptr;
    // Values of 0 or below mean unset; they are read only by realize.
    int defaultW = 0, defaultH = 0, minW = 0, minH = 0, maxW = 0, maxH = 0;
    int width = 0, height = 0;
    // Indexed by keycode & 0xFF; X key codes lie in 8..255, so each has its own bit.
    std::bitset<256> keysDown;  // key codes pressed and not yet released, for auto-repeat
    Window focusBefore = None;  // focus holder when the view last took the focus (None or PointerRoot: no window)
    unsigned long grabSerial = 0;  // request serial of the view's last own focus request not yet answered, 0 none
    EventHandler handler;

    Display* dpy() const { return world->impl()->dpy; }
    void emit(Event& e) {
        // Stamps the world clock before delivery; dispatch does not, so its events keep the
        // caller's time.
        e.time = World::time();
        if (handler) handler(*owner, e);
    }
    void handle(XEvent& ev);
    void handleKey(XEvent& ev);
    // The host's top-level window above the parent (0 when there is none or it is gone); its root in `root`.
    Window hostTopLevel(Window& root) const;
    // True when w still exists and is shown on screen (never for None or PointerRoot).
    bool viewable(Window w) const;
    // True when a release of `k` is the first half of an auto-repeat pair (press of the same key
    // at the same time queued right behind it); that press is then taken off the queue into `next`.
    bool takeRepeatPress(const XKeyEvent& k, XEvent& next);
};

namespace {

// Only Shift, Control, Mod1 (as Alt) and Mod4 (as Super) are mapped; Lock and the other modifier
// bits are dropped.
uint32_t modsFromState(unsigned state) {
    uint32_t m = 0;
    if (state & ShiftMask) m |= ModShift;
    if (state & ControlMask) m |= ModCtrl;
    if (state & Mod1Mask) m |= ModAlt;
    if (state & Mod4Mask) m |= ModSuper;
    return m;
}

uint32_t keyFromKeysym(KeySym sym) {
    switch (sym) {
    case XK_BackSpace: return KeyBackspace;
    // Shift+Tab arrives as ISO_Left_Tab and is reported as plain Tab; the Shift bit stays in mods.
    case XK_Tab: case XK_ISO_Left_Tab: return KeyTab;
    case XK_Return: case XK_KP_Enter: return KeyEnter;
    case XK_Escape: return KeyEscape;
    case XK_Delete: case XK_KP_Delete: return KeyDelete;
    // Keypad navigation keysyms map to the same values as the main keys.
    case XK_Left: case XK_KP_Left: return KeyLeft;
    case XK_Right: case XK_KP_Right: return KeyRight;
    case XK_Up: case XK_KP_Up: return KeyUp;
    case XK_Down: case XK_KP_Down: return KeyDown;
    case XK_Home: case XK_KP_Home: return KeyHome;
    case XK_End: case XK_KP_End: return KeyEnd;
    case XK_Page_Up: case XK_KP_Page_Up: return KeyPageUp;
    case XK_Page_Down: case XK_KP_Page_Down: return KeyPageDown;
    case XK_Insert: case XK_KP_Insert: return KeyInsert;
    case XK_Shift_L: case XK_Shift_R: return KeyShift;
    case XK_Control_L: case XK_Control_R: return KeyCtrl;
    case XK_Alt_L: case XK_Alt_R: return KeyAlt;
    case XK_Super_L: case XK_Super_R: return KeySuper;
    case XK_Menu: return KeyMenu;
    case XK_Caps_Lock: return KeyCapsLock;
    default: break;
    }
    // F1..F12 keysyms are consecutive, e.g. F5 = XK_F1 + 4 gives KeyF1 + 4 = 0xE104.
    if (sym >= XK_F1 && sym <= XK_F12) return uint32_t(KeyF1 + (sym - XK_F1));
    // Latin-1 keysyms equal their code points, e.g. XK_a 0x61 gives 'a'; 0x7F..0x9F are not
    // characters here.
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return uint32_t(sym);
    // Unicode keysyms are 0x01000000 plus the code point, e.g. 0x010020AC gives 0x20AC.
    if ((sym & 0xFF000000UL) == 0x01000000UL) return uint32_t(sym & 0x00FFFFFFUL);
    return 0;
}

// Appends the UTF-8 form of one code point.
int encodeUtf8(uint32_t cp, char* out) {
    // Writes up to four bytes to out and returns the count; the caller must leave room. In this
    // file only Latin-1 bytes are passed, e.g. 0xE9 becomes 0xC3 0xA9.
    if (cp < 0x80) { out[0] = char(cp); return 1; }
    if (cp < 0x800) { out[0] = char(0xC0 | (cp >> 6)); out[1] = char(0x80 | (cp & 0x3F)); return 2; }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12)); out[1] = char(0x80 | ((cp >> 6) & 0x3F)); out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18)); out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F)); out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// Length of the UTF-8 character starting with byte b.
int utf8Length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    // Continuation bytes (0x80..0xBF) and bytes from 0xF8 up count as one byte, so a scan over bad
    // input still moves forward.
    return 1;
}

}  // namespace

void World::Impl::handle(XEvent& ev) {
    // Events the input method consumes (for example parts of a compose sequence) are not
    // dispatched at all.
    if (im && XFilterEvent(&ev, None)) return;
    // Find the view first: its handler may change the list of views.
    View::Impl* target = nullptr;
    // Events on a parent window go to the first view in the list with that parent, since realize
    // selects StructureNotify on it.
    for (View::Impl* v : views) {
        if (v->win && ev.xany.window == v->win) { target = v; break; }
        if (v->parent && ev.xany.window == v->parent) { target = v; break; }
    }
    // The search is finished before the handler runs, so a handler that unrealizes views and thus
    // erases from views cannot disturb the loop.
    if (target) target->handle(ev);
}

void View::Impl::handle(XEvent& ev) {
    Event e;
    // Parent events only drive following and loss detection; none of them reaches the handler.
    if (ev.xany.window == parent && parent != win) {
        if (ev.type == ConfigureNotify && ev.xconfigure.window == parent) {
            // Zero sizes and unchanged sizes are ignored; the ConfigureNotify that the resize
            // causes on the own window later updates width and height and emits configure.
            if (followParent && win && !lost && ev.xconfigure.width > 0 && ev.xconfigure.height > 0 &&
                (ev.xconfigure.width != width || ev.xconfigure.height != height)) {
                XResizeWindow(dpy(), win, unsigned(ev.xconfigure.width), unsigned(ev.xconfigure.height));
                // Flushed so the resize reaches the server now instead of with the next later
                // request.
                XFlush(dpy());
            }
        } else if (ev.type == DestroyNotify && ev.xdestroywindow.window == parent) {
            parentLost = true;
        }
        return;
    }
    switch (ev.type) {
    case ConfigureNotify:
        // Only the own window's configure updates the stored size.
        if (ev.xconfigure.window != win) break;
        width = ev.xconfigure.width;
        height = ev.xconfigure.height;
        e.type = EventType::configure;
        e.x = ev.xconfigure.x;
        e.y = ev.xconfigure.y;
        e.width = width;
        e.height = height;
        emit(e);
        break;
    case DestroyNotify:
        // isRealized becomes false while win stays set, so unrealize still emits unrealize and
        // cleans up.
        if (ev.xdestroywindow.window == win) lost = true;
        break;
    case Expose:
        // A nonzero count means more expose events follow; only the last is emitted, carrying only
        // that last rectangle, not the union.
        if (ev.xexpose.count != 0) break;
        e.type = EventType::expose;
        e.x = ev.xexpose.x;
        e.y = ev.xexpose.y;
        e.width = ev.xexpose.width;
        e.height = ev.xexpose.height;
        emit(e);
        break;
    case FocusIn:
    case FocusOut:
        // NotifyPointer focus events are sent to the window under the pointer while the focus
        // follows the pointer; they are not focus changes of this view.
        if (ev.xfocus.detail == NotifyPointer) break;
        if (ev.type == FocusOut) keysDown.reset();  // releases elsewhere never reach us
        e.type = ev.type == FocusIn ? EventType::focusIn : EventType::focusOut;
        // The focus change the server made for our own request carries that request's serial;
        // later ones (someone else moved the focus) carry later serials.
        if (grabSerial != 0 && ev.xfocus.serial >= grabSerial) {
            // Example: grabFocus notes serial 500; a FocusIn with serial 500 is marked ownRequest,
            // one with a later serial is not, and events before 500 leave the note pending. After
            // the first match the note is cleared, so at most one focusIn is marked.
            e.ownRequest = ev.type == FocusIn && ev.xfocus.serial == grabSerial;
            grabSerial = 0;
        }
        emit(e);
        break;
    case EnterNotify:
    case LeaveNotify:
        // NotifyInferior crossings come from the pointer moving into or out of a child window of
        // the view; they are not reported.
        if (ev.xcrossing.window != win || ev.xcrossing.detail == NotifyInferior) break;
        e.type = ev.type == EnterNotify ? EventType::pointerIn : EventType::pointerOut;
        e.px = ev.xcrossing.x;
        e.py = ev.xcrossing.y;
        e.mods = modsFromState(ev.xcrossing.state);
        emit(e);
        break;
    case KeyPress:
    case KeyRelease:
        handleKey(ev);
        break;
    case ButtonPress:
    case ButtonRelease: {
        XButtonEvent& b = ev.xbutton;
        e.px = b.x;
        e.py = b.y;
        e.mods = modsFromState(b.state);
        // Buttons 4..7 are wheel steps: 4 up (dy +1), 5 down (dy -1), 6 left (dx -1), 7 right (dx
        // +1); their releases produce no event.
        if (b.button >= 4 && b.button <= 7) {
            if (ev.type != ButtonPress) break;
            e.type = EventType::scroll;
            e.dy = b.button == 4 ? 1.0 : b.button == 5 ? -1.0 : 0.0;
            e.dx = b.button == 6 ? -1.0 : b.button == 7 ? 1.0 : 0.0;
        } else {
            e.type = ev.type == ButtonPress ? EventType::buttonPress : EventType::buttonRelease;
            // Other buttons keep their X number, so side buttons stay 8 and 9.
            e.button = int(b.button);
        }
        emit(e);
        break;
    }
    case MotionNotify:
        e.type = EventType::motion;
        e.px = ev.xmotion.x;
        e.py = ev.xmotion.y;
        e.mods = modsFromState(ev.xmotion.state);
        emit(e);
        break;
    case ClientMessage:
        // Only top-level views register WM_DELETE_WINDOW in realize, so only they get close events
        // this way.
        if (Atom(ev.xclient.data.l[0]) == world->impl()->wmDelete) {
            e.type = EventType::close;
            emit(e);
        }
        break;
    default:
        break;
    }
}

bool View::Impl::takeRepeatPress(const XKeyEvent& k, XEvent& next) {
    // QueuedAfterReading reads waiting data without blocking; returning on 0 keeps XPeekEvent,
    // which would block, from being called on an empty queue.
    if (XEventsQueued(dpy(), QueuedAfterReading) == 0) return false;
    XPeekEvent(dpy(), &next);
    // A real release followed by a fresh press has a later server time; only a press with the same
    // window, key code and time counts as auto-repeat.
    if (next.type != KeyPress || next.xkey.window != k.window || next.xkey.keycode != k.keycode ||
        next.xkey.time != k.time)
        return false;
    // The press is taken off the queue so World::update does not handle it a second time.
    XNextEvent(dpy(), &next);
    return true;
}

void View::Impl::handleKey(XEvent& ev) {
    if (ev.type == KeyRelease) {
        // Without detectable auto-repeat the server sends release + press pairs while a key is held.
        XEvent next;
        if (takeRepeatPress(ev.xkey, next)) {
            // The taken press skipped World::Impl::handle, so it goes through the input method
            // filter here; a filtered press emits nothing, and the release is dropped either way.
            if (world->impl()->im && XFilterEvent(&next, None)) return;
            // The release is replaced by the press; its key is still set in keysDown, so the press
            // below reports repeat.
            ev = next;
        }
    }
    XKeyEvent& k = ev.xkey;
    Event e;
    e.type = ev.type == KeyPress ? EventType::keyPress : EventType::keyRelease;
    e.keycode = k.keycode;
    e.nativeState = k.state;
    e.mods = modsFromState(k.state);
    // Index 0 is the unshifted keysym: Shift+a gives key 'a' while the text event carries "A".
    e.key = keyFromKeysym(XLookupKeysym(&k, 0));
    e.px = k.x;
    e.py = k.y;
    const size_t code = k.keycode & 0xFFu;
    if (ev.type == KeyPress) {
        // With detectable auto-repeat a held key sends presses without releases, so a press of a
        // key already down is a repeat.
        e.repeat = keysDown.test(code);
        keysDown.set(code);
    } else {
        keysDown.reset(code);
    }
    emit(e);
    // Text follows the key event only for presses, and not after the window was destroyed by
    // someone else.
    if (ev.type != KeyPress || lost) return;
    char buf[64] = {};
    int len = 0;
    KeySym sym = 0;
    if (ic) {
        Status status = 0;
        // One byte is kept back from the lookup so buf stays zero-terminated.
        len = Xutf8LookupString(ic, &k, buf, int(sizeof buf) - 1, &sym, &status);
        // XBufferOverflow, XLookupKeySym and XLookupNone all give no text.
        if (status != XLookupChars && status != XLookupBoth) len = 0;
    } else {
        char latin[16] = {};
        const int n = XLookupString(&k, latin, int(sizeof latin), &sym, nullptr);
        // XLookupString yields Latin-1 bytes; each becomes one or two UTF-8 bytes, and the len
        // bound leaves room for four.
        for (int i = 0; i < n && len < int(sizeof buf) - 4; ++i) len += encodeUtf8(uint8_t(latin[i]), buf + len);
    }
    // Keeps a negative or too large length from the lookups inside buf.
    len = std::clamp(len, 0, int(sizeof buf) - 1);
    for (int i = 0; i < len;) {
        // The length comes from the lead byte, cut to the bytes left, so a truncated sequence
        // never reads past len.
        const int n = std::min(utf8Length(uint8_t(buf[i])), len - i);
        const unsigned char c0 = uint8_t(buf[i]);
        // Single-byte controls (Backspace 8, Tab 9, Enter 13, Escape 27, Delete 127) are left to
        // the key event's key field and give no text event.
        if (!(n == 1 && (c0 < 0x20 || c0 == 0x7F))) {
            Event t;
            t.type = EventType::text;
            t.keycode = k.keycode;
            t.mods = e.mods;
            t.repeat = e.repeat;
            // n is at most 4 and t.text starts zeroed, so the copied character stays
            // zero-terminated.
            std::memcpy(t.text, buf + i, size_t(n));
            emit(t);
        }
        i += n;
    }
}

// ---------------------------------------------------------------- World

World::World() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<World> World::create(const char* className, const char* displayName, std::shared_ptr<Waker> waker) {
    // A waker passed in is shared; only when none is passed is a new one made, and failing that no
    // display is opened.
    if (!waker) waker = Waker::create();
    if (!waker) return nullptr;
    Display* dpy = XOpenDisplay(displayName);
    if (!dpy) return nullptr;
    // Registered so that ownDisplayErrorCount, which realize compares, counts this connection; the
    // destructor unregisters it after closing.
    registerOwnDisplay(dpy);
    std::unique_ptr<World> world(new World());
    Impl& w = *world->impl_;
    w.dpy = dpy;
    w.waker = std::move(waker);
    // A null class name becomes the empty string.
    w.className = className ? className : "";
    w.wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    w.wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    w.im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    // Held keys then repeat as presses without releases in between (servers without XKB send pairs,
    // which the key handling folds).
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(dpy, True, &detectable);
    return world;
}

World::~World() {
    while (!impl_->views.empty()) impl_->views.back()->owner->unrealize();
    if (impl_->im) XCloseIM(impl_->im);
    Display* dpy = impl_->dpy;
    XCloseDisplay(dpy);
    unregisterOwnDisplay(dpy);
}

int World::update(double timeoutSeconds) {
    Impl& w = *impl_;
    int handled = 0;
    auto drain = [&]() {
        // XPending flushes and reads waiting input without blocking, so events queued by handlers
        // during dispatch are handled in the same loop.
        while (XPending(w.dpy) > 0) {
            XEvent ev;
            XNextEvent(w.dpy, &ev);
            w.handle(ev);
            ++handled;
        }
    };
    drain();
    // Waits only when nothing was handled; a timeout of zero or below just dispatches what is
    // already there.
    if (handled == 0 && timeoutSeconds > 0.0) {
        pollfd fds[2] = {{ConnectionNumber(w.dpy), POLLIN, 0}, {w.waker->fd(), POLLIN, 0}};
        // Capped at one hour; e.g. 0.25 s gives tv_sec 0 and tv_nsec 250000000.
        const double t = std::min(timeoutSeconds, 3600.0);
        timespec ts;
        ts.tv_sec = time_t(t);
        ts.tv_nsec = long((t - double(ts.tv_sec)) * 1e9);
        ::ppoll(fds, 2, &ts, nullptr);
        drain();
    }
    // Clears wakes on every return, so one or many wakes make at most the current or next update
    // return early.
    w.waker->drain();
    return handled;
}

void World::wake() { impl_->waker->wake(); }

double World::time() {
    using namespace std::chrono;
    // steady_clock has an unspecified epoch; only differences between values mean anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double World::scaleFactor() const {
    const char* rm = XResourceManagerString(impl_->dpy);
    if (!rm) return 1.0;
    const char* p = std::strstr(rm, "Xft.dpi:");
    if (!p) return 1.0;
    // atof skips the whitespace after the colon, e.g. "Xft.dpi:\t144" gives 144 / 96 = 1.5.
    const double dpi = std::atof(p + 8);
    return dpi > 0.0 ? dpi / 96.0 : 1.0;
}

Display* World::display() const { return impl_->dpy; }
const std::string& World::className() const { return impl_->className; }
const std::shared_ptr<Waker>& World::waker() const { return impl_->waker; }

// ---------------------------------------------------------------- View

View::View(World& world) : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    impl_->world = &world;
}

View::~View() {
    // Does nothing when the view was never realized or was already unrealized.
    unrealize();
}

void View::setEventHandler(EventHandler handler) { impl_->handler = std::move(handler); }
// Read only by realize; changing it later does not move an existing window.
void View::setParent(unsigned long parentWindow) { impl_->parent = Window(parentWindow); }
void View::setFollowParent(bool follow) { impl_->followParent = follow; }

void View::setSizeHint(SizeHint hint, int width, int height) {
    switch (hint) {
    case SizeHint::Default: impl_->defaultW = width; impl_->defaultH = height; break;
    case SizeHint::Min: impl_->minW = width; impl_->minH = height; break;
    case SizeHint::Max: impl_->maxW = width; impl_->maxH = height; break;
    }
}

void View::setVisual(void* visual, int depth) {
    impl_->visual = static_cast<Visual*>(visual);
    impl_->depth = depth;
}

bool View::realize() {
    Impl& v = *impl_;
    // A second realize returns true without sending events again.
    if (v.win) return true;
    Display* dpy = v.dpy();
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    // X errors arrive asynchronously; comparing this count after XSync tells whether creation
    // caused any.
    const unsigned long errorsBefore = ownDisplayErrorCount(dpy);

    // Without a Default hint the window starts at 640 x 480.
    int w = v.defaultW > 0 ? v.defaultW : 640, h = v.defaultH > 0 ? v.defaultH : 480;
    if (v.parent) {
        XWindowAttributes pa {};
        // A parent that no longer exists makes realize fail before anything is created.
        if (!XGetWindowAttributes(dpy, v.parent, &pa)) return false;
        if (v.followParent && pa.width > 0 && pa.height > 0) { w = pa.width; h = pa.height; }
    }
    Visual* visual = v.visual ? v.visual : DefaultVisual(dpy, screen);
    // The depth argument is used only together with a custom visual, and must fit it.
    const int depth = v.visual ? v.depth : DefaultDepth(dpy, screen);
    Colormap cmap = DefaultColormap(dpy, screen);
    // A window with a non-default visual needs a colormap of that visual, else creation fails with
    // BadMatch.
    if (visual != DefaultVisual(dpy, screen)) cmap = v.ownColormap = XCreateColormap(dpy, root, visual, AllocNone);

    XSetWindowAttributes attrs {};
    attrs.colormap = cmap;
    attrs.border_pixel = 0;
    // With no background the server does not clear exposed areas; their content is undefined until
    // the handler draws.
    attrs.background_pixmap = None;
    attrs.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                       ButtonReleaseMask | PointerMotionMask | FocusChangeMask | EnterWindowMask | LeaveWindowMask;
    v.win = XCreateWindow(dpy, v.parent ? v.parent : root, 0, 0, unsigned(w), unsigned(h), 0, depth, InputOutput,
                          visual, CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &attrs);
    // Needed for following the parent's size and noticing its destruction; this replaces any mask
    // this connection had on the parent.
    if (v.parent) XSelectInput(dpy, v.parent, StructureNotifyMask);
    // Waits until the server has processed the requests, so their errors are counted before the
    // check.
    XSync(dpy, False);
    if (!v.win || ownDisplayErrorCount(dpy) != errorsBefore) {
        if (v.win) XDestroyWindow(dpy, v.win);
        if (v.ownColormap) XFreeColormap(dpy, v.ownColormap);
        v.ownColormap = 0;
        v.win = 0;
        XSync(dpy, False);
        return false;
    }
    v.width = w;
    v.height = h;
    // Clears loss flags left from an earlier realization.
    v.lost = v.parentLost = false;

    World::Impl& wi = *v.world->impl();
    XClassHint classHint {};
    // XClassHint takes char*, so a writable copy is used.
    std::string cls = wi.className;
    classHint.res_name = cls.data();
    classHint.res_class = cls.data();
    XSetClassHint(dpy, v.win, &classHint);
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
        // The base size is the initial size; min and max sizes are set only when both of their
        // values are positive.
        hints->flags = PBaseSize;
        hints->base_width = w;
        hints->base_height = h;
        if (v.minW > 0 && v.minH > 0) { hints->flags |= PMinSize; hints->min_width = v.minW; hints->min_height = v.minH; }
        if (v.maxW > 0 && v.maxH > 0) { hints->flags |= PMaxSize; hints->max_width = v.maxW; hints->max_height = v.maxH; }
        XSetWMNormalHints(dpy, v.win, hints);
        XFree(hints);
    }
    // Only top-level views ask the window manager for WM_DELETE_WINDOW, which becomes close
    // events.
    if (!v.parent) XSetWMProtocols(dpy, v.win, &wi.wmDelete, 1);
    if (wi.im) {
        // May give null; handleKey then falls back to XLookupString.
        v.ic = XCreateIC(wi.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, v.win,
                         XNFocusWindow, v.win, nullptr);
    }
    wi.views.push_back(&v);

    Event e;
    e.type = EventType::realize;
    // realize comes first, then a configure with the initial size at origin 0,0, before any server
    // ConfigureNotify.
    v.emit(e);
    Event c;
    c.type = EventType::configure;
    c.width = w;
    c.height = h;
    v.emit(c);
    return true;
}

void View::unrealize() {
    Impl& v = *impl_;
    if (!v.win) return;
    Event e;
    e.type = EventType::unrealize;
    // Sent while the window still exists, so the handler can release what it bound to it.
    v.emit(e);
    Display* dpy = v.dpy();
    if (v.ic) XDestroyIC(v.ic);
    v.ic = nullptr;
    // A window that someone else destroyed is not destroyed again.
    if (!v.lost) XDestroyWindow(dpy, v.win);
    if (v.parent && !v.parentLost) XSelectInput(dpy, v.parent, NoEventMask);
    if (v.ownColormap) XFreeColormap(dpy, v.ownColormap);
    v.ownColormap = 0;
    // Requests are processed before win is cleared and the view leaves the list; later events for
    // the old window then match no view.
    XSync(dpy, False);
    v.win = 0;
    auto& views = v.world->impl()->views;
    views.erase(std::remove(views.begin(), views.end(), &v), views.end());
}

void View::show() {
    if (impl_->win && !impl_->lost) {
        XMapWindow(impl_->dpy(), impl_->win);
        XFlush(impl_->dpy());
    }
}

void View::hide() {
    if (impl_->win && !impl_->lost) {
        XUnmapWindow(impl_->dpy(), impl_->win);
        XFlush(impl_->dpy());
    }
}

// False once the window is lost, even while win is still set.
bool View::isRealized() const { return impl_->win != 0 && !impl_->lost; }
bool View::windowLost() const { return impl_->lost || impl_->parentLost; }

void View::size(int& width, int& height) const {
    width = impl_->width;
    height = impl_->height;
}

void View::setSize(int width, int height) {
    // Sizes of 0 or below are ignored; width and height change only when the ConfigureNotify
    // arrives.
    if (!isRealized() || width <= 0 || height <= 0) return;
    XResizeWindow(impl_->dpy(), impl_->win, unsigned(width), unsigned(height));
    XFlush(impl_->dpy());
}

bool View::parentSize(int& width, int& height) const {
    // Unlike size, this asks the server each time.
    if (!impl_->parent || impl_->parentLost) return false;
    XWindowAttributes pa {};
    if (!XGetWindowAttributes(impl_->dpy(), impl_->parent, &pa)) return false;
    width = pa.width;
    height = pa.height;
    return true;
}

Window View::Impl::hostTopLevel(Window& root) const {
    root = 0;
    if (!parent || parentLost) return 0;
    Window w = parent;
    // Walks up until the window whose parent is the root; more than 64 levels or a failed query (a
    // window gone) gives 0.
    for (int depth = 0; depth < 64 && w; ++depth) {
        Window parentOfW = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy(), w, &root, &parentOfW, &children, &count)) return 0;
        // XQueryTree allocates the child list even though only the parent and root are used.
        if (children) XFree(children);
        if (parentOfW == root || parentOfW == 0) return w;
        w = parentOfW;
    }
    return 0;
}

bool View::Impl::viewable(Window w) const {
    // None and PointerRoot are focus values, not windows.
    if (w == None || w == PointerRoot) return false;
    XWindowAttributes wa {};
    // A window that is gone fails here (the error is our own connection's and swallowed).
    return XGetWindowAttributes(dpy(), w, &wa) && wa.map_state == IsViewable;
}

void View::grabFocus() {
    if (!isRealized()) return;
    Impl& v = *impl_;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(v.dpy(), &focus, &revert);
    // Already focused: focusBefore and grabSerial keep their earlier values.
    if (focus == v.win) return;
    v.focusBefore = focus;
    // NextRequest is the serial that XSetInputFocus gets, since no request is sent in between;
    // FocusIn handling compares against it.
    v.grabSerial = NextRequest(v.dpy());
    // RevertToParent moves the focus to the parent when the view becomes unviewable.
    XSetInputFocus(v.dpy(), v.win, RevertToParent, CurrentTime);
    XFlush(v.dpy());
}

void View::releaseFocus() {
    if (!isRealized() || !hasFocus()) return;
    Impl& v = *impl_;
    // Back to the window that had the focus before, else the host's top-level, else the pointer.
    Window root = 0;
    // Example: if the window noted by grabFocus was unmapped since, the host's top-level is tried;
    // if that is not viewable either, focus goes to PointerRoot.
    Window to = v.viewable(v.focusBefore) ? v.focusBefore : v.hostTopLevel(root);
    if (!v.viewable(to)) to = PointerRoot;
    XSetInputFocus(v.dpy(), to, to == PointerRoot ? RevertToPointerRoot : RevertToParent, CurrentTime);
    XFlush(v.dpy());
    // Cleared so a later release does not return to a window noted long before.
    v.focusBefore = None;
}

bool View::hasFocus() const {
    if (!isRealized()) return false;
    Window focus = 0;
    int revert = 0;
    // A server round trip on every call.
    XGetInputFocus(impl_->dpy(), &focus, &revert);
    return focus == impl_->win;
}

void View::forwardKeyToHost(uint32_t keycode, uint32_t nativeState, bool press) {
    Impl& v = *impl_;
    if (!v.win) return;
    Display* dpy = v.dpy();
    Window root = 0;
    const Window top = v.hostTopLevel(root);
    // A top-level view has no parent, so hostTopLevel gives 0 and nothing is sent.
    if (!top || top == v.win) return;
    XKeyEvent k {};
    k.type = press ? KeyPress : KeyRelease;
    k.display = dpy;
    k.window = top;
    k.root = root;
    k.subwindow = None;
    k.time = CurrentTime;
    k.x = k.y = k.x_root = k.y_root = 1;
    k.state = nativeState;
    k.keycode = keycode;
    k.same_screen = True;
    // XSendEvent marks the event as sent by a client; propagate True lets it travel up from the
    // top-level window.
    XSendEvent(dpy, top, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&k));
    XFlush(dpy);
}

unsigned long View::nativeWindow() const { return impl_->win; }
unsigned long View::parentWindow() const { return impl_->parent; }
World& View::world() const { return *impl_->world; }

void View::dispatch(const Event& event) {
    if (impl_->handler) impl_->handler(*this, event);
}

std::string moduleFolder() {
    Dl_info info {};
    // The address of this function finds the shared object containing it; failure gives the empty
    // string.
    if (!::dladdr(reinterpret_cast<void*>(&moduleFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // Examples: "/usr/lib/a.so" gives "/usr/lib", "/a.so" gives "/", and "a.so" gives ".".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string bundleResourcesFolder(const std::string& moduleFolder) {
    // Empty stays empty; otherwise the path is not normalized, e.g. "B/Contents/<arch>" gives
    // "B/Contents/<arch>/../Resources".
    return moduleFolder.empty() ? std::string() : moduleFolder + "/../Resources";
}

}  // namespace tvui
