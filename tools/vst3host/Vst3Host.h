// A small VST3 host: loads a Linux bundle, walks its factory and drives one
// instance through initialize, bus set-up, processing, state and teardown.
// Used by the host-level tests and by the tvhost tool.
#pragma once

#include "tools/vst3host/HostObjects.h"

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvhost {

// The factory's own record.
struct FactoryInfo {
  std::string vendor, url, email;
  int32 flags = 0;
};

// One class as the factory describes it (IPluginFactory, 2 and 3 merged).
struct ClassInfo {
  std::array<char, 16> cid{};
  std::string category, name;
  int32 cardinality = 0;
  bool hasInfo2 = false;  // the fields below came from PClassInfo2 or PClassInfoW
  uint32 classFlags = 0;
  std::string subCategories, vendor, version, sdkVersion;
};

// One bus as the component describes it.
struct BusInfo {
  std::string name;
  int32 mediaType = 0, direction = 0, channelCount = 0, busType = 0;
  uint32 flags = 0;
};

// One host parameter as the controller describes it.
struct ParamInfo {
  Steinberg::Vst::ParamID id = 0;
  std::string title, shortTitle, units;
  int32 stepCount = 0;
  double defaultNormalized = 0.0;
  int32 unitId = 0;
  int32 flags = 0;
};

// Splits a bundle path into its shared object (<B>.vst3/Contents/x86_64-linux/<B>.so).
std::string bundleBinaryPath(const std::string& bundlePath);
// The bundle's base name without the .vst3 extension.
std::string bundleName(const std::string& bundlePath);
// Every *.vst3 bundle in a folder that has its shared object, sorted by name.
std::vector<std::string> findBundles(const std::string& folder);
// FUID text of a 16-byte class id.
std::string cidToString(const std::array<char, 16>& cid);

// A loaded module: dlopen, ModuleEntry, GetPluginFactory; the destructor
// releases the factory, calls ModuleExit and unloads. Host thread only.
class Module {
 public:
  // Loads a bundle folder (or a bare .so); null with an error text on failure.
  static std::unique_ptr<Module> load(const std::string& path, std::string& error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The factory, its record and its classes as read at load.
  Steinberg::IPluginFactory* factory() const { return mFactory; }
  const FactoryInfo& factoryInfo() const { return mFactoryInfo; }
  const std::vector<ClassInfo>& classes() const { return mClasses; }
  // First class of category "Audio Module Class", or null.
  const ClassInfo* audioEffectClass() const;
  // The path the module was loaded from.
  const std::string& path() const { return mPath; }
  // The host context handed to the factory (IPluginFactory3::setHostContext).
  HostApplication& host() const { return *mHost; }
  // Calls GetPluginFactory once more and returns that pointer (caller releases).
  Steinberg::IPluginFactory* factoryAgain() const;

 private:
  Module() = default;
  std::string mPath;
  Steinberg::IPtr<HostApplication> mHost;
  void* mHandle = nullptr;
  Steinberg::IPluginFactory* mFactory = nullptr;
  FactoryInfo mFactoryInfo;
  std::vector<ClassInfo> mClasses;
  bool (*mExit)() = nullptr;
};

// Sample precision of the processing calls.
enum class Precision { k32, k64 };

// Options of Plugin::prepare.
struct ProcessOptions {
  double sampleRate = 48000.0;
  int32 maxBlock = 512;
  Precision precision = Precision::k32;
  bool offline = false;       // kOffline instead of kRealtime
  bool sidechain = false;     // activate the first auxiliary input bus
};

// One instance of a single-component plug-in (component that is also the
// controller). Host thread unless noted.
class Plugin {
 public:
  // Creates the instance (IComponent), finds IAudioProcessor and
  // IEditController by queryInterface. Does not initialize.
  static std::unique_ptr<Plugin> create(const Module& module, const ClassInfo& cls, std::string& error,
                                        const std::string& hostName = "tvhost");
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // initialize as component, then as controller (as hosts do on single-component
  // plug-ins), component handler set, buses and parameters read.
  tresult initialize();
  // terminate as controller and as component.
  tresult terminate();
  // Stereo arrangements, bus activation, setupProcessing, setActive(true),
  // setProcessing(true); sizes the host's buffers. Returns the first failure.
  tresult prepare(const ProcessOptions& options);
  // setProcessing(false), setActive(false).
  tresult stop();

  // One block: channel pointers per bus (inputs per input bus, outputs per
  // output bus; a missing bus gets silent host buffers). Audio thread; the
  // host's buffers are sized by prepare, so nothing allocates here.
  tresult process(int32 frames, const std::vector<std::vector<float*>>& in,
                  const std::vector<std::vector<float*>>& out, Steinberg::Vst::IParameterChanges* changes = nullptr);
  tresult process(int32 frames, const std::vector<std::vector<double*>>& in,
                  const std::vector<std::vector<double*>>& out,
                  Steinberg::Vst::IParameterChanges* changes = nullptr);
  // Process mode written into each block from now on, without a new
  // setupProcessing (as hosts do for an export). Host thread, between blocks.
  void setBlockProcessMode(bool offline) { mOptions.offline = offline; }
  // A block with no buses at all (a parameter flush). Audio thread.
  tresult processFlush(Steinberg::Vst::IParameterChanges* changes);

  // Component state into bytes; false when the plug-in refuses. Any thread the
  // plug-in allows (hosts call it on the main thread).
  bool getState(std::vector<uint8_t>& out);
  // Loads component state bytes; returns the plug-in's result.
  tresult setState(const std::vector<uint8_t>& bytes);

  // Parameters as read at initialize (or refreshInfo).
  const std::vector<ParamInfo>& params() const { return mParams; }
  // Parameter by title, exact first, then ignoring case; null if none.
  const ParamInfo* findParam(const std::string& title) const;
  // The parameter flagged kIsBypass, or null.
  const ParamInfo* bypassParam() const;
  // The controller's display text of a normalized value (empty on failure).
  std::string paramText(Steinberg::Vst::ParamID id, double normalized);
  // The controller's parse of a display text; false when refused.
  bool paramFromText(Steinberg::Vst::ParamID id, const std::string& text, double& normalized);

  // Audio buses as read at initialize (or refreshInfo).
  const std::vector<BusInfo>& inputBuses() const { return mInputs; }
  const std::vector<BusInfo>& outputBuses() const { return mOutputs; }
  // Reads the bus and parameter lists again from the plug-in.
  void refreshInfo();

  // The plug-in's interfaces (owned by this object) and the host objects it was given.
  Steinberg::Vst::IComponent* component() const { return mComponent; }
  Steinberg::Vst::IAudioProcessor* processor() const { return mProcessor; }
  Steinberg::Vst::IEditController* controller() const { return mController; }
  HostApplication& host() { return *mHost; }
  ComponentHandler& handler() { return *mHandler; }
  // The context handed with each block; its project time advances per block.
  Steinberg::Vst::ProcessContext& context() { return mContext; }
  const ProcessOptions& options() const { return mOptions; }
  // Result of the controller's initialize call (second initialize on one object).
  tresult secondInitializeResult() const { return mSecondInit; }
  // Whether the processor offers IProcessContextRequirements, and the flags it asked for
  // (read once at create, as hosts do before processing).
  bool contextRequirementsOffered() const { return mContextRequirementsOffered; }
  uint32 contextRequirements() const { return mContextRequirements; }
  // Silence flags the plug-in set on output bus `bus` in the last processed block (0 when
  // there is no such bus or no block ran).
  Steinberg::uint64 outputSilenceFlags(size_t bus = 0) const { return bus < mOutBufs.size() ? mOutBufs[bus].silenceFlags : 0; }

 private:
  Plugin() = default;
  template <typename T>
  tresult processImpl(int32 frames, const std::vector<std::vector<T*>>& in, const std::vector<std::vector<T*>>& out,
                      Steinberg::Vst::IParameterChanges* changes);
  template <typename T>
  static void fillBus(Steinberg::Vst::AudioBusBuffers& bus, const std::vector<T*>* given, std::vector<T*>& ptrs,
                      std::vector<T>& scratch, int32 frames, int32 channels, bool clear);

  Steinberg::IPtr<HostApplication> mHost;
  Steinberg::IPtr<ComponentHandler> mHandler;
  Steinberg::Vst::IComponent* mComponent = nullptr;
  Steinberg::Vst::IAudioProcessor* mProcessor = nullptr;
  Steinberg::Vst::IEditController* mController = nullptr;
  bool mInitialized = false;
  bool mControllerInitialized = false;
  tresult mSecondInit = Steinberg::kResultOk;
  bool mContextRequirementsOffered = false;
  uint32 mContextRequirements = 0;
  bool mActive = false, mProcessing = false;
  ProcessOptions mOptions;
  std::vector<BusInfo> mInputs, mOutputs;
  std::vector<ParamInfo> mParams;
  Steinberg::Vst::ProcessContext mContext{};

  // Host buffers sized by prepare: per bus channel pointers and scratch audio.
  std::vector<Steinberg::Vst::AudioBusBuffers> mInBufs, mOutBufs;
  std::vector<std::vector<float*>> mInPtr32, mOutPtr32;
  std::vector<std::vector<double*>> mInPtr64, mOutPtr64;
  std::vector<std::vector<float>> mInScratch32, mOutScratch32;
  std::vector<std::vector<double>> mInScratch64, mOutScratch64;
};

}  // namespace tvhost
