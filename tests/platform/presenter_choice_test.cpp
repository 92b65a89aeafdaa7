/*
 * Tests the decisions behind how frames reach the screen, then lookups made relative to a
 * plugin-bundle folder, then the headless presenter. GL version strings are parsed into major and
 * minor numbers that gate OpenGL 2, and a probe of GLX availability, version and renderer picks a
 * presenter kind whose names must map back to it. The BundleTree fixture builds a fresh temporary
 * tree for each test, with module, Resources and osmesa-support folders, and deletes it
 * afterwards. Library and font searches run against files the tests place there. Tests that need
 * system files skip when those files are absent.
 */
#include "platform/TvCanvas.h"
#include "platform/TvPresenter.h"
#include "platform/TvSoftwareGl.h"
#include "tests/platform/PixelTestUtil.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The cases show that the string must start with a number, a dot and a number, and that the major
// part is read as a whole number ("10.0" passes). A bare "2", leading text, a leading space, empty
// and null strings all fail.
TEST(PresenterChoice, VersionStringDecidesOpenGl2) {
    struct Case {
        const char* version;
        bool gl2;
    };
    const Case cases[] = {
        {"2.1 Mesa 22.3.6", true}, {"4.5 (Compatibility Profile) Mesa 22.3.6", true}, {"10.0", true},
        {"1.1", false}, {"1.4 Mesa", false}, {"", false}, {nullptr, false}, {"OpenGL ES 3.2", false},
        {"2", false}, {"x.y", false}, {" 2.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version ? c.version : "(null)");
        EXPECT_EQ(tvui::hasOpenGl2(c.version), c.gl2);
    }
    // Text after the minor number is ignored. The pair holds the major number first and the minor
    // number second.
    const auto v = tvui::parseGlVersion("3.3 Core");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->first, 3);
    EXPECT_EQ(v->second, 3);
}

// GLX wins only when all three hold: GLX is available, the version reaches 2, and the renderer is
// not one of the named software rasterisers. Every other combination, including an unparsable
// version, falls back to XImage.
TEST(PresenterChoice, GlxOnAHardwareRendererElseXImage) {
    struct Case {
        bool glx;
        const char* version;
        const char* renderer;
        tvui::PresenterKind want;
    };
    using K = tvui::PresenterKind;
    const char* hw = "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)";
    const Case cases[] = {
        {true, "4.5 Mesa", hw, K::Glx},
        {true, "2.1", hw, K::Glx},
        {true, "1.1", hw, K::XImage},
        {true, "", hw, K::XImage},
        {true, "garbage", hw, K::XImage},
        {false, "", "", K::XImage},
        {false, "4.5 Mesa", hw, K::XImage},
        // Mesa's software rasterisers behind GLX: the frame itself, never an OpenGL path.
        {true, "4.5 (Compatibility Profile) Mesa 22.3.6", "llvmpipe (LLVM 15.0.6, 256 bits)", K::XImage},
        {true, "2.1 Mesa 22.3.6", "softpipe", K::XImage},
        {true, "2.1 Mesa", "Mesa X11 swrast", K::XImage},
        {true, "3.0", "Software Rasterizer", K::XImage},
    };
    for (const Case& c : cases) {
        // A fresh probe for each case, so no field is left over from the previous case.
        tvui::PresentationProbe probe;
        probe.glxAvailable = c.glx;
        probe.glxVersion = c.version;
        probe.glxRenderer = c.renderer;
        EXPECT_EQ(tvui::choosePresenterKind(probe), c.want) << c.glx << " " << c.version << " " << c.renderer;
    }
}

TEST(PresenterChoice, NamesReadBackToTheirKinds) {
    using K = tvui::PresenterKind;
    // Each kind's name must lead back to the same kind.
    for (K kind : {K::Glx, K::SoftwareGl, K::XImage, K::Headless}) {
        SCOPED_TRACE(tvui::presenterKindName(kind));
        EXPECT_EQ(tvui::presenterKindFromName(tvui::presenterKindName(kind)), kind);
    }
    // Matching is exact: a different case, a trailing space and a partial name all give no kind.
    for (const char* other : {"", "GLX", "software", "ximage ", "?"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(tvui::presenterKindFromName(other).has_value());
    }
    EXPECT_FALSE(tvui::presenterKindFromName(nullptr).has_value());
}

// A bundle-like tree: <root>/Contents/x86_64-linux is the module folder.
class BundleTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the trailing X characters in place, so after the call the array holds
        // the path of the created directory.
        char pattern[] = "/tmp/tv_platform_bundle_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        module = root / "Contents" / "x86_64-linux";
        resources = root / "Contents" / "Resources";
        support = module / "osmesa-support";
        fs::create_directories(module);
        fs::create_directories(resources);
        fs::create_directories(support);
    }
    // Removes the whole tree, including any library or font copies a test put in it.
    void TearDown() override { fs::remove_all(root); }

    // Writes one byte, so the result is a non-empty regular file.
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

    fs::path root, module, resources, support;
};

