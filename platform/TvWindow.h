#pragma once
// Window layer for editors: a world (one X display connection, a wake fd and a
// clock) and views (child windows of a host window) served on one editor thread.
// Everything here runs on the thread that created the world, except World::wake.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace tvui {

enum class EventType : uint8_t {
    realize, unrealize, configure, expose, close, focusIn, focusOut,
    keyPress, keyRelease, text, buttonPress, buttonRelease, motion, scroll,
    pointerIn, pointerOut  // the pointer entered or left the view (px, py: where)
};

// Modifier bits of input events.
enum Modifier : uint32_t { ModShift = 1u, ModCtrl = 2u, ModAlt = 4u, ModSuper = 8u };

// Keys without a character. Printable keys carry their unshifted Unicode code point;
// Backspace 8, Tab 9, Enter 13, Escape 27 and Delete 127 carry their ASCII code.
enum Key : uint32_t {
    KeyBackspace = 8, KeyTab = 9, KeyEnter = 13, KeyEscape = 27, KeyDelete = 127,
    KeyLeft = 0xE000, KeyRight, KeyUp, KeyDown, KeyHome, KeyEnd, KeyPageUp, KeyPageDown, KeyInsert,
    KeyShift, KeyCtrl, KeyAlt, KeySuper, KeyMenu, KeyCapsLock,
    KeyF1 = 0xE100, KeyF12 = 0xE10B
};

// One event delivered to a view's handler. Fields not used by a type are zero.
struct Event {
    EventType type = EventType::expose;
    double time = 0.0;        // world clock, seconds
    int x = 0, y = 0;         // configure/expose: area origin
    int width = 0, height = 0;  // configure/expose: area size in pixels
    double px = 0.0, py = 0.0;  // pointer position in view pixels (button, motion, scroll)
    int button = 0;           // 1 left, 2 middle, 3 right, 8/9 side buttons
    double dx = 0.0, dy = 0.0;  // scroll: +dy up, +dx right, in steps
    uint32_t mods = 0;        // Modifier bits
    uint32_t keycode = 0;     // key: hardware key code
    uint32_t key = 0;         // key: unshifted code point or Key value (0 when unknown)
    uint32_t nativeState = 0; // key: raw modifier state, used when forwarding to the host
    bool repeat = false;      // keyPress/text: made by auto-repeat while the key is held (no release in between)
    bool ownRequest = false;  // focusIn: the view's own grabFocus brought the focus (not the host or the user elsewhere)
    char text[8] = {};        // text: UTF-8 of one character, zero-terminated
};

class View;

// Wakes a world's update from any thread. Shared, so a closing thread can still
// wake a world that is being torn down at that moment.
class Waker {
public:
    // Creates a waker (an eventfd); null when none can be made. Any thread.
    static std::shared_ptr<Waker> create();
    ~Waker();  // Closes the fd. Whichever thread drops the last reference.
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    // Makes a waiting or the next update of its world return at once. Any thread.
    void wake();
    // Drops pending wakes. Editor thread.
    void drain();
    // The fd that becomes readable on wake. Any thread.
    int fd() const { return fd_; }

private:
    explicit Waker(int fd) : fd_(fd) {}
    int fd_ = -1;
};

using EventHandler = std::function<void(View& view, const Event& event)>;

// One X connection with its own wake fd; owns the views created on it.
class World {
public:
    // Opens a connection (nullptr = $DISPLAY) woken by waker (null = a new one); null when no display is reachable. Editor thread.
    static std::unique_ptr<World> create(const char* className, const char* displayName = nullptr,
                                         std::shared_ptr<Waker> waker = nullptr);
    ~World();  // Unrealizes remaining views and closes the connection; destroy views first. Editor thread.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Dispatches buffered events, then waits up to timeoutSeconds for more or a wake; returns events handled. Editor thread.
    int update(double timeoutSeconds);
    // Makes a running or next update return at once. Any thread.
    void wake();
    // Monotonic clock in seconds. Any thread.
    static double time();
    // Display scale factor from the X resources (Xft.dpi / 96), 1 when unset. Editor thread.
    double scaleFactor() const;
    // The X connection of this world. Editor thread.
    Display* display() const;
    // Class name given at creation. Any thread.
    const std::string& className() const;
    // The waker of this world. Any thread.
    const std::shared_ptr<Waker>& waker() const;

    struct Impl;
    // Internal state, for the platform layer's own code. Editor thread.
    Impl* impl() const { return impl_.get(); }

private:
    World();
    std::unique_ptr<Impl> impl_;
};

enum class SizeHint : uint8_t { Default, Min, Max };

// A child window of a host window (or a top-level window when no parent is set).
class View {
public:
    // Creates an unrealized view on the world. Editor thread.
    explicit View(World& world);
    ~View();  // Unrealizes when needed. Editor thread.
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Sets the function that receives every event of this view. Editor thread.
    void setEventHandler(EventHandler handler);
    // Makes the view a child of the host's X11 window id; call before realize. Editor thread.
    void setParent(unsigned long parentWindow);
    // Resizes the view whenever the parent window's size changes (default on). Editor thread.
    void setFollowParent(bool follow);
    // Sets a size hint in pixels; Default is the size at realize unless the view follows a parent. Editor thread.
    void setSizeHint(SizeHint hint, int width, int height);
    // Chooses the X visual and depth for the window (null = screen default); call before realize. Editor thread.
    void setVisual(void* visual, int depth);
    // Creates the window and sends Realize; false when it cannot be created. Editor thread.
    bool realize();
    // Sends unrealize and destroys the window when it still exists. Editor thread.
    void unrealize();
    // Maps the window without raising or focusing it. Editor thread.
    void show();
    // Unmaps the window. Editor thread.
    void hide();

    // True while the window exists (false before realize and after the host destroyed it). Editor thread.
    bool isRealized() const;
    // True once the window or its parent was destroyed by someone else. Editor thread.
    bool windowLost() const;
    // Current size in pixels as last configured. Editor thread.
    void size(int& width, int& height) const;
    // Resizes the window. Editor thread.
    void setSize(int width, int height);
    // Reads the parent's current size; false when there is none or it is gone. Editor thread.
    bool parentSize(int& width, int& height) const;
    // Gives the view the keyboard focus, noting the window that held it; the focus-in that follows
    // is marked ownRequest. Editor thread.
    void grabFocus();
    // When the view holds the keyboard focus, hands it back to the window noted by grabFocus, else
    // to the host's top-level window (or to the pointer when neither is shown any more). Editor thread.
    void releaseFocus();
    // True when the view holds the keyboard focus. Editor thread.
    bool hasFocus() const;
    // Sends a key press or release to the host's top-level window. Editor thread.
    void forwardKeyToHost(uint32_t keycode, uint32_t nativeState, bool press);

    // X window id of the view (0 when unrealized). Editor thread.
    unsigned long nativeWindow() const;
    // X window id of the parent (0 when none). Editor thread.
    unsigned long parentWindow() const;
    // The world the view lives in. Editor thread.
    World& world() const;
    // Delivers an event to the handler as if it came from the window (frames, tests). Editor thread.
    void dispatch(const Event& event);

    struct Impl;
    // Internal state, for the platform layer's own code. Editor thread.
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// Folder of the loaded module that contains this code (dladdr), without a trailing slash.
std::string moduleFolder();
// The bundle's Contents/Resources folder for a module in Contents/<architecture>.
std::string bundleResourcesFolder(const std::string& moduleFolder);

}  // namespace tvui
