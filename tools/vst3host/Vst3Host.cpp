/*
 * Loads VST3 bundles on Linux and drives a plug-in instance through its lifecycle. Module dlopens
 * a bundle's shared object, runs ModuleEntry, obtains the plug-in factory and records its class
 * list. Plugin creates an instance from that factory and requires the component, processor and
 * controller all on one object. A Plugin must be initialized and then prepared before process
 * calls, because prepare fixes the bus layout, sample precision and host buffers. Teardown runs in
 * reverse: stop processing, deactivate, terminate the controller, then the component, then release
 * the interfaces.
 */
#include "tools/vst3host/Vst3Host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace Steinberg;

namespace tvhost {

namespace {

// stat follows symlinks, so a linked bundle directory counts as a directory.
bool isDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Bounded by max, because fixed-size SDK name fields need not contain a NUL.
std::string fromChars(const char8* s, size_t max) { return std::string(s, strnlen(s, max)); }

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns a referenced interface from queryInterface, or null. The caller must release a non-null
// result.
template <typename I>
I* queryAs(FUnknown* from) {
  void* obj = nullptr;
  if (!from || from->queryInterface(I::iid, &obj) != kResultOk) return nullptr;
  return static_cast<I*>(obj);
}

}  // namespace

// Takes the last path element after trailing slashes are dropped, then strips ".vst3" and then
// ".so". For example, "/p/Foo.vst3/" gives "Foo" and "/p/Foo.so" also gives "Foo".
std::string bundleName(const std::string& bundlePath) {
  std::string p = bundlePath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.find_last_of('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (endsWith(base, ".vst3")) base.resize(base.size() - 5);
  if (endsWith(base, ".so")) base.resize(base.size() - 3);
  return base;
}

// A directory is treated as a bundle and mapped to its x86_64 Linux binary, so "/p/Foo.vst3"
// becomes "/p/Foo.vst3/Contents/x86_64-linux/Foo.so". Any other path is returned unchanged as a
// plain shared object.
std::string bundleBinaryPath(const std::string& bundlePath) {
  std::string p = bundlePath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (!isDir(p)) return p;
  return p + "/Contents/x86_64-linux/" + bundleName(p) + ".so";
}

// Scans only the top level of folder. A ".vst3" entry counts only if it is a directory containing
// its Linux binary.
std::vector<std::string> findBundles(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!endsWith(name, ".vst3")) continue;
    const std::string full = folder + "/" + name;
    if (isDir(full) && isFile(bundleBinaryPath(full))) out.push_back(full);
  }
  ::closedir(d);
  // Sorted, so the listing order does not depend on readdir order.
  std::sort(out.begin(), out.end());
  return out;
}

std::string cidToString(const std::array<char, 16>& cid) {
  char8 text[64] = {};
  // Formats the 16 raw bytes through the SDK's FUID text form into a zero-filled buffer.
  FUID::fromTUID(reinterpret_cast<const char*>(cid.data())).toString(text);
  return text;
}

// ---------------------------------------------------------------- Module

