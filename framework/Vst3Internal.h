#pragma once
// Framework internals shared by the plug-in object, its view and the module factory.
#include "framework/IPlugVST3.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace iplug {
namespace detail {

// Copies UTF-8 (or ASCII) text into a zero-terminated UTF-16 array of `capacity` units. Any thread.
void toUtf16(const char* text, Steinberg::char16* out, int capacity);
// Converts zero-terminated UTF-16 text (at most maxUnits units) into UTF-8. Any thread but audio.
std::string fromUtf16(const Steinberg::char16* text, int maxUnits);

// Run loop the host handed to the factory (nullptr when none); the caller gets an added reference. Host UI thread.
Steinberg::Linux::IRunLoop* acquireFactoryRunLoop();

// Host calls made by the editor thread and run on the host's UI thread.
struct HostCallQueue {
    std::mutex mutex;
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> edits;  // latest value per parameter
    bool resizePending = false;
    int resizeWidth = 0;
    int resizeHeight = 0;
};

} // namespace detail

struct IPlugVST3::Impl {
    // Work buffers, sized by set-up; the audio thread only reads their sizes.
    int capacity = 0;
    std::vector<double> inScratch[4];
    std::vector<double> outScratch[2];

    // Parameters set by the host's controller side whose OnParamChange is still due.
    int nDirtyWords = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> dirty;

    int initCount = 0;                     // initialize minus terminate calls (host UI thread)
    bool setupDone = false;
    Steinberg::int32 processMode = Steinberg::Vst::kRealtime;
    Steinberg::int32 sampleSize = Steinberg::Vst::kSample32;
    std::atomic<bool> auxStereo{true};     // false after an empty "Aux" arrangement

    std::mutex hostMutex;                  // guards handler, view and frame below
    Steinberg::Vst::IComponentHandler* handler = nullptr;
    PlugView* view = nullptr;              // attached view, if any
    Steinberg::IPlugFrame* frame = nullptr;
    std::atomic<bool> queueToRunLoop{false};  // a run loop pump is registered
    detail::HostCallQueue queue;

    // Runs the queued host calls. Host UI thread.
    void drainHostCalls(IPlugVST3& plug);
    // Asks the host to resize `view` to w x h. Host UI thread (or editor thread without a run loop).
    void resizeHostView(int w, int h);
};

} // namespace iplug
