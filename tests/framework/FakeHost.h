#pragma once
// Minimal host-side objects for driving a plug-in through its VST3 interfaces in-process.
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tvtest {

using namespace Steinberg;

// FUnknown for stack objects owned by the test: counting only.
#define TVTEST_UNKNOWN(IFACE)                                                                          \
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {                           \
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IFACE::iid)) { \
            *obj = static_cast<IFACE*>(this);                                                          \
            return kResultOk;                                                                          \
        }                                                                                              \
        *obj = nullptr;                                                                                \
        return kNoInterface;                                                                           \
    }                                                                                                  \
    uint32 PLUGIN_API addRef() override { return 1; }                                                  \
    uint32 PLUGIN_API release() override { return 1; }

// Growable in-memory stream whose content and cursor are public, so a test can fill, inspect or
// rewind them directly.
class MemoryStream : public IBStream {
public:
    TVTEST_UNKNOWN(IBStream)
    std::vector<uint8_t> bytes;
    int64 pos = 0;
    // Each read is capped at this size, so a small value makes the plug-in receive its state in
    // several short reads.
    int32 maxPerRead = 1 << 30;  // hosts may hand the data in small pieces

    // Copies the smallest of the request, maxPerRead and what remains after pos. For example, 10
    // bytes at pos 8, asking 4 with maxPerRead 3, gives 2. A cursor at or past the end gives 0
    // bytes with kResultOk, so the end shows only in numBytesRead.
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
        const int64 n = std::max<int64>(0, std::min<int64>({numBytes, maxPerRead, int64(bytes.size()) - pos}));
        if (n > 0) std::memcpy(buffer, bytes.data() + pos, size_t(n));
        pos += n;
        if (numBytesRead) *numBytesRead = int32(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        // Inserts at the cursor rather than overwriting, so a write after seeking back shifts the
        // later bytes instead of replacing them.
        bytes.insert(bytes.begin() + pos, p, p + numBytes);
        pos += numBytes;
        if (numBytesWritten) *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 p, int32 mode, int64* result) override {
        // Any mode other than set or current counts from the end, and the position is not clamped.
        if (mode == kIBSeekSet) pos = p;
        else if (mode == kIBSeekCur) pos += p;
        else pos = int64(bytes.size()) + p;
        if (result) *result = pos;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* p) override {
        if (p) *p = pos;
        return kResultOk;
    }
    void rewind() { pos = 0; }
};

class ValueQueue : public Vst::IParamValueQueue {
public:
    TVTEST_UNKNOWN(Vst::IParamValueQueue)
    Vst::ParamID id = 0;
    std::vector<std::pair<int32, double>> points;
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return int32(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) override {
        if (index < 0 || index >= int32(points.size())) return kInvalidArgument;
        sampleOffset = points[size_t(index)].first;
        value = points[size_t(index)].second;
        return kResultOk;
    }
    // Appends without sorting by offset, so points keep the order they were added in.
    tresult PLUGIN_API addPoint(int32 sampleOffset, Vst::ParamValue value, int32& index) override {
        points.emplace_back(sampleOffset, value);
        index = int32(points.size()) - 1;
        return kResultOk;
    }
};

// Holds the changes for one process call: one ValueQueue per add call in the order added, with a
// repeated id kept as a separate queue.
class ParamChanges : public Vst::IParameterChanges {
public:
    TVTEST_UNKNOWN(Vst::IParameterChanges)
    std::vector<ValueQueue> queues;
    // Adds a queue for id with the given (offset, normalized value) points.
    void add(Vst::ParamID id, std::vector<std::pair<int32, double>> pts) {
        queues.emplace_back();
        queues.back().id = id;
        queues.back().points = std::move(pts);
    }
    int32 PLUGIN_API getParameterCount() override { return int32(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
        return (index >= 0 && index < int32(queues.size())) ? &queues[size_t(index)] : nullptr;
    }
    // Always returns null, so the plug-in cannot add queues through this object.
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }
};

class HostApp : public Vst::IHostApplication {
public:
    TVTEST_UNKNOWN(Vst::IHostApplication)
    std::string name = "Test Host";
    tresult PLUGIN_API getName(Vst::String128 out) override {
        size_t i = 0;
        // Copies at most 127 characters, widening each byte to one char16 and leaving room for the
        // terminator in the 128-unit String128.
        for (; i < name.size() && i < 127; ++i) out[i] = char16(name[i]);
        out[i] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
        *obj = nullptr;
        return kNotImplemented;
    }
};

class Handler : public Vst::IComponentHandler, public Vst::IComponentHandler2 {
public:
    // FUnknown resolves to the IComponentHandler base, and IComponentHandler2 is handed out only
    // while offerHandler2 is set.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler::iid)) {
            *obj = static_cast<Vst::IComponentHandler*>(this);
            return kResultOk;
        }
        if (offerHandler2 && FUnknownPrivate::iidEqual(iid, Vst::IComponentHandler2::iid)) {
            *obj = static_cast<Vst::IComponentHandler2*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    bool offerHandler2 = true;
    // Records every performEdit in call order; the begin and end of edits are not recorded.
    std::vector<std::pair<Vst::ParamID, double>> edits;
    int restarts = 0;
    int dirties = 0;  // setDirty(true) calls
    tresult PLUGIN_API setDirty(TBool state) override {
        // Counts only calls that set the dirty state; clearing it is not counted.
        dirties += state ? 1 : 0;
        return kResultOk;
    }
    tresult PLUGIN_API requestOpenEditor(FIDString) override { return kNotImplemented; }
    tresult PLUGIN_API startGroupEdit() override { return kResultOk; }
    tresult PLUGIN_API finishGroupEdit() override { return kResultOk; }
    tresult PLUGIN_API beginEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(Vst::ParamID id, Vst::ParamValue v) override {
        edits.emplace_back(id, v);
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override {
        ++restarts;
        return kResultOk;
    }
};

// Plug frame that also offers a run loop whose timers the test fires by hand.
class Frame : public IPlugFrame, public Linux::IRunLoop {
public:
    // FUnknown resolves to the IPlugFrame base, and IRunLoop is offered only while offerRunLoop is
    // set.
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (offerRunLoop && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
            *obj = static_cast<Linux::IRunLoop*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    bool offerRunLoop = true;
    std::vector<Linux::ITimerHandler*> timers;
    std::vector<std::pair<int32, int32>> resizes;

    // Records the requested width and height and accepts every request without changing the
    // rectangle.
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect* r) override {
        resizes.emplace_back(r->getWidth(), r->getHeight());
        return kResultOk;
    }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override { return kResultOk; }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultOk; }
    // The interval is ignored. Registering the same handler twice stores it twice, and
    // unregisterTimer removes every copy.
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* h, Linux::TimerInterval) override {
        timers.push_back(h);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* h) override {
        timers.erase(std::remove(timers.begin(), timers.end(), h), timers.end());
        return kResultOk;
    }
    // Fires every registered timer once, as the host's UI thread would.
    void runTimers() {
        // Iterating a copy lets onTimer register or unregister timers safely; a timer removed
        // during the pass still fires in that pass.
        auto copy = timers;
        for (auto* t : copy) t->onTimer();
    }
};

} // namespace tvtest