std::unique_ptr<Module> Module::load(const std::string& path, std::string& error) {
  // On every early return below, this unique_ptr destroys the partly built Module, and its
  // destructor undoes whatever was already done.
  std::unique_ptr<Module> m(new Module);
  m->mPath = path;
  const std::string binary = bundleBinaryPath(path);
  // RTLD_NOW resolves all symbols at load, so missing dependencies fail here rather than mid-call.
  // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
  m->mHandle = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m->mHandle) {
    const char* why = ::dlerror();
    error = "cannot load " + binary + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  using EntryFn = bool (*)(void*);
  using ExitFn = bool (*)();
  using FactoryFn = IPluginFactory* (*)();
  auto entry = reinterpret_cast<EntryFn>(::dlsym(m->mHandle, "ModuleEntry"));
  auto exitFn = reinterpret_cast<ExitFn>(::dlsym(m->mHandle, "ModuleExit"));
  auto getFactory = reinterpret_cast<FactoryFn>(::dlsym(m->mHandle, "GetPluginFactory"));
  if (!getFactory) {
    error = binary + " exports no GetPluginFactory";
    return nullptr;
  }
  // ModuleEntry and ModuleExit are optional. ModuleExit is stored only after ModuleEntry
  // succeeded, so a failed entry is never paired with an exit call.
  if (entry) {
    if (!entry(m->mHandle)) {
      error = "ModuleEntry of " + binary + " failed";
      return nullptr;
    }
    m->mExit = exitFn;
  }
  m->mFactory = getFactory();
  if (!m->mFactory) {
    error = "GetPluginFactory of " + binary + " returned no factory";
    return nullptr;
  }

  PFactoryInfo fi{};
  // Factory info is optional. If the query fails, mFactoryInfo keeps its defaults.
  if (m->mFactory->getFactoryInfo(&fi) == kResultOk) {
    m->mFactoryInfo.vendor = fromChars(fi.vendor, PFactoryInfo::kNameSize);
    m->mFactoryInfo.url = fromChars(fi.url, PFactoryInfo::kURLSize);
    m->mFactoryInfo.email = fromChars(fi.email, PFactoryInfo::kEmailSize);
    m->mFactoryInfo.flags = fi.flags;
  }
  // Both queries add references, which are released once the class list is read.
  IPluginFactory2* f2 = queryAs<IPluginFactory2>(m->mFactory);
  IPluginFactory3* f3 = queryAs<IPluginFactory3>(m->mFactory);
  // One host context per process and module, as hosts hand it to IPluginFactory3.
  m->mHost = owned(new HostApplication("tvhost"));
  // The host context is owned by the Module, so it stays alive for as long as the factory may use
  // it.
  if (f3) f3->setHostContext(static_cast<Vst::IHostApplication*>(m->mHost.get()));
  const int32 n = m->mFactory->countClasses();
  for (int32 i = 0; i < n; ++i) {
    ClassInfo c;
    PClassInfo ci{};
    // A class whose info cannot be read is skipped, so the indices in mClasses can differ from the
    // factory's class indices.
    if (m->mFactory->getClassInfo(i, &ci) != kResultOk) continue;
    std::memcpy(c.cid.data(), ci.cid, 16);
    c.category = fromChars(ci.category, PClassInfo::kCategorySize);
    c.name = fromChars(ci.name, PClassInfo::kNameSize);
    c.cardinality = ci.cardinality;
    PClassInfo2 c2{};
    // Extended info comes from IPluginFactory2 when available, otherwise from IPluginFactory3's
    // UTF-16 info. subCategories stays a char field in both, and the other strings in the Unicode
    // case are converted with toUtf8.
    if (f2 && f2->getClassInfo2(i, &c2) == kResultOk) {
      c.hasInfo2 = true;
      c.classFlags = c2.classFlags;
      c.subCategories = fromChars(c2.subCategories, PClassInfo2::kSubCategoriesSize);
      c.vendor = fromChars(c2.vendor, PClassInfo2::kVendorSize);
      c.version = fromChars(c2.version, PClassInfo2::kVersionSize);
      c.sdkVersion = fromChars(c2.sdkVersion, PClassInfo2::kVersionSize);
    } else {
      PClassInfoW cw{};
      if (f3 && f3->getClassInfoUnicode(i, &cw) == kResultOk) {
        c.hasInfo2 = true;
        c.classFlags = cw.classFlags;
        c.subCategories = fromChars(cw.subCategories, PClassInfoW::kSubCategoriesSize);
        c.vendor = toUtf8(cw.vendor, PClassInfoW::kVendorSize);
        c.version = toUtf8(cw.version, PClassInfoW::kVersionSize);
        c.sdkVersion = toUtf8(cw.sdkVersion, PClassInfoW::kVersionSize);
      }
    }
    m->mClasses.push_back(c);
  }
  if (f2) f2->release();
  if (f3) f3->release();
  return m;
}

