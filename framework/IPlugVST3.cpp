/*
 * Implements a single-object VST3 plug-in. One instance is component, audio processor and edit
 * controller at once, so both sides of the host reach the same IParam values. The controller side
 * marks changed ids in a dirty bitset, which process drains before applying the last point of each
 * automation queue. Process then splits the host block into sub-blocks no longer than the scratch
 * capacity. Edits, dirty marks and resizes from the editor either go straight to the host or are
 * queued and flushed by drainHostCalls, with host calls made outside the locks. The saved state is
 * the plug-in's chunk followed by a 32-bit bypass word.
 */
#include "framework/IPlugVST3.h"

#include "engine/BlockSamples.h"
#include "engine/FloatMode.h"
#include "framework/PlugView.h"
#include "framework/Vst3Internal.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace iplug {

// ---------------------------------------------------------------------------------------------
// IPluginBase

IPluginBase::IPluginBase(int nParams) : mNParams(std::max(0, nParams)), mParams(new IParam[size_t(std::max(0, nParams))]) {}

IPluginBase::~IPluginBase() = default;

// Writes each plain value as a raw double, in index order, with no count or tag. Reading it back
// therefore depends on the same parameter count.
bool IPluginBase::SerializeParams(IByteChunk& chunk) const {
    for (int i = 0; i < mNParams; ++i) {
        const double v = mParams[i].Value();
        if (chunk.Put(&v) < 0) return false;
    }
    return true;
}

int IPluginBase::UnserializeParams(const IByteChunk& chunk, int startPos) {
    if (startPos < 0) return -1;
    // The whole run of doubles is checked against the chunk size up front. The loop's Gets cannot
    // then fail, and a short chunk changes no parameter. Example: 3 parameters starting at 8 need
    // the chunk to reach byte 32.
    const int64_t end = int64_t(startPos) + int64_t(mNParams) * int64_t(sizeof(double));
    if (end > chunk.Size()) return -1;
    int pos = startPos;
    for (int i = 0; i < mNParams; ++i) {
        double v = 0.0;
        pos = chunk.Get(&v, pos);
        mParams[i].Set(v);  // refuses non-finite values
    }
    return pos;
}

// Reads up to NParams doubles without applying them. It stops early at the chunk's end, or where
// the 32-bit word at the current position equals stopTag. The position it returns lets a caller
// read what follows the values.
int IPluginBase::PeekParamValues(const IByteChunk& chunk, int startPos, uint32_t stopTag,
                                 std::vector<double>& values) const {
    values.clear();
    int pos = startPos;
    if (pos < 0) return pos;
    while (int(values.size()) < mNParams && !chunk.HasTagAt(pos, stopTag)) {
        double v = 0.0;
        const int next = chunk.Get(&v, pos);
        if (next < 0) break;
        values.push_back(v);
        pos = next;
    }
    return pos;
}

// Applies only as many values as both sides have: extra values are ignored, and parameters without
// a value keep theirs.
void IPluginBase::StoreParamValues(const std::vector<double>& values) {
    const int n = std::min(mNParams, int(values.size()));
    for (int i = 0; i < n; ++i) mParams[i].Set(values[size_t(i)]);  // refuses non-finite values
}

// ---------------------------------------------------------------------------------------------
// helpers

