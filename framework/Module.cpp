// The module's factory and exported entry points.
#include "framework/Module.h"

#include "framework/IPlugVST3.h"
#include "framework/Vst3Internal.h"

#include "pluginterfaces/base/ipluginbase.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>

using namespace Steinberg;

namespace iplug {

namespace {

// GetPluginFactory's addRef and Factory::release's decrement both run under this lock, so a caller
// never gets a factory whose count has already reached zero.
std::mutex gModuleMutex;                       // guards the factory pointer and the host run loop
class Factory;
// The module's single factory; its own last release sets this back to null, so the next
// GetPluginFactory builds a fresh one.
Factory* gFactory = nullptr;
// Holds one reference, taken by the queryInterface in setHostContext; it is released when replaced
// or at the last ModuleExit.
Linux::IRunLoop* gFactoryRunLoop = nullptr;
// Counts ModuleEntry calls, so that only the ModuleExit that brings it back to zero drops the run
// loop.
std::atomic<int> gEntryCount{0};

constexpr const char* kSdkVersionString = "VST 3.8.0";
constexpr const char* kSubCategories = "Fx|Dynamics";
// The first two words of the class ID; the last two come from the config's mfrID and uniqueID.
constexpr uint32_t kClassWord1 = 0xF2AEE70D;
constexpr uint32_t kClassWord2 = 0x00DE4F4E;
constexpr int32 kClassFlags = 2;               // simple mode supported, not distributable

class Factory final : public IPluginFactory3 {
public:
    Factory() : mConfig(MakeConfig(0, 0)) {
        FUID(kClassWord1, kClassWord2, mConfig.mfrID, mConfig.uniqueID).toTUID(mCid);
        const int v = mConfig.vendorVersion;
        // vendorVersion is packed as major in the high 16 bits, then minor and patch bytes:
        // 0x00010203 gives "1.2.3".
        std::snprintf(mVersion, sizeof(mVersion), "%d.%d.%d", (v >> 16) & 0xFFFF, (v >> 8) & 0xFF, v & 0xFF);
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        // All four factory interfaces are served by the same pointer, with one reference added for
        // the caller.
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid)) {
            *obj = static_cast<IPluginFactory3*>(this);
            addRef();
            return kResultOk;
        }
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return uint32(++mRefCount); }
    // The decrement and the delete happen under gModuleMutex, so GetPluginFactory cannot addRef
    // this object while it is being destroyed.
    uint32 PLUGIN_API release() override {
        std::lock_guard<std::mutex> lock(gModuleMutex);
        const int32 r = --mRefCount;
        if (r == 0) {
            if (gFactory == this) gFactory = nullptr;
            delete this;
        }
        return uint32(r);
    }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        if (!info) return kInvalidArgument;
        *info = PFactoryInfo(mConfig.mfrName.c_str(), "", "", PFactoryInfo::kUnicode);
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 1; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        // The module exposes exactly one class, so only index 0 is valid.
        if (!info || index != 0) return kInvalidArgument;
        *info = PClassInfo(mCid, PClassInfo::kManyInstances, kVstAudioEffectClass, mConfig.pluginName.c_str());
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (!info || index != 0) return kInvalidArgument;
        *info = classInfo2();
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
        if (!info || index != 0) return kInvalidArgument;
        char16 name[PClassInfo::kNameSize];
        char16 vendor[PClassInfo2::kVendorSize];
        char16 version[PClassInfo2::kVersionSize];
        char16 sdk[PClassInfo2::kVersionSize];
        // Each string is converted into a fixed-size UTF-16 array sized to the matching
        // PClassInfoW field; the vendor is left empty.
        detail::toUtf16(mConfig.pluginName.c_str(), name, PClassInfo::kNameSize);
        detail::toUtf16("", vendor, PClassInfo2::kVendorSize);
        detail::toUtf16(mVersion, version, PClassInfo2::kVersionSize);
        detail::toUtf16(kSdkVersionString, sdk, PClassInfo2::kVersionSize);
        *info = PClassInfoW(mCid, PClassInfo::kManyInstances, kVstAudioEffectClass, name, kClassFlags, kSubCategories,
                            vendor, version, sdk);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!cid || !iid || !FUnknownPrivate::iidEqual(cid, mCid)) return kInvalidArgument;
        IPlugVST3* plug = nullptr;
        try {
            // MakePlug runs under the shared creation mutex, so two instances are never
            // constructed at the same time.
            std::lock_guard<std::mutex> lock(GetCreationMutex());
            plug = MakePlug(InstanceInfo{});
        } catch (...) {
            return kInternalError;  // the new-expression already freed the object
        }
        // A null result from MakePlug is reported as out of memory.
        if (!plug) return kOutOfMemory;
        tresult r = kNoInterface;
        try {
            r = plug->queryInterface(iid, obj);
        } catch (...) {
            r = kInternalError;
        }
        // The new object starts with one reference, and queryInterface adds the caller's. Dropping
        // the creation reference leaves the caller as the sole owner on success, or deletes the
        // object when no interface was handed out.
        static_cast<Vst::IComponent*>(plug)->release();  // the caller's reference (if any) remains
        if (r != kResultOk) *obj = nullptr;
        return r;
    }

    // A null context, or one without IRunLoop, clears the stored loop. A successful query has
    // already added the reference that gFactoryRunLoop keeps.
    tresult PLUGIN_API setHostContext(FUnknown* context) override {
        Linux::IRunLoop* loop = nullptr;
        if (context && context->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) != kResultOk)
            loop = nullptr;
        std::lock_guard<std::mutex> lock(gModuleMutex);
        if (gFactoryRunLoop) gFactoryRunLoop->release();
        gFactoryRunLoop = loop;
        return kResultOk;
    }