// The factory is released before ModuleExit, and both happen before the library is unmapped, so no
// call lands in unloaded code.
Module::~Module() {
  if (mFactory) mFactory->release();
  if (mExit) mExit();
  // TV_HOST_KEEP_MODULES=1 keeps the code mapped, so that sanitizer reports at
  // exit can still name the plug-in's functions.
  const char* keep = std::getenv("TV_HOST_KEEP_MODULES");
  if (mHandle && !(keep && *keep == '1')) ::dlclose(mHandle);
}

// Returns the first class with the audio-effect category, or null when there is none.
const ClassInfo* Module::audioEffectClass() const {
  for (const auto& c : mClasses)
    if (c.category == kVstAudioEffectClass) return &c;
  return nullptr;
}

// Looks up GetPluginFactory again and calls it, instead of returning the stored mFactory.
IPluginFactory* Module::factoryAgain() const {
  using FactoryFn = IPluginFactory* (*)();
  auto getFactory = reinterpret_cast<FactoryFn>(::dlsym(mHandle, "GetPluginFactory"));
  return getFactory ? getFactory() : nullptr;
}

// ---------------------------------------------------------------- Plugin

std::unique_ptr<Plugin> Plugin::create(const Module& module, const ClassInfo& cls, std::string& error,
                                       const std::string& hostName) {
  // Each Plugin gets its own host context and its own handler, so recorded edits are separate for
  // each instance.
  std::unique_ptr<Plugin> p(new Plugin);
  p->mHost = owned(new HostApplication(hostName));
  p->mHandler = owned(new ComponentHandler);
  void* obj = nullptr;
  const tresult r = module.factory()->createInstance(cls.cid.data(), Vst::IComponent::iid, &obj);
  // A success code with a null object is also treated as failure.
  if (r != kResultOk || !obj) {
    error = "createInstance of \"" + cls.name + "\" failed (result " + std::to_string(r) + ")";
    return nullptr;
  }
  p->mComponent = static_cast<Vst::IComponent*>(obj);
  p->mProcessor = queryAs<Vst::IAudioProcessor>(p->mComponent);
  p->mController = queryAs<Vst::IEditController>(p->mComponent);
  if (!p->mProcessor) {
    error = "\"" + cls.name + "\" has no IAudioProcessor";
    return nullptr;
  }
  // Only single-component plug-ins are accepted: the controller must be reachable from the
  // component object itself.
  if (!p->mController) {
    error = "\"" + cls.name + "\" is not a single-component plug-in (no IEditController on its component)";
    return nullptr;
  }
  // Context requirements are optional. mContextRequirementsOffered tells apart "not offered" from
  // "offered with no flags".
  if (auto* req = queryAs<Vst::IProcessContextRequirements>(p->mComponent)) {
    p->mContextRequirementsOffered = true;
    p->mContextRequirements = req->getProcessContextRequirements();
    req->release();
  }
  return p;
}

Plugin::~Plugin() {
  // Same order as stop and terminate: processing off, then deactivate, then terminate, then
  // release the interfaces.
  if (mProcessing && mProcessor) mProcessor->setProcessing(false);
  if (mActive && mComponent) mComponent->setActive(false);
  if (mInitialized || mControllerInitialized) terminate();
  if (mController) mController->release();
  if (mProcessor) mProcessor->release();
  if (mComponent) mComponent->release();
}

tresult Plugin::initialize() {
  FUnknown* context = static_cast<Vst::IHostApplication*>(mHost.get());
  // If the component refuses to initialize, nothing is marked, so terminate will not be called on
  // it later.
  tresult r = mComponent->initialize(context);
  if (r != kResultOk) return r;
  mInitialized = true;
  // Hosts initialize a single-component object a second time through its controller face.
  mSecondInit = mController->initialize(context);
  mControllerInitialized = true;
  // The handler is installed only after both initializes, and refreshInfo reads the buses and
  // parameters once the plug-in is set up.
  mController->setComponentHandler(mHandler.get());
  refreshInfo();
  return kResultOk;
}

