// Presenters: GLX texture upload, software OpenGL into memory + XPutImage,
// plain XPutImage, and headless.
#include "platform/TvPresenter.h"
#include "platform/TvGlBlit.h"
#include "platform/TvSoftwareGl.h"
#include "platform/TvWindow.h"
#include "platform/TvX11Errors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <GL/glx.h>
#include <GL/osmesa.h>
#include <cairo.h>
#include <dlfcn.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tvui {

// Maps each of the four kinds to its fixed name; "?" comes back only for a value outside the
// enumerators, such as an integer cast to PresenterKind.
const char* presenterKindName(PresenterKind kind) {
    switch (kind) {
    case PresenterKind::Glx: return "glx";
    case PresenterKind::SoftwareGl: return "osmesa";
    case PresenterKind::XImage: return "ximage";
    case PresenterKind::Headless: return "headless";
    }
    return "?";
}

// Compares the text against each kind's name in turn, so this function undoes presenterKindName
// for all four kinds. The comparison is exact and case-sensitive: "GLX" or "glx " gives nullopt.
std::optional<PresenterKind> presenterKindFromName(const char* name) {
    if (!name) return std::nullopt;
    for (PresenterKind kind : {PresenterKind::Glx, PresenterKind::SoftwareGl, PresenterKind::XImage, PresenterKind::Headless})
        if (std::strcmp(name, presenterKindName(kind)) == 0) return kind;
    return std::nullopt;
}

// Reads leading digits, requires a '.', then reads digits again; whatever follows the minor number
// is ignored. "2.1 extra" gives (2, 1); "3" gives nullopt because no '.' follows; text starting
// with a letter gives nullopt before any digit is read.
std::optional<std::pair<int, int>> parseGlVersion(const char* version) {
    if (!version) return std::nullopt;
    const char* p = version;
    auto number = [&p](int& out) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        long v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && v < 100000) v = v * 10 + (*p++ - '0');
        out = int(v);
        return true;
    };
    int major = 0, minor = 0;
    if (!number(major) || *p != '.') return std::nullopt;
    ++p;
    if (!number(minor)) return std::nullopt;
    return std::make_pair(major, minor);
}

// Only the major number counts: "2.0" and "4.6" pass, "1.5" fails, and null or unparsable text
// fails.
bool hasOpenGl2(const char* version) {
    const auto v = parseGlVersion(version);
    return v && v->first >= 2;
}

// A name counts when it appears anywhere in the string, so a renderer string that starts with
// "llvmpipe" and goes on with details still matches. Matching is case-sensitive, and null is
// treated as not software.
bool isSoftwareGlxRenderer(const char* renderer) {
    if (!renderer) return false;
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(renderer, name)) return true;
    return false;
}

// The canvas draws on the CPU: without a GPU, any OpenGL path (a software rasteriser behind GLX or
// the software library) only adds an upload, a render and a read-back on rasteriser threads, and
// shows fewer frames than putting the frame itself. Mesa's swap into a window the host has just
// destroyed also copies with sizes it never read (a crash in the host). GLX is taken only on a
// hardware renderer.
PresenterKind choosePresenterKind(const PresentationProbe& probe) {
    // All three conditions must hold. A failed probe leaves the version empty, which fails
    // hasOpenGl2, so the result is XImage. An empty renderer with a valid version passes the last
    // test.
    if (probe.glxAvailable && hasOpenGl2(probe.glxVersion.c_str()) && !isSoftwareGlxRenderer(probe.glxRenderer.c_str()))
        return PresenterKind::Glx;
    return PresenterKind::XImage;
}

namespace {

// XPutImage of premultiplied BGRA rows onto a 24/32-bit TrueColor window; large
// frames go through a shared-memory image when the server offers MIT-SHM.
class ImagePutter {
public:
    // 256 * 1024 bytes is 65536 pixels. A 256x256 frame reaches the threshold exactly, while a
    // 200x200 frame (160000 bytes) always uses plain requests.
    static constexpr size_t kShmThreshold = 256 * 1024;  // bytes per frame from which MIT-SHM is used

    ~ImagePutter() { detach(); }