namespace detail {

// Decodes UTF-8 into UTF-16 and always NUL-terminates within capacity. A stray continuation byte,
// or a lead byte without enough continuation bytes, becomes '?'. Code points above U+FFFF become
// surrogate pairs. Example: U+1F3B5 minus 0x10000 is 0xF3B5, which gives 0xD83C and 0xDFB5.
void toUtf16(const char* text, char16* out, int capacity) {
    if (capacity <= 0) return;
    int n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*s && n < capacity - 1) {
        uint32_t cp = *s++;
        int extra = 0;
        if (cp >= 0xF0) { cp &= 0x07; extra = 3; }
        else if (cp >= 0xE0) { cp &= 0x0F; extra = 2; }
        else if (cp >= 0xC0) { cp &= 0x1F; extra = 1; }
        else if (cp >= 0x80) { cp = '?'; }
        for (; extra > 0; --extra) {
            // On a truncated sequence the byte that is not a continuation is not consumed; it is
            // decoded as the next character.
            if ((*s & 0xC0) != 0x80) { cp = '?'; break; }
            cp = (cp << 6) | (*s++ & 0x3F);
        }
        if (cp >= 0x10000) {
            // A surrogate pair that would not fit ends the string rather than being split.
            if (n + 2 > capacity - 1) break;
            cp -= 0x10000;
            out[n++] = char16(0xD800 + (cp >> 10));
            out[n++] = char16(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = char16(cp);
        }
    }
    out[n] = 0;
}

// Encodes UTF-16 into UTF-8, reading up to maxUnits units or a NUL. A high surrogate followed by a
// low one is joined into one code point; any other surrogate unit is encoded alone as three bytes.
std::string fromUtf16(const char16* text, int maxUnits) {
    std::string out;
    if (!text) return out;
    for (int i = 0; i < maxUnits && text[i]; ++i) {
        uint32_t cp = uint16_t(text[i]);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < maxUnits && uint16_t(text[i + 1]) >= 0xDC00 &&
            uint16_t(text[i + 1]) < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (uint16_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (cp < 0x80) out += char(cp);
        else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
        else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18)); out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace detail

namespace {

// Lower-cases the host's name and returns the first row whose key occurs anywhere in it, so table
// order settles names that match more than one key. Example: "Cubase Pro" contains "cubase" and
// gives kHostCubase. A name matching no key gives kHostUnknown.
EHost identifyHost(const std::string& name) {
    std::string n = name;
    for (char& c : n) c = char((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    struct Row { const char* key; EHost host; };
    static const Row kRows[] = {
        {"cubase", kHostCubase}, {"nuendo", kHostNuendo}, {"reaper", kHostReaper}, {"pro tools", kHostProTools},
        {"live", kHostAbletonLive}, {"ardour", kHostArdour}, {"bitwig", kHostBitwig},
        {"studio one", kHostStudioOne}, {"tracktion", kHostTracktion}, {"waveform", kHostTracktion},
        {"fl studio", kHostFLStudio},
    };
    for (const Row& r : kRows)
        if (n.find(r.key) != std::string::npos) return r.host;
    return kHostUnknown;
}

// Spaces are removed and letters folded, so " On " and "ON" both give 1. Anything but on, off, 1
// or 0 fails.
bool parseBypassText(const std::string& s, double& v) {
    std::string t;
    for (char c : s)
        if (c != ' ') t += char((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    if (t == "on" || t == "1") { v = 1.0; return true; }
    if (t == "off" || t == "0") { v = 0.0; return true; }
    return false;
}

} // namespace

// Host-facing methods are wrapped so that no exception crosses into the host; each method picks
// the value it returns when one is caught.
#define TV_GUARD_BEGIN try {
#define TV_GUARD_END(fail) } catch (...) { return fail; }

// ---------------------------------------------------------------------------------------------
// construction

IPlugVST3::IPlugVST3(const InstanceInfo&, const Config& config)
    : IPluginBase(config.nParams), mConfig(config), mImpl(new Impl) {
    mEditorWidth.store(config.plugWidth);
    mEditorHeight.store(config.plugHeight);
    // One bit per parameter in 64-bit words. Example: 70 parameters need 2 words.
    mImpl->nDirtyWords = (NParams() + 63) / 64;
    // At least one word is allocated, so an instance with no parameters still has a valid array.
    mImpl->dirty.reset(new std::atomic<uint64_t>[size_t(std::max(1, mImpl->nDirtyWords))]);
    for (int i = 0; i < std::max(1, mImpl->nDirtyWords); ++i) mImpl->dirty[i].store(0);
    // Reserved so that a begin, a perform and an end queued for every parameter do not reallocate.
    mImpl->queue.edits.reserve(size_t(NParams()) * 3 + 1);
    mImpl->queue.openGestures.assign(size_t(NParams()), 0);
    // Allocates scratch buffers for the current block size, so process has storage before
    // setupProcessing runs.
    SetBlockSize(mBlockSize.load());
}

IPlugVST3::~IPlugVST3() {
    // The handler is released under hostMutex, so this cannot interleave with setComponentHandler
    // or with a caller taking its reference.
    std::lock_guard<std::mutex> lock(mImpl->hostMutex);
    if (mImpl->handler) mImpl->handler->release();
    mImpl->handler = nullptr;
}

// ---------------------------------------------------------------------------------------------
// default hooks

void* IPlugVST3::OpenWindow(void*) { return nullptr; }
void IPlugVST3::CloseWindow() {}
// Sizes that are not positive are ignored.
void IPlugVST3::OnParentWindowResize(int width, int height) {
    if (width > 0 && height > 0) SetEditorSize(width, height);
}
void IPlugVST3::OnParamChange(int) {}
bool IPlugVST3::ConstrainEditorResize(int&, int&) const { return true; }
bool IPlugVST3::SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }
// Parameters are notified only after the whole run was read; a failed read changes nothing and
// notifies nothing.
int IPlugVST3::UnserializeState(const IByteChunk& chunk, int startPos) {
    const int pos = UnserializeParams(chunk, startPos);
    if (pos >= 0)
        for (int i = 0; i < NParams(); ++i) OnParamChange(i);
    return pos;
}
void IPlugVST3::ProcessBlock(double** inputs, double** outputs, int nFrames) {
    const int nOut = NOutChansConnected();
    for (int c = 0; c < nOut; ++c) std::memcpy(outputs[c], inputs[c], sizeof(double) * size_t(nFrames));
}
// Returning false makes process run the same sub-block through the double path and, through
// floatBlocks, stop offering 32-bit blocks.
bool IPlugVST3::ProcessBlockFloat(const float* const*, float**, int) { return false; }
void IPlugVST3::OnReset() {}

// mActivationReset is true only while OnReset runs for an activation or for processing stopping.
// The Mark guard clears it even if OnReset throws.
void IPlugVST3::ActivationReset() {
    struct Mark {
        std::atomic<bool>& flag;
        ~Mark() { flag.store(false, std::memory_order_relaxed); }
    } mark{mActivationReset};
    mActivationReset.store(true, std::memory_order_relaxed);
    OnReset();
}

// ---------------------------------------------------------------------------------------------
// accessors

int IPlugVST3::NChannelsConnected(ERoute direction) const {
    // The output counts 2 channels while its bus is active. The input counts 4 when aux is active
    // and stereo, otherwise 2, whatever the main input's state.
    if (direction == kOutput) return mOutputActive.load(std::memory_order_relaxed) ? 2 : 0;
    return (mAuxActive.load(std::memory_order_relaxed) && mImpl->auxStereo.load(std::memory_order_relaxed)) ? 4 : 2;
}

void IPlugVST3::SetEditorSize(int width, int height) {
    mEditorWidth.store(width, std::memory_order_relaxed);
    mEditorHeight.store(height, std::memory_order_relaxed);
}

void IPlugVST3::SetSampleRate(double sampleRate) {
    if (std::isfinite(sampleRate) && sampleRate > 0.0) mSampleRate.store(sampleRate);
}

void IPlugVST3::SetBlockSize(int maxBlockSize) {
    // Clamped to 1..kMaxBlockSize. Scratch only grows, so lowering the block size keeps the larger
    // buffers.
    const int n = std::clamp(maxBlockSize, 1, kMaxBlockSize);
    mBlockSize.store(n);
    Impl& m = *mImpl;
    if (n > m.capacity) {
        m.scratch64.size(n);
        m.scratch32.size(n);
        m.capacity = n;
    }
}

void IPlugVST3::SetAuxActive(bool active) { mAuxActive.store(active); }

// The value is applied locally and the plug-in notified first. The host then gets the constrained
// value, so a stepped parameter reports its snapped value.
void IPlugVST3::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
    IParam* p = GetParam(paramIdx);
    if (!p || !std::isfinite(normalizedValue)) return;
    p->SetNormalized(normalizedValue);
    OnParamChange(paramIdx);
    mImpl->sendHostEdit({detail::HostEdit::kPerform, ParamID(paramIdx), p->GetNormalized()});
}

// openGestures makes a begin count once per parameter: a second begin before an end sends nothing.
void IPlugVST3::BeginInformHostOfParamChangeFromUI(int paramIdx) {
    if (!GetParam(paramIdx)) return;
    {
        std::lock_guard<std::mutex> lock(mImpl->queue.mutex);
        uint8_t& open = mImpl->queue.openGestures[size_t(paramIdx)];
        if (open) return;
        open = 1;
    }
    mImpl->sendHostEdit({detail::HostEdit::kBegin, ParamID(paramIdx), 0.0});
}

// An end without an open begin sends nothing, so the host never sees an unmatched end.
void IPlugVST3::EndInformHostOfParamChangeFromUI(int paramIdx) {
    if (!GetParam(paramIdx)) return;
    {
        std::lock_guard<std::mutex> lock(mImpl->queue.mutex);
        uint8_t& open = mImpl->queue.openGestures[size_t(paramIdx)];
        if (!open) return;
        open = 0;
    }
    mImpl->sendHostEdit({detail::HostEdit::kEnd, ParamID(paramIdx), 0.0});
}

void IPlugVST3::Impl::sendHostEdit(const detail::HostEdit& e) {
    // With queueToRunLoop set, edits are deferred to drainHostCalls; otherwise the handler is
    // called directly on the calling thread.
    if (queueToRunLoop.load()) {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (e.kind == detail::HostEdit::kPerform) {
            // A newer value replaces a queued one unless a begin or end of the parameter lies between.
            for (size_t i = queue.edits.size(); i-- > 0;) {
                detail::HostEdit& q = queue.edits[i];
                if (q.id != e.id) continue;
                if (q.kind == detail::HostEdit::kPerform) { q.value = e.value; return; }
                break;
            }
        }
        queue.edits.push_back(e);
        return;
    }
    // The handler gets a reference under hostMutex and is called without it. setComponentHandler
    // or terminate therefore cannot release it mid-call, and the host may call back in.
    IComponentHandler* h = nullptr;
    {
        std::lock_guard<std::mutex> lock(hostMutex);
        h = handler;
        if (h) h->addRef();
    }
    if (!h) return;
    switch (e.kind) {
    case detail::HostEdit::kBegin: h->beginEdit(e.id); break;
    case detail::HostEdit::kPerform: h->performEdit(e.id, e.value); break;
    case detail::HostEdit::kEnd: h->endEdit(e.id); break;
    }
    h->release();
}

// Collects and clears every open gesture under the queue lock, then sends one end for each.
void IPlugVST3::Impl::endOpenGestures() {
    std::vector<ParamID> open;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        for (size_t i = 0; i < queue.openGestures.size(); ++i) {
            if (queue.openGestures[i]) open.push_back(ParamID(i));
            queue.openGestures[i] = 0;
        }
    }
    for (const ParamID id : open) sendHostEdit({detail::HostEdit::kEnd, id, 0.0});
}

void IPlugVST3::InformHostOfStateChangeFromUI() {
    Impl& m = *mImpl;
    // Deferred mode only raises a flag, so several state changes before a drain become a single
    // setDirty.
    if (m.queueToRunLoop.load()) {
        std::lock_guard<std::mutex> lock(m.queue.mutex);
        m.queue.dirtyPending = true;
        return;
    }
    m.setHostDirty();
}

void IPlugVST3::Impl::setHostDirty() {
    IComponentHandler2* h2 = nullptr;
    {
        std::lock_guard<std::mutex> lock(hostMutex);
        // setDirty lives on IComponentHandler2, so a handler without it makes this do nothing. The
        // reference queryInterface adds is released after the call.
        if (!handler || handler->queryInterface(IComponentHandler2::iid, reinterpret_cast<void**>(&h2)) != kResultOk)
            h2 = nullptr;
    }
    if (!h2) return;
    h2->setDirty(true);
    h2->release();
}

// The size is stored in every case. Returns true whenever a platform resize was requested, whether
// queued or sent, even if no frame is attached.
bool IPlugVST3::EditorResizeFromUI(int width, int height, bool needsPlatformResize) {
    if (width <= 0 || height <= 0) return false;
    SetEditorSize(width, height);
    if (!needsPlatformResize) return false;
    Impl& m = *mImpl;
    if (m.queueToRunLoop.load()) {
        std::lock_guard<std::mutex> lock(m.queue.mutex);
        // Deferred resizes keep only the latest size.
        m.queue.resizePending = true;
        m.queue.resizeWidth = width;
        m.queue.resizeHeight = height;
        return true;
    }
    m.resizeHostView(width, height);
    return true;
}

void IPlugVST3::Impl::resizeHostView(int w, int h) {
    // Host calls run outside hostMutex: the host may call back into the view or the controller.
    IPlugFrame* f = nullptr;
    PlugView* v = nullptr;
    {
        std::lock_guard<std::mutex> lock(hostMutex);
        // With no frame or no view attached there is nothing to resize.
        if (!frame || !view) return;
        f = frame;
        v = view;
        f->addRef();
        static_cast<IPlugView*>(v)->addRef();
    }
    ViewRect r(0, 0, w, h);
    f->resizeView(static_cast<IPlugView*>(v), &r);
    static_cast<IPlugView*>(v)->release();
    f->release();
}

void IPlugVST3::Impl::drainHostCalls(IPlugVST3&) {
    // Copies under the queue lock, host calls outside it (the host may call back into us).
    detail::HostEdit edits[64];
    bool more = true;
    while (more) {
        int n = 0;
        bool resize = false;
        bool dirty = false;
        int w = 0, h = 0;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            n = int(std::min<size_t>(queue.edits.size(), 64));
            std::copy(queue.edits.begin(), queue.edits.begin() + n, edits);
            queue.edits.erase(queue.edits.begin(), queue.edits.begin() + n);
            more = !queue.edits.empty();
            resize = queue.resizePending;
            w = queue.resizeWidth;
            h = queue.resizeHeight;
            queue.resizePending = false;
            dirty = queue.dirtyPending;
            queue.dirtyPending = false;
        }
        IComponentHandler* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(hostMutex);
            target = handler;
            if (target) target->addRef();
        }
        // With no handler the batch is dropped, not queued again.
        if (target) {
            for (int i = 0; i < n; ++i) {
                const detail::HostEdit& e = edits[i];
                switch (e.kind) {
                case detail::HostEdit::kBegin: target->beginEdit(e.id); break;
                case detail::HostEdit::kPerform: target->performEdit(e.id, e.value); break;
                case detail::HostEdit::kEnd: target->endEdit(e.id); break;
                }
            }
            target->release();
        }
        // Resize and dirty requests go out after the pass's edits.
        if (resize) resizeHostView(w, h);
        if (dirty) setHostDirty();
    }
}

// ---------------------------------------------------------------------------------------------
// FUnknown

tresult PLUGIN_API IPlugVST3::queryInterface(const TUID iid, void** obj) {
    TV_GUARD_BEGIN
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // FUnknown, the base IPluginBase and IComponent all resolve to the IComponent face. Every
    // interface answers through this one object and its single reference count.
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, Steinberg::IPluginBase::iid) ||
        FUnknownPrivate::iidEqual(iid, IComponent::iid))
        *obj = static_cast<IComponent*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IAudioProcessor::iid))
        *obj = static_cast<IAudioProcessor*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IProcessContextRequirements::iid))
        *obj = static_cast<IProcessContextRequirements*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IEditController::iid))
        *obj = static_cast<IEditController*>(this);
    if (!*obj) return kNoInterface;
    addRef();
    return kResultOk;
    TV_GUARD_END(kNoInterface)
}

