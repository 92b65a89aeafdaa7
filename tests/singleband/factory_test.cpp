// A plug-in whose construction fails (here: memory runs out at every possible allocation)
// gives the host an error and no object, never an exception, and leaks nothing.
#include "editions/SingleBandEditions.h"
#include "singleband/core/JoxPlugin.h"
#include "tests/singleband/TestSupport.h"
#include "tests/support/AllocHook.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>


extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace {

TEST(Factory, FailedConstructionIsAnErrorWithoutObject)
{
    sbtest::TempDataHome home;
    sbtest::writeFile(home.presetFolder("Jox") + "/u.joxpreset", "name=User\n");
    Steinberg::IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    Steinberg::PClassInfo info;
    ASSERT_EQ(factory->getClassInfo(0, &info), Steinberg::kResultOk);
    EXPECT_STREQ(info.name, "Jox");

    long failures = 0;
    for (long budget = 0;; ++budget) {
        ASSERT_LT(budget, 200000) << "construction never succeeded";
        void* obj = reinterpret_cast<void*>(1);
        tvtest::setAllocationsLeft(budget);
        const Steinberg::tresult result =
            factory->createInstance(info.cid, Steinberg::Vst::IComponent::iid, &obj);
        tvtest::setAllocationsLeft(-1);
        if (result == Steinberg::kResultOk) {
            ASSERT_NE(obj, nullptr);
            static_cast<Steinberg::Vst::IComponent*>(obj)->release();
            break;
        }
        EXPECT_EQ(obj, nullptr) << budget;
        ++failures;
    }
    EXPECT_GT(failures, 10);

    // The edition's own entry point answers the same way.
    tvtest::setAllocationsLeft(0);
    iplug::IPlugVST3* plug = iplug::MakePlug(iplug::InstanceInfo{});
    tvtest::setAllocationsLeft(-1);
    EXPECT_EQ(plug, nullptr);
    factory->release();
}

} // namespace