tresult Plugin::terminate() {
  if (mProcessing) mProcessor->setProcessing(false);
  if (mActive) mComponent->setActive(false);
  mProcessing = mActive = false;
  tresult r = kResultOk;
  if (mControllerInitialized) {
    // The handler is detached before the controller terminates, so the plug-in holds no host
    // pointer after that.
    mController->setComponentHandler(nullptr);
    r = mController->terminate();
    mControllerInitialized = false;
  }
  if (mInitialized) {
    const tresult r2 = mComponent->terminate();
    // The controller's error takes priority. A component error is reported only when the
    // controller succeeded.
    if (r == kResultOk) r = r2;
    mInitialized = false;
  }
  return r;
}

void Plugin::refreshInfo() {
  // Audio buses only. Entries whose info cannot be read are skipped.
  mInputs.clear();
  mOutputs.clear();
  for (int dir : {Vst::kInput, Vst::kOutput}) {
    const int32 n = mComponent->getBusCount(Vst::kAudio, dir);
    for (int32 i = 0; i < n; ++i) {
      Vst::BusInfo bi{};
      if (mComponent->getBusInfo(Vst::kAudio, dir, i, bi) != kResultOk) continue;
      BusInfo b;
      b.name = toUtf8(bi.name);
      b.mediaType = bi.mediaType;
      b.direction = bi.direction;
      b.channelCount = bi.channelCount;
      b.busType = bi.busType;
      b.flags = bi.flags;
      (dir == Vst::kInput ? mInputs : mOutputs).push_back(b);
    }
  }
  mParams.clear();
  const int32 n = mController->getParameterCount();
  for (int32 i = 0; i < n; ++i) {
    Vst::ParameterInfo pi{};
    if (mController->getParameterInfo(i, pi) != kResultOk) continue;
    ParamInfo p;
    p.id = pi.id;
    p.title = toUtf8(pi.title);
    p.shortTitle = toUtf8(pi.shortTitle);
    p.units = toUtf8(pi.units);
    p.stepCount = pi.stepCount;
    p.defaultNormalized = pi.defaultNormalizedValue;
    p.unitId = pi.unitId;
    p.flags = pi.flags;
    mParams.push_back(p);
  }
}

