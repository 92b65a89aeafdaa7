#pragma once
// Presenters put finished canvas frames on screen: OpenGL >= 2 through GLX on a
// hardware renderer (frame uploaded as a texture), else XPutImage of the frame
// itself (MIT-SHM where the server offers it). The software OpenGL library path
// (render into memory, then XPutImage) is taken only when forced: the canvas draws
// on the CPU, so it would only add an upload, a render and a read-back. A headless
// presenter keeps frames in memory and can write them to PNG. Each presenter keeps
// its own OpenGL entry points. Everything runs on the editor thread.
#include "platform/TvCanvas.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tvui {

class World;
class View;

enum class PresenterKind : uint8_t { Glx, SoftwareGl, XImage, Headless };

// Name of a presenter kind ("glx", "osmesa", "ximage", "headless").
const char* presenterKindName(PresenterKind kind);
// The kind of a name that presenterKindName gives; nullopt for any other text (or null). Any thread.
std::optional<PresenterKind> presenterKindFromName(const char* name);

struct PresenterOptions {
    // Forces a kind (the only way to the software OpenGL library); nullopt picks the best one.
    std::optional<PresenterKind> force;
    // Folder of the plug-in module; empty = the folder of the module holding this code.
    std::string moduleFolder;
    // Headless only: when not empty every presented frame is written to this PNG file.
    std::string pngPath;
};

class Presenter {
public:
    virtual ~Presenter() = default;
    // Which path this presenter uses. Editor thread.
    virtual PresenterKind kind() const = 0;
    // Sets what the view's window needs (its visual); call before View::realize. Editor thread.
    virtual void configureView(View& view) { (void)view; }
    // Binds to the realized view; false when the path cannot work on it. Editor thread.
    virtual bool attach(View& view) = 0;
    // Releases everything tied to the view; safe when the window is already gone. Editor thread.
    virtual void detach() = 0;
    // Shows one frame at the view's top-left, 1:1; never waits for the display. Editor thread.
    virtual bool present(const ImageView& frame) = 0;
};

// Picks and creates a presenter for the world (probes GLX and the software library before any window exists). Editor thread.
std::unique_ptr<Presenter> createPresenter(World* world, const PresenterOptions& options);

// Headless presenter, for tests and benchmarks. Editor thread.
class HeadlessPresenter : public Presenter {
public:
    // Keeps frames in memory; with a path, also writes each one to that PNG. Editor thread.
    explicit HeadlessPresenter(std::string pngPath = {});
    // Always Headless. Editor thread.
    PresenterKind kind() const override { return PresenterKind::Headless; }
    // Needs no window; always true. Editor thread.
    bool attach(View&) override { return true; }
    // Nothing to release. Editor thread.
    void detach() override {}
    // Copies the frame (and writes the PNG when a path is set). Editor thread.
    bool present(const ImageView& frame) override;
    // The last presented frame. Editor thread.
    ImageView lastFrame() const;
    // Writes the last frame to a PNG file; false on failure. Editor thread.
    bool writePng(const std::string& path) const;

private:
    std::string pngPath_;
    std::vector<uint8_t> pixels_;
    int width_ = 0, height_ = 0;
};

// "major.minor" of an OpenGL version string; nullopt when missing, empty or unparsable.
std::optional<std::pair<int, int>> parseGlVersion(const char* version);
// True when a version string promises OpenGL 2 or later (unparsable counts as no).
bool hasOpenGl2(const char* version);

// What the probes found, and the path that follows from it.
struct PresentationProbe {
    bool glxAvailable = false;      // GLX extension and a double-buffered RGBA visual
    std::string glxVersion;         // GL_VERSION of the probe context (empty when none)
    std::string glxRenderer;        // GL_RENDERER of the probe context (empty when none)
};
// True for the renderer names of Mesa's software rasterisers behind GLX (llvmpipe, softpipe, swrast).
bool isSoftwareGlxRenderer(const char* renderer);
// Glx when GLX offers OpenGL >= 2 on a hardware renderer, else XImage.
PresenterKind choosePresenterKind(const PresentationProbe& probe);

}  // namespace tvui