TEST_F(BundleTree, SearchOrderIsResourcesThenSupportThenModuleFolder) {
    const char* lib = "libOSMesa.so.8";
    struct Case {
        const char* name;
        bool inResources, resourcesIsDirectory, inSupport, inModule;
        int want;  // 0 Resources, 1 osmesa-support, 2 module folder, -1 none (system)
    };
    const Case cases[] = {
        {"everywhere", true, false, true, true, 0},
        {"support and module", false, false, true, true, 1},
        {"module folder only", false, false, false, true, 2},
        {"directory named like the library is skipped", false, true, false, true, 2},
        {"nowhere", false, false, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears all three locations before each case, so files from earlier cases do not leak in.
        // remove_all also deletes the directory made in the directory case.
        for (const fs::path& d : {resources, support, module}) fs::remove_all(d / lib);
        if (c.inResources) touch(resources / lib);
        // A directory with the library's name in Resources must not count as a hit. That case
        // expects the module folder.
        if (c.resourcesIsDirectory) fs::create_directories(resources / lib);
        if (c.inSupport) touch(support / lib);
        if (c.inModule) touch(module / lib);
        const std::string found = tvui::findSoftwareGlFolder(module.string());
        // The candidate list is in search order, so the expected index picks the folder both by
        // string and, through canonical paths, by the fixture's own folder.
        const auto folders = tvui::softwareGlFolders(module.string());
        ASSERT_EQ(folders.size(), 3u);
        if (c.want < 0) {
            EXPECT_TRUE(found.empty());
        } else {
            EXPECT_EQ(found, folders[size_t(c.want)]);
            EXPECT_EQ(fs::canonical(found), fs::canonical(c.want == 0 ? resources : c.want == 1 ? support : module));
        }
    }
}

TEST_F(BundleTree, LoadsTheLibraryFromTheChosenFolderElseTheSystem) {
    const fs::path system = "/usr/lib/x86_64-linux-gnu/libOSMesa.so.8";
    if (!fs::exists(system)) GTEST_SKIP() << "no system libOSMesa.so.8";
    {
        tvui::SoftwareGlLibrary lib;
        ASSERT_TRUE(lib.load(module.string()));
        EXPECT_EQ(fs::canonical(lib.path()), fs::canonical(system));
    }
    // With a copy in osmesa-support, the bundle's copy must win over the system library.
    fs::copy_file(system, support / "libOSMesa.so.8");
    if (fs::exists("/usr/lib/x86_64-linux-gnu/libglapi.so.0"))
        fs::copy_file("/usr/lib/x86_64-linux-gnu/libglapi.so.0", support / "libglapi.so.0");
    tvui::SoftwareGlLibrary lib;
    ASSERT_TRUE(lib.load(module.string()));
    EXPECT_EQ(fs::canonical(lib.path()), fs::canonical(support / "libOSMesa.so.8"));
    // Resolving a symbol shows the library really loaded, not just that a path was found.
    EXPECT_NE(lib.proc("glGetString"), nullptr);
}

TEST_F(BundleTree, UiFontComesFromResourcesElseFontconfig) {
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // With nothing in Resources a font file must still come back, and it must be a real file.
    const std::string fallback = tvui::findUiFontFile(resources.string());
    EXPECT_FALSE(fallback.empty());
    EXPECT_TRUE(fs::is_regular_file(fallback));
    if (!fs::exists(dejavu)) GTEST_SKIP() << "no DejaVu Sans";
    fs::copy_file(dejavu, resources / "DejaVuSans.ttf");
    // Once the font sits in Resources, that exact path is returned instead of the fallback.
    EXPECT_EQ(tvui::findUiFontFile(resources.string()), (resources / "DejaVuSans.ttf").string());
}

TEST_F(BundleTree, HeadlessPresenterKeepsAndWritesFrames) {
    // A 30×20 frame is cleared to one colour, with a 10×10 square of another colour at the origin.
    auto canvas = tvui::createCairoCanvas();
    canvas->beginFrame(30, 20, 1);
    canvas->clear(tvui::Color::rgba(10, 20, 30));
    canvas->beginPath();
    canvas->rect(0, 0, 10, 10);
    canvas->fillColor(tvui::Color::rgba(200, 100, 50));
    canvas->fill();
    canvas->endFrame();
    const std::string png = (root / "frame.png").string();
    // No native window is passed. The configuration gives the headless kind, empty middle settings
    // and the PNG path to write.
    auto presenter = tvui::createPresenter(nullptr, {tvui::PresenterKind::Headless, {}, png});
    ASSERT_NE(presenter, nullptr);
    ASSERT_TRUE(presenter->present(canvas->frame()));
    // The cast depends on createPresenter returning a HeadlessPresenter for the headless kind.
    auto* headless = static_cast<tvui::HeadlessPresenter*>(presenter.get());
    // Tolerance 0: the kept frame must match the fill colour exactly.
    EXPECT_TRUE(tvtest::near(tvtest::pixelAt(headless->lastFrame(), 5, 5), {200, 100, 50, 255}, 0));

    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    // Wraps cairo's pixel buffer so the same pixel helper can read the decoded PNG.
    tvui::ImageView v{cairo_image_surface_get_data(s), cairo_image_surface_get_width(s),
                      cairo_image_surface_get_height(s), cairo_image_surface_get_stride(s)};
    EXPECT_EQ(v.width, 30);
    EXPECT_TRUE(tvtest::near(tvtest::pixelAt(v, 5, 5), {200, 100, 50, 255}, 0));
    // (20, 15) lies outside the square, so it must show the clear colour.
    EXPECT_TRUE(tvtest::near(tvtest::pixelAt(v, 20, 15), {10, 20, 30, 255}, 0));
    cairo_surface_destroy(s);
}

}  // namespace