// Idempotent restart: any running state is stopped first, so prepare can be called again with new
// options. note keeps the first failure from the calls that do not abort preparation.
tresult Plugin::prepare(const ProcessOptions& options) {
  if (mProcessing) {
    mProcessor->setProcessing(false);
    mProcessing = false;
  }
  if (mActive) {
    mComponent->setActive(false);
    mActive = false;
  }
  mOptions = options;
  tresult first = kResultOk;
  auto note = [&](tresult r) {
    if (first == kResultOk && r != kResultOk) first = r;
  };

  // Stereo everywhere; an inactive auxiliary bus may also be announced empty.
  std::vector<Vst::SpeakerArrangement> ins(mInputs.size(), Vst::SpeakerArr::kStereo);
  std::vector<Vst::SpeakerArrangement> outs(mOutputs.size(), Vst::SpeakerArr::kStereo);
  note(mProcessor->setBusArrangements(ins.empty() ? nullptr : ins.data(), static_cast<int32>(ins.size()),
                                      outs.empty() ? nullptr : outs.data(), static_cast<int32>(outs.size())));
  // Bus info is read again because the plug-in may have adjusted channel counts in response to the
  // arrangement request.
  refreshInfo();
  bool auxSeen = false;
  for (size_t i = 0; i < mInputs.size(); ++i) {
    // Main buses are always on. Only the first auxiliary input follows options.sidechain, and any
    // further aux inputs stay off.
    bool on = mInputs[i].busType == Vst::kMain;
    if (mInputs[i].busType == Vst::kAux && !auxSeen) {
      auxSeen = true;
      on = options.sidechain;
    }
    note(mComponent->activateBus(Vst::kAudio, Vst::kInput, static_cast<int32>(i), on));
  }
  for (size_t i = 0; i < mOutputs.size(); ++i)
    note(mComponent->activateBus(Vst::kAudio, Vst::kOutput, static_cast<int32>(i), mOutputs[i].busType == Vst::kMain));

  const int32 sampleSize = options.precision == Precision::k64 ? Vst::kSample64 : Vst::kSample32;
  // This check runs after the buses are arranged and activated, but before setupProcessing. An
  // unsupported precision returns without activating.
  if (mProcessor->canProcessSampleSize(sampleSize) != kResultOk) return kNotImplemented;
  Vst::ProcessSetup setup{options.offline ? Vst::kOffline : Vst::kRealtime, sampleSize, options.maxBlock,
                          options.sampleRate};
  const tresult setupResult = mProcessor->setupProcessing(setup);
  if (setupResult != kResultOk) return setupResult;

  // Host buffers: a silent input and a throw-away output for every bus the caller does not feed.
  const size_t capacity = static_cast<size_t>(std::max(8192, options.maxBlock * 8));
  // Resizes one direction's buffer sets to one slot per bus and one pointer per channel. Only the
  // prepared precision gets sample storage; the other scratch vectors stay empty.
  auto size = [&](auto& bufs, auto& ptrs32, auto& ptrs64, auto& s32, auto& s64, const std::vector<BusInfo>& buses) {
    bufs.assign(buses.size(), Vst::AudioBusBuffers{});
    ptrs32.assign(buses.size(), {});
    ptrs64.assign(buses.size(), {});
    s32.assign(buses.size(), {});
    s64.assign(buses.size(), {});
    for (size_t b = 0; b < buses.size(); ++b) {
      const size_t ch = static_cast<size_t>(std::max(0, buses[b].channelCount));
      ptrs32[b].assign(ch, nullptr);
      ptrs64[b].assign(ch, nullptr);
      if (options.precision == Precision::k64)
        s64[b].assign(ch * capacity, 0.0);
      else
        s32[b].assign(ch * capacity, 0.0f);
    }
  };
  size(mInBufs, mInPtr32, mInPtr64, mInScratch32, mInScratch64, mInputs);
  size(mOutBufs, mOutPtr32, mOutPtr64, mOutScratch32, mOutScratch64, mOutputs);

  mContext = Vst::ProcessContext{};
  // The transport is reported as playing at 120 BPM in 4/4 from time zero. processImpl advances it
  // after each block.
  mContext.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid |
                   Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid |
                   Vst::ProcessContext::kContTimeValid;
  mContext.sampleRate = options.sampleRate;
  mContext.tempo = 120.0;
  mContext.timeSigNumerator = 4;
  mContext.timeSigDenominator = 4;

  note(mComponent->setActive(true));
  // Marked active even if setActive failed, so stop and the destructor still deactivate.
  mActive = true;
  // Some plug-ins answer kNotImplemented here; that is not a failure.
  const tresult pr = mProcessor->setProcessing(true);
  // Only kNotImplemented is excused. mProcessing is set regardless, so teardown still calls
  // setProcessing(false).
  if (pr != kResultOk && pr != kNotImplemented) note(pr);
  mProcessing = true;
  return first;
}

tresult Plugin::stop() {
  tresult r = kResultOk;
  if (mProcessing) {
    const tresult pr = mProcessor->setProcessing(false);
    // kNotImplemented from setProcessing(false) is not an error. A setActive failure is reported
    // only when processing stopped cleanly.
    if (pr != kNotImplemented) r = pr;
    mProcessing = false;
  }
  if (mActive) {
    const tresult ar = mComponent->setActive(false);
    if (r == kResultOk) r = ar;
    mActive = false;
  }
  return r;
}

