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

// One parameter notification from the editor, in the order the editor made it.
struct HostEdit {
    enum Kind : uint8_t { kBegin, kPerform, kEnd } kind;
    Steinberg::Vst::ParamID id;
    double value;  // kPerform only
};

// Host calls made by the editor thread and run on the host's UI thread.
struct HostCallQueue {
    std::mutex mutex;
    std::vector<HostEdit> edits;       // in order; a perform keeps only the latest value until the next begin/end
    std::vector<uint8_t> openGestures;  // per parameter: a begin was sent and its end not yet
    bool resizePending = false;
    bool dirtyPending = false;          // state outside the parameters changed: the host's setDirty is due
    int resizeWidth = 0;
    int resizeHeight = 0;
};

} // namespace detail

// Work buffers of one sample type, sized by set-up; the audio thread only reads their sizes.
template <class T>
struct BlockScratch {
    std::vector<T> in[4];   // inputs the host also uses as outputs are copied here, or converted ones
    std::vector<T> out[2];  // outputs the host gave no (distinct) buffer for, or to be converted
    std::vector<T> zero;    // silence for inputs that are off or missing: zeroed when sized, never written after

    // Sizes every buffer for n samples (zeroed). Host thread.
    void size(int n) {
        for (auto& v : in) v.assign(size_t(n), T(0));
        for (auto& v : out) v.assign(size_t(n), T(0));
        zero.assign(size_t(n), T(0));
    }
};

struct IPlugVST3::Impl {
    int capacity = 0;  // samples the scratch buffers hold
    BlockScratch<double> scratch64;
    BlockScratch<float> scratch32;
    bool floatBlocks = true;  // until ProcessBlockFloat declines: 32-bit hosts' samples go to it unconverted (audio thread)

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
    // Queues (with a run loop) or makes (without) one edit notification. Editor thread.
    void sendHostEdit(const detail::HostEdit& e);
    // Ends every gesture the editor left open. Host UI thread, after the editor closed.
    void endOpenGestures();
    // Asks the host to resize `view` to w x h. Host UI thread (or editor thread without a run loop).
    void resizeHostView(int w, int h);
    // Tells the host's handler that the project changed (IComponentHandler2::setDirty), when it
    // offers that interface. Host UI thread (or editor thread without a run loop).
    void setHostDirty();
};

} // namespace iplug