    // Accepts only 24- or 32-bit visuals with masks 0xFF0000/0xFF00/0xFF, so each little-endian
    // 32-bit pixel holds B, G, R in byte order and the frame's BGRA rows go out without
    // conversion. Attaching again detaches first, which drops a segment left over from an earlier
    // window. The result is false when no GC could be made.
    bool attach(Display* dpy, Window win) {
        detach();
        XWindowAttributes wa {};
        if (!XGetWindowAttributes(dpy, win, &wa) || !wa.visual) return false;
        if ((wa.depth != 24 && wa.depth != 32) || wa.visual->red_mask != 0xFF0000 ||
            wa.visual->green_mask != 0xFF00 || wa.visual->blue_mask != 0xFF) return false;
        dpy_ = dpy;
        win_ = win;
        visual_ = wa.visual;
        depth_ = wa.depth;
        gc_ = XCreateGC(dpy, win, 0, nullptr);
        useShm_ = XShmQueryExtension(dpy) == True;
        return gc_ != nullptr;
    }

    // Can be called repeatedly. Shared memory is released before the GC because releasing it still
    // talks to dpy_, which detach leaves set.
    void detach() {
        releaseShm();
        if (gc_) XFreeGC(dpy_, gc_);
        gc_ = nullptr;
        win_ = 0;
    }

    // Frames of at least kShmThreshold bytes try shared memory first. If that fails in this call,
    // the same frame falls through to a plain XImage header that points straight at the caller's
    // rows and uses their stride. XFlush sends the request without waiting for the server.
    bool put(const uint8_t* data, int w, int h, int stride) {
        if (!gc_ || !data || w <= 0 || h <= 0) return false;
        if (useShm_ && size_t(w) * size_t(h) * 4 >= kShmThreshold && putShared(data, w, h, stride)) return true;
        XImage img {};
        img.width = w;
        img.height = h;
        img.format = ZPixmap;
        // XImage's data field is a non-const char pointer, hence the casts.
        img.data = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
        img.byte_order = LSBFirst;
        img.bitmap_unit = 32;
        img.bitmap_bit_order = LSBFirst;
        img.bitmap_pad = 32;
        img.depth = depth_;
        img.bytes_per_line = stride;
        img.bits_per_pixel = 32;
        img.red_mask = visual_->red_mask;
        img.green_mask = visual_->green_mask;
        img.blue_mask = visual_->blue_mask;
        // XInitImage checks the header fields and fills in the image's function table;
        // inconsistent fields give false and nothing is sent.
        if (!XInitImage(&img)) return false;
        XPutImage(dpy_, win_, gc_, &img, 0, 0, 0, 0, unsigned(w), unsigned(h));
        XFlush(dpy_);
        return true;
    }

    // True while frames go through shared memory. Editor thread.
    bool sharedMemoryInUse() const { return shmImage_ != nullptr; }

private:
    // The segment is rebuilt whenever the frame size changes. A failed creation switches shared
    // memory off for the rest of this attachment, so later large frames go straight to plain
    // requests. Rows are copied one at a time because the segment's bytes_per_line can differ from
    // the caller's stride.
    bool putShared(const uint8_t* data, int w, int h, int stride) {
        if (!shmImage_ || shmImage_->width != w || shmImage_->height != h) {
            releaseShm();
            if (!createShm(w, h)) {
                useShm_ = false;  // e.g. a remote server: plain requests from now on
                return false;
            }
        }
        for (int y = 0; y < h; ++y) {
            std::memcpy(shmImage_->data + size_t(y) * size_t(shmImage_->bytes_per_line),
                        data + size_t(y) * size_t(stride), size_t(w) * 4);
        }
        // False requests no completion event; the XSync below waits instead.
        XShmPutImage(dpy_, win_, gc_, shmImage_, 0, 0, 0, 0, unsigned(w), unsigned(h), False);
        // One round trip: the server has read the segment before the next frame overwrites it.
        XSync(dpy_, False);
        return true;
    }