// Builds one bus's channel pointer table. A non-null pointer supplied by the caller is used as is;
// any other channel takes a frames-long slice of scratch. With 2 channels of 256 frames, channel 1
// starts at offset 256. Input slices are zeroed; output slices are left as they are.
template <typename T>
void Plugin::fillBus(Vst::AudioBusBuffers& bus, const std::vector<T*>* given, std::vector<T*>& ptrs,
                     std::vector<T>& scratch, int32 frames, int32 channels, bool clear) {
  bus.numChannels = channels;
  bus.silenceFlags = 0;
  const size_t need = static_cast<size_t>(channels) * static_cast<size_t>(std::max(0, frames));
  // A larger block than prepared grows the scratch here, which allocates during processing.
  if (scratch.size() < need) scratch.resize(need);  // only for blocks far above the prepared maximum
  for (int32 c = 0; c < channels; ++c) {
    T* p = nullptr;
    if (given && static_cast<size_t>(c) < given->size()) p = (*given)[static_cast<size_t>(c)];
    if (!p) {
      p = scratch.data() + static_cast<size_t>(c) * static_cast<size_t>(std::max(0, frames));
      if (clear && frames > 0) std::fill(p, p + frames, T(0));
    }
    ptrs[static_cast<size_t>(c)] = p;
  }
}

template <typename T>
tresult Plugin::processImpl(int32 frames, const std::vector<std::vector<T*>>& in,
                            const std::vector<std::vector<T*>>& out, Vst::IParameterChanges* changes) {
  // Precision is chosen by the sample type's size: 8 bytes selects the 64-bit pointer and scratch
  // sets, anything else the 32-bit ones.
  constexpr bool is64 = sizeof(T) == 8;
  auto& inPtr = [&]() -> auto& {
    if constexpr (is64) return mInPtr64; else return mInPtr32;
  }();
  auto& outPtr = [&]() -> auto& {
    if constexpr (is64) return mOutPtr64; else return mOutPtr32;
  }();
  auto& inScratch = [&]() -> auto& {
    if constexpr (is64) return mInScratch64; else return mInScratch32;
  }();
  auto& outScratch = [&]() -> auto& {
    if constexpr (is64) return mOutScratch64; else return mOutScratch32;
  }();
  for (size_t b = 0; b < mInputs.size(); ++b) {
    fillBus<T>(mInBufs[b], b < in.size() ? &in[b] : nullptr, inPtr[b], inScratch[b], frames,
               static_cast<int32>(inPtr[b].size()), true);
    if constexpr (is64) mInBufs[b].channelBuffers64 = inPtr[b].data();
    else mInBufs[b].channelBuffers32 = inPtr[b].data();
  }
  for (size_t b = 0; b < mOutputs.size(); ++b) {
    fillBus<T>(mOutBufs[b], b < out.size() ? &out[b] : nullptr, outPtr[b], outScratch[b], frames,
               static_cast<int32>(outPtr[b].size()), false);
    if constexpr (is64) mOutBufs[b].channelBuffers64 = outPtr[b].data();
    else mOutBufs[b].channelBuffers32 = outPtr[b].data();
  }

  Vst::ProcessData data{};
  data.processMode = mOptions.offline ? Vst::kOffline : Vst::kRealtime;
  data.symbolicSampleSize = is64 ? Vst::kSample64 : Vst::kSample32;
  data.numSamples = frames;
  data.numInputs = static_cast<int32>(mInBufs.size());
  data.numOutputs = static_cast<int32>(mOutBufs.size());
  data.inputs = mInBufs.empty() ? nullptr : mInBufs.data();
  data.outputs = mOutBufs.empty() ? nullptr : mOutBufs.data();
  data.inputParameterChanges = changes;
  data.processContext = &mContext;
  const tresult r = mProcessor->process(data);

  // The transport advances even when process fails. For example, 48000 samples at 48 kHz and 120
  // BPM give projectTimeMusic 48000 / 48000 * 120 / 60 = 2 quarter notes.
  mContext.projectTimeSamples += frames;
  mContext.continousTimeSamples += frames;
  mContext.projectTimeMusic = static_cast<double>(mContext.projectTimeSamples) / mContext.sampleRate *
                              mContext.tempo / 60.0;
  return r;
}

