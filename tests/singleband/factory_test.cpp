// A plug-in whose construction fails (here: memory runs out at every possible allocation)
// gives the host an error and no object, never an exception, and leaks nothing.
#include "editions/SingleBandEditions.h"
#include "singleband/core/JoxPlugin.h"
#include "tests/singleband/TestSupport.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace {

// Allocations left before operator new throws; negative: never throws.
std::atomic<long> gAllocationsLeft{-1};

void* allocate(std::size_t size, std::size_t align)
{
    long left = gAllocationsLeft.load();
    while (left >= 0) {
        if (left == 0)
            throw std::bad_alloc();
        if (gAllocationsLeft.compare_exchange_weak(left, left - 1))
            break;
    }
    void* p = nullptr;
    if (size == 0)
        size = 1;
    if (align > alignof(std::max_align_t)) {
        if (posix_memalign(&p, align, size) != 0)
            p = nullptr;
    } else {
        p = std::malloc(size);
    }
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) { return allocate(size, static_cast<std::size_t>(al)); }
void* operator new[](std::size_t size, std::align_val_t al) { return allocate(size, static_cast<std::size_t>(al)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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
        gAllocationsLeft = budget;
        const Steinberg::tresult result =
            factory->createInstance(info.cid, Steinberg::Vst::IComponent::iid, &obj);
        gAllocationsLeft = -1;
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
    gAllocationsLeft = 0;
    iplug::IPlugVST3* plug = iplug::MakePlug(iplug::InstanceInfo{});
    gAllocationsLeft = -1;
    EXPECT_EQ(plug, nullptr);
    factory->release();
}

} // namespace