    // The image header is created without pixel storage. A segment of bytes_per_line * h bytes is
    // made and mapped here, then the server is asked to attach it. For example, 800x600 with 3200
    // bytes per line gives 1,920,000 bytes. The XSync brings back any server error so the error
    // count can be compared before and after.
    bool createShm(int w, int h) {
        shmImage_ = XShmCreateImage(dpy_, visual_, unsigned(depth_), ZPixmap, nullptr, &shmInfo_, unsigned(w), unsigned(h));
        if (!shmImage_) return false;
        // Rows are later copied as w * 4 bytes each, so only 32 bits per pixel is accepted.
        if (shmImage_->bits_per_pixel != 32) { XDestroyImage(shmImage_); shmImage_ = nullptr; return false; }
        shmInfo_.shmid = ::shmget(IPC_PRIVATE, size_t(shmImage_->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
        if (shmInfo_.shmid < 0) { XDestroyImage(shmImage_); shmImage_ = nullptr; return false; }
        // shmat reports failure as (char*)-1, which the next lines check before asking the server.
        shmInfo_.shmaddr = shmImage_->data = static_cast<char*>(::shmat(shmInfo_.shmid, nullptr, 0));
        shmInfo_.readOnly = False;
        const unsigned long errorsBefore = ownDisplayErrorCount(dpy_);
        const bool attached = shmInfo_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy_, &shmInfo_);
        XSync(dpy_, False);
        ::shmctl(shmInfo_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        // Fails when the local map failed, XShmAttach refused, or the server raised an error
        // during the sync. data is cleared before XDestroyImage so that it frees only the header
        // and not the shared mapping.
        if (!attached || ownDisplayErrorCount(dpy_) != errorsBefore) {
            if (shmInfo_.shmaddr != reinterpret_cast<char*>(-1)) ::shmdt(shmInfo_.shmaddr);
            shmImage_->data = nullptr;
            XDestroyImage(shmImage_);
            shmImage_ = nullptr;
            return false;
        }
        serverAttached_ = true;
        return true;
    }

    // The server is told to detach and synced before the local unmap, so the server is done with
    // the segment before this side lets go of it.
    void releaseShm() {
        if (!shmImage_) return;
        if (serverAttached_) {
            XShmDetach(dpy_, &shmInfo_);
            XSync(dpy_, False);
        }
        serverAttached_ = false;
        ::shmdt(shmInfo_.shmaddr);
        shmImage_->data = nullptr;
        XDestroyImage(shmImage_);
        shmImage_ = nullptr;
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    Visual* visual_ = nullptr;
    int depth_ = 24;
    GC gc_ = nullptr;
    bool useShm_ = false;
    XShmSegmentInfo shmInfo_ {};
    XImage* shmImage_ = nullptr;
    bool serverAttached_ = false;
};

// ---------------------------------------------------------------- GLX

struct GlxApi {
    void* lib = nullptr;
    Bool (*queryExtension)(Display*, int*, int*) = nullptr;
    XVisualInfo* (*chooseVisual)(Display*, int, int*) = nullptr;
    GLXContext (*createContext)(Display*, XVisualInfo*, GLXContext, Bool) = nullptr;
    void (*destroyContext)(Display*, GLXContext) = nullptr;
    Bool (*makeCurrent)(Display*, GLXDrawable, GLXContext) = nullptr;
    void (*swapBuffers)(Display*, GLXDrawable) = nullptr;
    GLXContext (*getCurrentContext)() = nullptr;
    const char* (*queryExtensionsString)(Display*, int) = nullptr;
    void* (*getProcAddress)(const GLubyte*) = nullptr;

    // All nine entry points are required. If any is missing, load returns false and the GLX path
    // is not used.
    bool load() {
        // Loaded once per presenter and never unloaded: the GL stack does not support unloading well.
        lib = ::dlopen("libGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        auto sym = [this](const char* n) { return ::dlsym(lib, n); };
        queryExtension = reinterpret_cast<decltype(queryExtension)>(sym("glXQueryExtension"));
        chooseVisual = reinterpret_cast<decltype(chooseVisual)>(sym("glXChooseVisual"));
        createContext = reinterpret_cast<decltype(createContext)>(sym("glXCreateContext"));
        destroyContext = reinterpret_cast<decltype(destroyContext)>(sym("glXDestroyContext"));
        makeCurrent = reinterpret_cast<decltype(makeCurrent)>(sym("glXMakeCurrent"));
        swapBuffers = reinterpret_cast<decltype(swapBuffers)>(sym("glXSwapBuffers"));
        getCurrentContext = reinterpret_cast<decltype(getCurrentContext)>(sym("glXGetCurrentContext"));
        queryExtensionsString = reinterpret_cast<decltype(queryExtensionsString)>(sym("glXQueryExtensionsString"));
        // The ARB lookup resolves extension functions: the swap-interval calls in attach and the
        // blitter's GL functions through resolve.
        getProcAddress = reinterpret_cast<decltype(getProcAddress)>(sym("glXGetProcAddressARB"));
        return queryExtension && chooseVisual && createContext && destroyContext && makeCurrent && swapBuffers &&
               getCurrentContext && queryExtensionsString && getProcAddress;
    }
};

class GlxPresenter final : public Presenter {
public:
    // detach runs first so the context is no longer current on the view's window when it is
    // destroyed; the chosen visual info is freed last.
    ~GlxPresenter() override {
        detach();
        if (ctx_) api_.destroyContext(dpy_, ctx_);
        if (vi_) XFree(vi_);
    }

    // Probes GLX on the connection with a hidden 1x1 window; keeps the context for the view.
    bool probe(Display* dpy) {
        // A context can only be made current on a drawable, so a hidden 1x1 window with the chosen
        // visual (RGBA, double-buffered, 8 bits per channel) stands in for the view. The version
        // and renderer are read through the blitter. The window and colormap are destroyed, while
        // the visual and context are kept for configureView and attach.
        dpy_ = dpy;
        if (!api_.load()) return false;
        int errBase = 0, evBase = 0;
        if (!api_.queryExtension(dpy, &errBase, &evBase)) return false;
        const int screen = DefaultScreen(dpy);
        int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        vi_ = api_.chooseVisual(dpy, screen, attrs);
        if (!vi_) return false;
        const unsigned long errorsBefore = ownDisplayErrorCount(dpy);
        const Window root = RootWindow(dpy, screen);
        XSetWindowAttributes wa {};
        wa.colormap = XCreateColormap(dpy, root, vi_->visual, AllocNone);
        wa.border_pixel = 0;
        Window probeWin = XCreateWindow(dpy, root, 0, 0, 1, 1, 0, vi_->depth, InputOutput, vi_->visual,
                                        CWColormap | CWBorderPixel, &wa);
        // True asks for a direct rendering context.
        ctx_ = api_.createContext(dpy, vi_, nullptr, True);
        XSync(dpy, False);
        // makeCurrent is attempted only when the context exists and the X error count did not
        // change while the window and context were created.
        bool ok = ctx_ && ownDisplayErrorCount(dpy) == errorsBefore && api_.makeCurrent(dpy, probeWin, ctx_);
        if (ok) {
            ok = blit_.load(&GlxPresenter::resolve, this);
            // Read while the context is current and copied into strings. Both stay empty when the
            // blitter fails to load.
            if (const char* v = ok ? blit_.version() : nullptr) version_ = v;
            if (const char* r = ok ? blit_.renderer() : nullptr) renderer_ = r;
            // Unbinds the context before its probe window is destroyed below.
            api_.makeCurrent(dpy, None, nullptr);
        }
        XDestroyWindow(dpy, probeWin);
        XFreeColormap(dpy, wa.colormap);
        XSync(dpy, False);
        return ok;
    }

    const std::string& version() const { return version_; }
    const std::string& renderer() const { return renderer_; }
    PresenterKind kind() const override { return PresenterKind::Glx; }
    // Dereferences vi_, so this is valid only after a successful probe; createPresenter returns
    // this presenter only in that case.
    void configureView(View& view) override { view.setVisual(vi_->visual, vi_->depth); }

    // Binds the kept context to the view's window, then sets the swap interval to 0. The EXT call
    // sets it per drawable; the MESA call sets it for the current context. If neither extension is
    // listed, the default interval stays.
    bool attach(View& view) override {
        if (!view.isRealized()) return false;
        view_ = &view;
        win_ = view.nativeWindow();
        if (!api_.makeCurrent(dpy_, win_, ctx_)) { view_ = nullptr; win_ = 0; return false; }
        // Never wait for the vertical blank: the editor loop must come back within one frame.
        const char* ext = api_.queryExtensionsString(dpy_, DefaultScreen(dpy_));
        if (ext && std::strstr(ext, "GLX_EXT_swap_control")) {
            auto f = reinterpret_cast<void (*)(Display*, GLXDrawable, int)>(
                api_.getProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
            if (f) f(dpy_, win_, 0);
        } else if (ext && std::strstr(ext, "GLX_MESA_swap_control")) {
            auto f = reinterpret_cast<int (*)(unsigned)>(
                api_.getProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
            if (f) f(0);
        }
        XSync(dpy_, False);
        return true;
    }

    // The blitter's GL objects are released only while the window still exists and the context can
    // be bound to it. The context is then unbound either way but kept, so a later attach can reuse
    // it.
    void detach() override {
        if (!view_) return;
        if (!view_->windowLost() && api_.makeCurrent(dpy_, win_, ctx_)) blit_.release();
        api_.makeCurrent(dpy_, None, nullptr);
        XSync(dpy_, False);
        view_ = nullptr;
        win_ = 0;
    }

    bool present(const ImageView& frame) override {
        if (!view_ || view_->windowLost()) return false;
        // Rebinds only when some other context has become current in the meantime.
        if (api_.getCurrentContext() != ctx_ && !api_.makeCurrent(dpy_, win_, ctx_)) return false;
        int w = 0, h = 0;
        view_->size(w, h);
        blit_.draw(frame, w, h, false);
        api_.swapBuffers(dpy_, win_);
        XFlush(dpy_);
        return true;
    }

private:
    // Trampoline handed to the blitter's load, with this presenter as the user pointer.
    static void* resolve(void* user, const char* name) {
        auto* self = static_cast<GlxPresenter*>(user);
        return self->api_.getProcAddress(reinterpret_cast<const GLubyte*>(name));
    }

    GlxApi api_;
    Display* dpy_ = nullptr;
    XVisualInfo* vi_ = nullptr;
    GLXContext ctx_ = nullptr;
    GlBlitter blit_;
    std::string version_;
    std::string renderer_;
    View* view_ = nullptr;
    Window win_ = 0;
};

// ---------------------------------------------------------------- XPutImage onto the view

// A presenter whose frames reach the view's window through an ImagePutter.
class PutImagePresenter : public Presenter {
public:
    ~PutImagePresenter() override { detach(); }

    // view_ is set only after the putter accepts the window, so present keeps failing on a window
    // whose visual the putter rejects.
    bool attach(View& view) override {
        if (!view.isRealized() || !putter_.attach(view.world().display(), view.nativeWindow())) return false;
        view_ = &view;
        return true;
    }

    void detach() override {
        putter_.detach();
        view_ = nullptr;
    }

protected:
    ImagePutter putter_;
    View* view_ = nullptr;
};

// ---------------------------------------------------------------- software OpenGL

class SoftwareGlPresenter final : public PutImagePresenter {
public:
    // Releasing the blitter needs a current context, so the buffer is bound again at its last size
    // before the context is destroyed.
    ~SoftwareGlPresenter() override {
        detach();
        if (ctx_) {
            if (bufW_ > 0 && makeCurrent(bufW_, bufH_)) blit_.release();
            lib_.destroyContext(ctx_);
        }
    }

    // Loads the library, creates a BGRA context on a 1x1 buffer and resolves the entry points.
    bool create(const std::string& moduleFolder) {
        // Creates a BGRA context with 24 depth bits, 8 stencil bits and no accumulation. Binding
        // it to a 1x1 buffer lets the blitter resolve its entry points; the real size comes with
        // the first present.
        if (!lib_.load(moduleFolder)) return false;
        ctx_ = lib_.createContextExt(OSMESA_BGRA, 24, 8, 0, nullptr);
        if (!ctx_) return false;
        if (!makeCurrent(1, 1)) return false;
        return blit_.load(&SoftwareGlPresenter::resolve, this);
    }

    PresenterKind kind() const override { return PresenterKind::SoftwareGl; }
    const std::string& libraryPath() const { return lib_.path(); }

    // Each frame binds the context to a buffer the size of the view, draws, and calls finish so
    // rendering is complete before the putter reads the buffer with a stride of w * 4.
    bool present(const ImageView& frame) override {
        if (!view_ || view_->windowLost()) return false;
        int w = 0, h = 0;
        view_->size(w, h);
        // The render buffer always has the view's size, so nothing is cut at either edge.
        if (w <= 0 || h <= 0 || !makeCurrent(w, h)) return false;
        blit_.draw(frame, w, h, true);
        blit_.finish();
        return putter_.put(buffer_.data(), w, h, w * 4);
    }

private:
    // Reallocates a zeroed buffer only when the size changes; a 640x480 view takes 1,228,800
    // bytes. The context is bound on every call.
    bool makeCurrent(int w, int h) {
        if (w != bufW_ || h != bufH_) {
            buffer_.assign(size_t(w) * size_t(h) * 4, 0);
            bufW_ = w;
            bufH_ = h;
        }
        return lib_.makeCurrent(ctx_, buffer_.data(), GL_UNSIGNED_BYTE, w, h) != 0;
    }

    // Resolves entry points through the library's own lookup for the blitter.
    static void* resolve(void* user, const char* name) { return static_cast<SoftwareGlPresenter*>(user)->lib_.proc(name); }

    SoftwareGlLibrary lib_;
    void* ctx_ = nullptr;
    std::vector<uint8_t> buffer_;
    int bufW_ = 0, bufH_ = 0;
    GlBlitter blit_;
};

// ---------------------------------------------------------------- plain XPutImage

class XImagePresenter final : public PutImagePresenter {
public:
    PresenterKind kind() const override { return PresenterKind::XImage; }

    // Sends the canvas frame itself, with its own stride, at the window's top-left.
    bool present(const ImageView& frame) override {
        if (!view_ || view_->windowLost()) return false;
        return putter_.put(frame.data, frame.width, frame.height, frame.stride);
    }
};

}  // namespace

// ---------------------------------------------------------------- headless

HeadlessPresenter::HeadlessPresenter(std::string pngPath) : pngPath_(std::move(pngPath)) {}

// Copies rows into a tightly packed buffer with stride width * 4, dropping any row padding in the
// source. When the PNG write fails, the result is false but the frame is still kept.
bool HeadlessPresenter::present(const ImageView& frame) {
    if (!frame.data || frame.width <= 0 || frame.height <= 0) return false;
    width_ = frame.width;
    height_ = frame.height;
    pixels_.resize(size_t(width_) * size_t(height_) * 4);
    for (int y = 0; y < height_; ++y) {
        const uint8_t* src = frame.data + size_t(y) * size_t(frame.stride);
        std::copy(src, src + size_t(width_) * 4, pixels_.data() + size_t(y) * size_t(width_) * 4);
    }
    return pngPath_.empty() || writePng(pngPath_);
}

// Points into pixels_, so the view stays valid only until the next present. Before the first
// frame, data is null and the sizes are zero.
ImageView HeadlessPresenter::lastFrame() const {
    ImageView v;
    v.data = pixels_.empty() ? nullptr : pixels_.data();
    v.width = width_;
    v.height = height_;
    v.stride = width_ * 4;
    return v;
}

// Wraps the pixels without copying as a cairo ARGB32 surface with stride width * 4. On
// little-endian machines that format keeps premultiplied pixels in B, G, R, A byte order. No frame
// yet gives false.
bool HeadlessPresenter::writePng(const std::string& path) const {
    if (pixels_.empty()) return false;
    cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<uint8_t*>(pixels_.data()), CAIRO_FORMAT_ARGB32,
                                                             width_, height_, width_ * 4);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// ---------------------------------------------------------------- choice

std::unique_ptr<Presenter> createPresenter(World* world, const PresenterOptions& options) {
    // Headless needs no world. A forced XImage skips probing. A forced SoftwareGl gives null when
    // the library cannot be loaded, with no fallback to another kind.
    const auto forced = options.force;
    if (forced == PresenterKind::Headless) return std::make_unique<HeadlessPresenter>(options.pngPath);
    if (!world) return nullptr;
    if (forced == PresenterKind::XImage) return std::make_unique<XImagePresenter>();
    if (forced == PresenterKind::SoftwareGl) {
        auto software = std::make_unique<SoftwareGlPresenter>();
        if (!software->create(options.moduleFolder.empty() ? moduleFolder() : options.moduleFolder)) return nullptr;
        return software;
    }

    PresentationProbe probe;
    auto glx = std::make_unique<GlxPresenter>();
    probe.glxAvailable = glx->probe(world->display());
    if (probe.glxAvailable) {
        probe.glxVersion = glx->version();
        probe.glxRenderer = glx->renderer();
    }
    // Only a forced Glx reaches here, since the other forced kinds returned above. It is returned
    // whenever GLX works, even on a software renderer or below OpenGL 2, and otherwise the result
    // is null.
    if (forced) return probe.glxAvailable ? std::move(glx) : nullptr;
    // When XImage wins, the probed GLX presenter and its context are destroyed on return.
    if (choosePresenterKind(probe) == PresenterKind::Glx) return glx;
    return std::make_unique<XImagePresenter>();
}

}  // namespace tvui