tresult Plugin::process(int32 frames, const std::vector<std::vector<float*>>& in,
                        const std::vector<std::vector<float*>>& out, Vst::IParameterChanges* changes) {
  // The call must match the precision chosen in prepare, because only that precision has scratch
  // storage.
  if (mOptions.precision != Precision::k32) return kInvalidArgument;
  return processImpl<float>(frames, in, out, changes);
}

tresult Plugin::process(int32 frames, const std::vector<std::vector<double*>>& in,
                        const std::vector<std::vector<double*>>& out, Vst::IParameterChanges* changes) {
  if (mOptions.precision != Precision::k64) return kInvalidArgument;
  return processImpl<double>(frames, in, out, changes);
}

// A zero-sample call with no buses delivers only parameter changes. The transport does not move.
tresult Plugin::processFlush(Vst::IParameterChanges* changes) {
  Vst::ProcessData data{};
  data.processMode = mOptions.offline ? Vst::kOffline : Vst::kRealtime;
  data.symbolicSampleSize = mOptions.precision == Precision::k64 ? Vst::kSample64 : Vst::kSample32;
  data.numSamples = 0;
  data.inputParameterChanges = changes;
  data.processContext = &mContext;
  return mProcessor->process(data);
}

// out is assigned only on success. A failed getState leaves it unchanged.
bool Plugin::getState(std::vector<uint8_t>& out) {
  MemoryStream s;
  if (mComponent->getState(&s) != kResultOk) return false;
  out = s.data();
  return true;
}

tresult Plugin::setState(const std::vector<uint8_t>& bytes) {
  // The stream starts at position 0 over a copy of the bytes, so the plug-in reads from the
  // beginning.
  MemoryStream s(bytes);
  return mComponent->setState(&s);
}

// An exact title match wins first. Otherwise a case-insensitive match is tried, folding ASCII only
// under the default C locale. In both passes the first parameter in controller order is returned.
const ParamInfo* Plugin::findParam(const std::string& title) const {
  for (const auto& p : mParams)
    if (p.title == title) return &p;
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& p : mParams)
    if (lower(p.title) == lower(title)) return &p;
  return nullptr;
}

// Returns the first parameter flagged as bypass, or null when there is none.
const ParamInfo* Plugin::bypassParam() const {
  for (const auto& p : mParams)
    if (p.flags & Vst::ParameterInfo::kIsBypass) return &p;
  return nullptr;
}

std::string Plugin::paramText(Vst::ParamID id, double normalized) {
  Vst::String128 text{};
  // An empty string means either that the call failed or that the text really is empty; the caller
  // cannot tell them apart.
  if (mController->getParamStringByValue(id, normalized, text) != kResultOk) return {};
  return toUtf8(text);
}

bool Plugin::paramFromText(Vst::ParamID id, const std::string& text, double& normalized) {
  std::u16string t = toUtf16(text);
  // The controller expects a NUL-terminated TChar buffer, so the terminator is added explicitly.
  // On failure, normalized is left untouched.
  std::vector<Vst::TChar> buf(t.begin(), t.end());
  buf.push_back(0);
  Vst::ParamValue v = 0;
  if (mController->getParamValueByString(id, buf.data(), v) != kResultOk) return false;
  normalized = v;
  return true;
}

}  // namespace tvhost
