// The built test bundle, loaded the way a host loads it.
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

namespace {

using namespace Steinberg;

// Checks the bundle's folder layout, then loads its shared object as a host does. It resolves the
// three exported entry points and confirms the framework's own symbols are not exported. It calls
// ModuleEntry before using the factory, creates and initializes one component, releases
// everything, and calls ModuleExit before dlclose.
TEST(Bundle, LayoutExportsAndFactoryRoad) {
    const std::string so = TV_TEST_BUNDLE_SO;
    // Cuts the path at the architecture folder, so contents is the bundle's Contents directory,
    // where Resources sits beside x86_64-linux.
    const std::string contents = so.substr(0, so.rfind("/x86_64-linux/"));
    struct stat st {};
    EXPECT_EQ(stat((contents + "/Resources/DejaVuSans.ttf").c_str(), &st), 0);
    EXPECT_NE(so.find("/TvTestGain.vst3/Contents/x86_64-linux/TvTestGain.so"), std::string::npos);

    // RTLD_LOCAL keeps the module's symbols out of the global scope, so the dlsym lookups below
    // find only what the module itself exports.
    void* h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    using EntryFn = bool (*)(void*);
    using ExitFn = bool (*)();
    using FactoryFn = IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFn>(dlsym(h, "ModuleEntry"));
    auto exitFn = reinterpret_cast<ExitFn>(dlsym(h, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn>(dlsym(h, "GetPluginFactory"));
    ASSERT_TRUE(entry && exitFn && getFactory);
    // Nothing else is visible: the framework's own symbols stay inside the module.
    EXPECT_EQ(dlsym(h, "_ZN5iplug8MakePlugERKNS_12InstanceInfoE"), nullptr);
    EXPECT_EQ(dlsym(h, "_ZN5iplug10MakeConfigEii"), nullptr);

    // ModuleEntry must succeed before GetPluginFactory's factory is used; ModuleExit comes only
    // after the component and the factory are released.
    ASSERT_TRUE(entry(h));
    IPluginFactory* f = getFactory();
    ASSERT_NE(f, nullptr);
    PClassInfo ci;
    ASSERT_EQ(f->getClassInfo(0, &ci), kResultOk);
    EXPECT_STREQ(ci.name, "TvTestGain");
    void* obj = nullptr;
    ASSERT_EQ(f->createInstance(ci.cid, Vst::IComponent::iid, &obj), kResultOk);
    auto* comp = static_cast<Vst::IComponent*>(obj);
    EXPECT_EQ(comp->initialize(nullptr), kResultOk);
    // Two audio inputs: the main bus and the sidechain bus.
    EXPECT_EQ(comp->getBusCount(Vst::kAudio, Vst::kInput), 2);
    EXPECT_EQ(comp->terminate(), kResultOk);
    comp->release();
    f->release();
    EXPECT_TRUE(exitFn());
    dlclose(h);
}

} // namespace