private:
    PClassInfo2 classInfo2() const {
        return PClassInfo2(mCid, PClassInfo::kManyInstances, kVstAudioEffectClass, mConfig.pluginName.c_str(), kClassFlags,
                           kSubCategories, "", mVersion, kSdkVersionString);
    }

    std::atomic<int32> mRefCount{1};
    Config mConfig;
    TUID mCid = {};
    char mVersion[32] = {};
};

} // namespace

namespace detail {
// Returns the stored loop with an added reference that the caller must release, or nullptr when
// the host gave none.
Linux::IRunLoop* acquireFactoryRunLoop() {
    std::lock_guard<std::mutex> lock(gModuleMutex);
    if (gFactoryRunLoop) gFactoryRunLoop->addRef();
    return gFactoryRunLoop;
}
} // namespace detail

// A function-local static is constructed on first use and is shared by every createInstance call.
std::mutex& GetCreationMutex() {
    static std::mutex m;
    return m;
}

std::string GetModuleFolder() {
    Dl_info info{};
    // dladdr is given a function inside this module, so it returns the shared library's own path
    // rather than the host executable's.
    if (!dladdr(reinterpret_cast<void*>(&GetModuleFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // The path without its file name and trailing slash: "/a/b/x.so" gives "/a/b". The result is
    // empty on failure or when the path has no slash.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string GetBundleResourcesFolder() {
    const std::string folder = GetModuleFolder();
    const size_t slash = folder.rfind('/');
    if (folder.empty() || slash == std::string::npos) return {};
    // The Resources folder is a sibling of the module's folder: "/a/b" gives "/a/Resources".
    return folder.substr(0, slash) + "/Resources";
}

} // namespace iplug

extern "C" {

// Returns the module's one factory, creating it on the first call (later calls add a reference). Host thread.
SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory() {
    // A throwing allocation is turned into nullptr, because exceptions must not cross the C entry
    // point.
    try {
        std::lock_guard<std::mutex> lock(iplug::gModuleMutex);
        if (iplug::gFactory) {
            iplug::gFactory->addRef();
            return iplug::gFactory;
        }
        // The new factory's initial count of one is the caller's reference.
        iplug::gFactory = new iplug::Factory();
        return iplug::gFactory;
    } catch (...) {
        return nullptr;
    }
}

// Called by the host after loading the module. Host thread.
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) {
    ++iplug::gEntryCount;
    return true;
}

// Called by the host before unloading the module; the last call drops the host's run loop. Host thread.
SMTG_EXPORT_SYMBOL bool ModuleExit() {
    try {
        // An exit with no outstanding entry changes nothing.
        if (iplug::gEntryCount.load() > 0 && --iplug::gEntryCount == 0) {
            std::lock_guard<std::mutex> lock(iplug::gModuleMutex);
            if (iplug::gFactoryRunLoop) iplug::gFactoryRunLoop->release();
            iplug::gFactoryRunLoop = nullptr;
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // extern "C"