uint32 PLUGIN_API IPlugVST3::addRef() { return uint32(++mRefCount); }

uint32 PLUGIN_API IPlugVST3::release() {
    const int32 r = --mRefCount;
    // The object deletes itself when the last reference goes. An exception from destruction is
    // swallowed, since release has no way to report it.
    if (r == 0) {
        try {
            delete this;
        } catch (...) {
        }
    }
    return uint32(r);
}

// ---------------------------------------------------------------------------------------------
// IPluginBase

tresult PLUGIN_API IPlugVST3::initialize(FUnknown* context) {
    TV_GUARD_BEGIN
    Impl& m = *mImpl;
    // Counting calls lets the component and controller roles share one object. Only the first
    // initialize reads the host name and notifies parameters, and terminate tears down only on the
    // matching last call.
    if (m.initCount++ > 0) return kResultOk;  // hosts initialize the component and the controller
    if (context) {
        IHostApplication* app = nullptr;
        if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&app)) == kResultOk && app) {
            String128 name = {};
            if (app->getName(name) == kResultOk) {
                // Converted to UTF-8, copied into mHostName (truncated to its size) and matched
                // against known host names.
                const std::string s = detail::fromUtf16(name, 128);
                std::snprintf(mHostName, sizeof(mHostName), "%s", s.c_str());
                mHost.store(identifyHost(s));
            }
            app->release();
        }
    }
    // Each parameter is announced once, so the plug-in derives its internal state from the current
    // values.
    for (int i = 0; i < NParams(); ++i) OnParamChange(i);
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API IPlugVST3::terminate() {
    TV_GUARD_BEGIN
    Impl& m = *mImpl;
    // Further terminate calls after the count reaches 0 do nothing.
    if (m.initCount > 0 && --m.initCount == 0) {
        std::lock_guard<std::mutex> lock(m.hostMutex);
        if (m.handler) m.handler->release();
        m.handler = nullptr;
    }
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

// ---------------------------------------------------------------------------------------------
// IComponent

tresult PLUGIN_API IPlugVST3::getControllerClassId(TUID) { return kResultFalse; }  // single component

tresult PLUGIN_API IPlugVST3::setIoMode(IoMode) { return kResultOk; }

int32 PLUGIN_API IPlugVST3::getBusCount(MediaType type, BusDirection dir) {
    if (type != kAudio) return 0;
    // Two audio inputs (main and aux) and one output; no event buses.
    return dir == kInput ? 2 : 1;
}

tresult PLUGIN_API IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
    TV_GUARD_BEGIN
    if (type != kAudio) return kInvalidArgument;
    const char* name = nullptr;
    // Aux is not active by default; it carries audio only after the host activates it through
    // activateBus.
    if (dir == kInput && index == 0) { name = "Main"; bus.busType = kMain; bus.flags = BusInfo::kDefaultActive; }
    else if (dir == kInput && index == 1) { name = "Aux"; bus.busType = kAux; bus.flags = 0; }
    else if (dir == kOutput && index == 0) { name = "Output"; bus.busType = kMain; bus.flags = BusInfo::kDefaultActive; }
    else return kInvalidArgument;
    bus.mediaType = kAudio;
    bus.direction = dir;
    // Every bus is declared stereo; setBusArrangements records whether aux actually carries
    // channels.
    bus.channelCount = 2;
    detail::toUtf16(name, bus.name, 128);
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API IPlugVST3::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API IPlugVST3::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
    TV_GUARD_BEGIN
    if (type != kAudio) return kInvalidArgument;
    if (dir == kInput && index == 0) mMainInActive.store(state != 0);
    else if (dir == kInput && index == 1) mAuxActive.store(state != 0);
    else if (dir == kOutput && index == 0) mOutputActive.store(state != 0);
    else return kInvalidArgument;
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API IPlugVST3::setActive(TBool state) {
    TV_GUARD_BEGIN
    // A host's deactivate/activate cycle is a reset: the instance then sounds as a new one.
    if (state && mImpl->setupDone) ActivationReset();
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult IPlugVST3::setComponentStateFromHost(IBStream* state) {
    TV_GUARD_BEGIN
    if (!state) return kInvalidArgument;
    IByteChunk all;
    // The stream is read in 16384-byte pieces into one chunk.
    uint8_t buf[16384];
    for (;;) {
        int32 got = 0;
        // Hosts end the data either with a read of no bytes or with kResultFalse for a read that
        // asks for more than is left (some with the last bytes, some on the read after them), so
        // the bytes a read reports count whatever it answers. Any other answer, or a count it
        // cannot have given, is an I/O error: nothing is loaded. Whether the bytes that arrived
        // are a whole state is for the chunk check to say.
        const tresult result = state->read(buf, int32(sizeof(buf)), &got);
        if (result != kResultOk && result != kResultFalse) return kResultFalse;
        if (got < 0 || got > int32(sizeof(buf))) return kResultFalse;
        // The kMaxStateSize cap makes a stream that never ends fail instead of growing without
        // limit.
        if (int64_t(all.Size()) + got > kMaxStateSize) return kResultFalse;
        if (got > 0) all.PutBytes(buf, got);
        if (result == kResultFalse || got == 0) break;
    }
    // The layout is the plug-in chunk followed by a 32-bit bypass word, so fewer than 4 bytes
    // cannot hold a state. Example: with 100 bytes the chunk is 0..95 and bypass sits at 96.
    if (all.Size() < 4) return kResultFalse;
    const int chunkSize = all.Size() - 4;
    int32_t bypass = 0;
    all.Get(&bypass, chunkSize);
    // The bypass word is cut off so that UnserializeState sees only the plug-in's own bytes.
    all.Resize(chunkSize);
    if (UnserializeState(all, 0) < 0) return kResultFalse;
    // Bypass is set only after the plug-in state loaded, so a rejected state leaves bypass as it
    // was.
    mBypassed.store(bypass != 0);
    IComponentHandler* h = nullptr;
    {
        std::lock_guard<std::mutex> lock(mImpl->hostMutex);
        h = mImpl->handler;
        if (h) h->addRef();
    }
    if (h) {
        // Asks the host to re-read every parameter value, since the controller side is this same
        // object.
        h->restartComponent(kParamValuesChanged);
        h->release();
    }
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult IPlugVST3::getComponentStateForHost(IBStream* state) {
    TV_GUARD_BEGIN
    if (!state) return kInvalidArgument;
    IByteChunk chunk;
    // Same layout the loader expects: the plug-in chunk, then bypass as int32 1 or 0.
    if (!SerializeState(chunk)) return kResultFalse;
    const int32_t bypass = GetBypassed() ? 1 : 0;
    if (chunk.Put(&bypass) < 0) return kResultFalse;
    const uint8_t* p = chunk.GetData();
    int remaining = chunk.Size();
    while (remaining > 0) {
        int32 written = 0;
        // The host may take fewer bytes per call, so writing repeats until everything is taken. A
        // failed or empty write ends in failure, and a count above what was offered is capped.
        if (state->write(const_cast<uint8_t*>(p), remaining, &written) != kResultOk || written <= 0) return kResultFalse;
        written = std::min(written, remaining);
        p += written;
        remaining -= written;
    }
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

// ---------------------------------------------------------------------------------------------
// IAudioProcessor

tresult PLUGIN_API IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                 int32 numOuts) {
    TV_GUARD_BEGIN
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kInvalidArgument;
    // Accepted: one or two inputs and exactly one output, with both main buses stereo and aux
    // stereo or empty. Anything else gives kResultFalse.
    if (numIns < 1 || numIns > 2 || numOuts != 1) return kResultFalse;
    if (inputs[0] != SpeakerArr::kStereo || outputs[0] != SpeakerArr::kStereo) return kResultFalse;
    if (numIns == 2 && inputs[1] != SpeakerArr::kStereo && inputs[1] != SpeakerArr::kEmpty) return kResultFalse;
    // With a single input arrangement, aux is recorded as stereo.
    mImpl->auxStereo.store(numIns < 2 || inputs[1] == SpeakerArr::kStereo);
    return kResultTrue;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API IPlugVST3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
    if (dir == kInput && index == 0) arr = SpeakerArr::kStereo;
    else if (dir == kInput && index == 1) arr = mImpl->auxStereo.load() ? SpeakerArr::kStereo : SpeakerArr::kEmpty;
    else if (dir == kOutput && index == 0) arr = SpeakerArr::kStereo;
    else return kInvalidArgument;
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::canProcessSampleSize(int32 symbolicSampleSize) {
    return (symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64) ? kResultTrue : kResultFalse;
}

// A negative configured latency is reported as 0.
uint32 PLUGIN_API IPlugVST3::getLatencySamples() { return uint32(std::max(0, mConfig.latency)); }

uint32 PLUGIN_API IPlugVST3::getTailSamples() { return kNoTail; }

tresult PLUGIN_API IPlugVST3::setupProcessing(ProcessSetup& setup) {
    TV_GUARD_BEGIN
    if (!std::isfinite(setup.sampleRate) || setup.sampleRate <= 0.0 || setup.maxSamplesPerBlock <= 0)
        return kInvalidArgument;
    if (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64) return kInvalidArgument;
    SetSampleRate(setup.sampleRate);
    SetBlockSize(setup.maxSamplesPerBlock);
    mImpl->processMode = setup.processMode;
    mImpl->sampleSize = setup.symbolicSampleSize;
    mImpl->setupDone = true;
    // OnReset runs on every setup, with mActivationReset false, unlike the reset from
    // ActivationReset.
    OnReset();
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API IPlugVST3::setProcessing(TBool state) {
    TV_GUARD_BEGIN
    mProcessing.store(state != 0);
    // Stopping processing resets the plug-in, as reactivation does.
    if (!state) ActivationReset();
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

namespace {

// Channel c of a host bus, or nullptr when the bus or channel is missing.
template <class T>
T* hostChannel(AudioBusBuffers* buses, int32 numBuses, int bus, int c, bool is64) {
    if (!buses || bus >= numBuses) return nullptr;
    AudioBusBuffers& b = buses[bus];
    if (c >= b.numChannels) return nullptr;
    // The 64- or 32-bit pointer array is chosen by the block's sample size; a null array gives
    // nullptr.
    void** chans = is64 ? reinterpret_cast<void**>(b.channelBuffers64) : reinterpret_cast<void**>(b.channelBuffers32);
    return chans ? static_cast<T*>(chans[c]) : nullptr;
}

// True when every one of the n samples is zero (either sign); stops at the first that is not.
template <class T>
bool allZero(const T* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] != T(0)) return false;
    return true;
}

// True when the n samples from a and from b share memory.
template <class T>
bool overlap(const T* a, const T* b, int n) {
    // The half-open ranges [a, a+n) and [b, b+n) overlap when each starts before the other ends.
    return a < b + n && b < a + n;
}

// The plug-in's pointers for samples [start, start + n) of a host block in the host's own sample
// type T: the host's buffers wherever they can serve as they are. An input the host also uses
// as an output is copied to scratch first (inputs never alias outputs); an input that is off or
// missing reads shared silence; an output the host gave no buffer for, or the same buffer as
// the other output, goes to scratch.
template <class T>
void hostBlockPointers(ProcessData& data, int start, int n, const bool inputOn[4], bool outputOn,
                       BlockScratch<T>& scratch, const T* in[4], T* out[2]) {
    constexpr bool is64 = sizeof(T) == sizeof(double);
    for (int c = 0; c < 2; ++c) {
        T* host = outputOn ? hostChannel<T>(data.outputs, data.numOutputs, 0, c, is64) : nullptr;
        out[c] = host ? host + start : scratch.out[c].data();
    }
    if (out[0] == out[1]) out[1] = scratch.out[1].data();  // never two names for one buffer
    for (int c = 0; c < 4; ++c) {
        const T* src = inputOn[c] ? hostChannel<T>(data.inputs, data.numInputs, c / 2, c % 2, is64) : nullptr;
        if (!src) {
            in[c] = scratch.zero.data();
            continue;
        }
        src += start;
        // An input that shares memory with an output is copied first, so writing outputs cannot
        // change inputs still to be read.
        if (overlap<T>(src, out[0], n) || overlap<T>(src, out[1], n)) {
            std::memcpy(scratch.in[c].data(), src, sizeof(T) * size_t(n));
            src = scratch.in[c].data();
        }
        in[c] = src;
    }
}

// The same for a 32-bit host block handed to ProcessBlock: inputs converted into the double
// scratch, outputs in scratch (converted back afterwards).
void convertedBlockPointers(ProcessData& data, int start, int n, const bool inputOn[4],
                            BlockScratch<double>& scratch, const double* in[4], double* out[2]) {
    for (int c = 0; c < 2; ++c) out[c] = scratch.out[c].data();
    for (int c = 0; c < 4; ++c) {
        const float* src = inputOn[c] ? hostChannel<float>(data.inputs, data.numInputs, c / 2, c % 2, false) : nullptr;
        if (!src) {
            in[c] = scratch.zero.data();
            continue;
        }
        // 32-bit inputs are widened into the double scratch for this sub-block only.
        compdsp::convertSamples(src + start, scratch.in[c].data(), n);
        in[c] = scratch.in[c].data();
    }
}

// Writes n samples of an output channel to the host's buffer (converting from double for a
// 32-bit host); nothing to do where the plug-in wrote the host's buffer itself.
template <class T, class U>
void toHost(T* dst, const U* src, int n) {
    // Equal pointers mean the plug-in wrote straight into the host's buffer, so nothing is copied.
    if (static_cast<const void*>(dst) != static_cast<const void*>(src)) compdsp::convertSamples(src, dst, n);
}

} // namespace

tresult PLUGIN_API IPlugVST3::process(ProcessData& data) {
    TV_GUARD_BEGIN
    ScopedFlushDenormals flushDenormals;
    Impl& m = *mImpl;

    // Project time of the host block, taken from any context (the field is always valid, no
    // state flag guards it); each sub-block of a split block gets its own start.
    const double hostPos = data.processContext ? double(data.processContext->projectTimeSamples) : -1.0;
    mSamplePos.store(hostPos, std::memory_order_relaxed);

    // Values the host's controller side set since the last block.
    for (int w = 0; w < m.nDirtyWords; ++w) {
        // exchange clears each word atomically. A bit that setParamNormalized sets after the read
        // stays set for the next block. Example: bit 5 of word 1 calls OnParamChange(69).
        uint64_t bits = m.dirty[w].exchange(0, std::memory_order_acq_rel);
        while (bits) {
            const int b = __builtin_ctzll(bits);
            // Clears the lowest set bit.
            bits &= bits - 1;
            OnParamChange(w * 64 + b);
        }
    }
    // The last point of each automation queue.
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 nQueues = changes->getParameterCount();
        for (int32 q = 0; q < nQueues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const int32 nPoints = queue->getPointCount();
            if (nPoints <= 0) continue;
            int32 offset = 0;
            ParamValue value = 0.0;
            // Only a queue's last point is applied, so ramps inside a block take effect as their
            // end value. A failed read or non-finite value skips the queue.
            if (queue->getPoint(nPoints - 1, offset, value) != kResultOk || !std::isfinite(value)) continue;
            const ParamID id = queue->getParameterId();
            // The host bypass id is handled apart from plug-in parameters. Any other id at or
            // beyond NParams is ignored.
            if (id == kBypassParamID) {
                mBypassed.store(value >= 0.5, std::memory_order_relaxed);
            } else if (id < ParamID(NParams())) {
                GetParam(int(id))->SetNormalized(value);
                OnParamChange(int(id));
            }
        }
    }

    // Parameter changes are applied before this check, so a call with zero samples still updates
    // parameters.
    if (data.numSamples < 0) return kInvalidArgument;
    if (data.numSamples == 0) return kResultOk;
    if (data.symbolicSampleSize != kSample32 && data.symbolicSampleSize != kSample64) return kInvalidArgument;

    const bool is64 = data.symbolicSampleSize == kSample64;
    const bool bypassed = mBypassed.load(std::memory_order_relaxed);
    // Channels 0-1 are the main input and 2-3 aux. Aux is read only while it is active and stereo.
    const bool inputOn[4] = {mMainInActive.load(), mMainInActive.load(), NInChansConnected() > 2, NInChansConnected() > 2};
    const bool outputOn = mOutputActive.load(std::memory_order_relaxed);
    // Each sub-block is bounded by both the allocated scratch and the current block size, so a
    // host block longer than that is split rather than overrunning scratch. Example: capacity 512
    // and 1200 samples run as 512, 512 and 176.
    const int capacity = std::min(m.capacity, mBlockSize.load(std::memory_order_relaxed));
    const int hostOutChannels = (data.outputs && data.numOutputs > 0) ? std::max(0, data.outputs[0].numChannels) : 0;
    // Bit c stays set while every sample written to output channel c is zero.
    uint64 silent = hostOutChannels >= 64 ? ~uint64(0) : (uint64(1) << hostOutChannels) - 1;

    for (int32 start = 0; start < data.numSamples; start += capacity) {
        const int n = std::min<int>(capacity, data.numSamples - start);
        // Each sub-block's position is the host position plus its offset in the block.
        if (hostPos >= 0.0) mSamplePos.store(hostPos + double(start), std::memory_order_relaxed);
        const float* in32[4];
        float* out32[2];
        const double* in64[4];
        double* out64[2];
        // 32-bit samples go to the plug-in as they are when it has a 32-bit path.
        bool ran32 = false;
        // The 32-bit path is tried only while floatBlocks stays true. Once ProcessBlockFloat
        // returns false it is not tried again, and the same sub-block reruns below through the
        // double path.
        if (!is64 && m.floatBlocks) {
            hostBlockPointers<float>(data, start, n, inputOn, outputOn, m.scratch32, in32, out32);
            if (bypassed) {
                // Bypass copies the main inputs to the outputs. An inactive main input points at
                // zero scratch, so bypass then outputs silence.
                for (int c = 0; c < 2; ++c) std::memcpy(out32[c], in32[c], sizeof(float) * size_t(n));
                ran32 = true;
            } else {
                ran32 = ProcessBlockFloat(in32, out32, n);
                m.floatBlocks = ran32;
            }
        }
        if (!ran32) {
            if (is64) hostBlockPointers<double>(data, start, n, inputOn, outputOn, m.scratch64, in64, out64);
            else convertedBlockPointers(data, start, n, inputOn, m.scratch64, in64, out64);
            if (bypassed) {
                for (int c = 0; c < 2; ++c) std::memcpy(out64[c], in64[c], sizeof(double) * size_t(n));
            } else {
                // Inputs are read-only to the plug-in; the hook's signature predates that rule.
                double* inArg[4] = {const_cast<double*>(in64[0]), const_cast<double*>(in64[1]),
                                    const_cast<double*>(in64[2]), const_cast<double*>(in64[3])};
                ProcessBlock(inArg, out64, n);
            }
        }

        for (int c = 0; c < hostOutChannels; ++c) {
            if (is64) {
                double* dst = hostChannel<double>(data.outputs, data.numOutputs, 0, c, true);
                if (!dst) continue;
                // Channels past the stereo pair are zeroed, as are all channels while the output
                // bus is off.
                if (c >= 2 || !outputOn) std::fill(dst + start, dst + start + n, 0.0);
                else toHost(dst + start, out64[c], n);
                // A channel's silence bit is cleared by the first non-zero sample written; once
                // cleared, later sub-blocks skip the scan.
                if (c < 64 && (silent >> c & 1u) && !allZero(dst + start, n)) silent &= ~(uint64(1) << c);
            } else {
                float* dst = hostChannel<float>(data.outputs, data.numOutputs, 0, c, false);
                if (!dst) continue;
                if (c >= 2 || !outputOn) std::fill(dst + start, dst + start + n, 0.0f);
                else if (ran32) toHost(dst + start, out32[c], n);
                else toHost(dst + start, out64[c], n);
                if (c < 64 && (silent >> c & 1u) && !allZero(dst + start, n)) silent &= ~(uint64(1) << c);
            }
        }
    }
    if (data.outputs) {
        // Every bus's flags are cleared first, then the main output gets the computed mask.
        for (int32 b = 0; b < data.numOutputs; ++b) data.outputs[b].silenceFlags = 0;
        if (data.numOutputs > 0) data.outputs[0].silenceFlags = silent;
    }
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

// ---------------------------------------------------------------------------------------------
// IProcessContextRequirements

uint32 PLUGIN_API IPlugVST3::getProcessContextRequirements() { return 0; }

// ---------------------------------------------------------------------------------------------
// IEditController

tresult PLUGIN_API IPlugVST3::setComponentState(IBStream*) {
    return kResultOk;  // one object: setState already holds the values
}

// One extra parameter for the host bypass, listed after the plug-in's own.
int32 PLUGIN_API IPlugVST3::getParameterCount() { return NParams() + 1; }

tresult PLUGIN_API IPlugVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
    TV_GUARD_BEGIN
    if (paramIndex < 0 || paramIndex > NParams()) return kInvalidArgument;
    std::memset(&info, 0, sizeof(info));
    info.unitId = kRootUnitId;
    // The index just past the plug-in's parameters describes bypass, which has the id
    // kBypassParamID rather than its index.
    if (paramIndex == NParams()) {
        info.id = kBypassParamID;
        detail::toUtf16("Host Bypass", info.title, 128);
        detail::toUtf16("Bypass", info.shortTitle, 128);
        info.stepCount = 1;
        info.defaultNormalizedValue = 0.0;
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
        return kResultOk;
    }
    const IParam* p = GetParam(paramIndex);
    // Plug-in parameter ids equal their indices; the other controller methods rely on this when
    // they compare an id with NParams.
    info.id = ParamID(paramIndex);
    detail::toUtf16(p->GetName(), info.title, 128);
    detail::toUtf16(p->GetName(), info.shortTitle, 128);
    detail::toUtf16(p->GetLabel(), info.units, 128);
    info.stepCount = p->GetHostStepCount();
    info.defaultNormalizedValue = p->GetDefault(true);
    info.flags = 0;
    if (p->GetCanAutomate()) info.flags |= ParameterInfo::kCanAutomate;
    // Bool and enum are flagged as lists, so hosts can show their texts.
    if (p->Type() == IParam::kTypeEnum || p->Type() == IParam::kTypeBool) info.flags |= ParameterInfo::kIsList;
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    TV_GUARD_BEGIN
    if (!string || !std::isfinite(valueNormalized)) return kInvalidArgument;
    std::string text;
    // Bypass text is fixed to on or off, matching what parseBypassText accepts.
    if (id == kBypassParamID) text = valueNormalized >= 0.5 ? "on" : "off";
    else if (const IParam* p = GetParam(id < ParamID(NParams()) ? int(id) : -1)) p->GetDisplay(valueNormalized, true, text);
    else return kInvalidArgument;
    detail::toUtf16(text.c_str(), string, 128);
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API IPlugVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    TV_GUARD_BEGIN
    if (!string) return kInvalidArgument;
    const std::string text = detail::fromUtf16(string, 128);
    double v = 0.0;
    if (id == kBypassParamID) {
        if (!parseBypassText(text, v)) return kResultFalse;
        valueNormalized = v;
        return kResultOk;
    }
    const IParam* p = GetParam(id < ParamID(NParams()) ? int(id) : -1);
    if (!p) return kInvalidArgument;
    if (!p->StringToValue(text.c_str(), v)) return kResultFalse;
    // The parsed plain value goes back through ToNormalized, so an exponential parameter maps
    // through its log.
    valueNormalized = p->ToNormalized(v);
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

ParamValue PLUGIN_API IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    TV_GUARD_BEGIN
    if (id == kBypassParamID) return valueNormalized >= 0.5 ? 1.0 : 0.0;
    if (const IParam* p = GetParam(id < ParamID(NParams()) ? int(id) : -1)) return p->FromNormalized(valueNormalized);
    // An unknown id returns the value unchanged.
    return valueNormalized;
    TV_GUARD_END(0.0)
}

ParamValue PLUGIN_API IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    TV_GUARD_BEGIN
    if (id == kBypassParamID) return plainValue >= 0.5 ? 1.0 : 0.0;
    if (const IParam* p = GetParam(id < ParamID(NParams()) ? int(id) : -1)) return p->ToNormalized(plainValue);
    return plainValue;
    TV_GUARD_END(0.0)
}

ParamValue PLUGIN_API IPlugVST3::getParamNormalized(ParamID id) {
    if (id == kBypassParamID) return GetBypassed() ? 1.0 : 0.0;
    if (const IParam* p = GetParam(id < ParamID(NParams()) ? int(id) : -1)) return p->GetNormalized();
    return 0.0;
}

tresult PLUGIN_API IPlugVST3::setParamNormalized(ParamID id, ParamValue value) {
    TV_GUARD_BEGIN
    if (!std::isfinite(value)) return kInvalidArgument;
    if (id == kBypassParamID) {
        mBypassed.store(value >= 0.5);
        return kResultOk;
    }
    IParam* p = GetParam(id < ParamID(NParams()) ? int(id) : -1);
    if (!p) return kInvalidArgument;
    p->SetNormalized(value);
    // The parameter is only marked here. Its OnParamChange runs at the start of the next process
    // call. Example: id 69 sets bit 5 of word 1.
    mImpl->dirty[id / 64].fetch_or(uint64_t(1) << (id % 64), std::memory_order_acq_rel);
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

tresult PLUGIN_API IPlugVST3::setComponentHandler(IComponentHandler* handler) {
    TV_GUARD_BEGIN
    std::lock_guard<std::mutex> lock(mImpl->hostMutex);
    // The new handler gets its reference before the old one is released, so passing the same
    // handler again keeps it alive.
    if (handler) handler->addRef();
    if (mImpl->handler) mImpl->handler->release();
    mImpl->handler = handler;
    return kResultOk;
    TV_GUARD_END(kInternalError)
}

IPlugView* PLUGIN_API IPlugVST3::createView(FIDString name) {
    TV_GUARD_BEGIN
    if (!HasEditorView() || !name || std::strcmp(name, ViewType::kEditor) != 0) return nullptr;
    return new PlugView(this);
    TV_GUARD_END(nullptr)
}

// The controller keeps no state of its own; everything travels in the component state.
tresult IPlugVST3::setControllerState(IBStream*) { return kResultOk; }

tresult IPlugVST3::getControllerState(IBStream*) { return kResultOk; }

} // namespace iplug
