#pragma once
// Base class of every plug-in: one object that is the VST3 component, audio processor and edit
// controller at once, and that calls the plug-in's hooks. Plug-in classes derive from IPlugVST3,
// override the hooks below and are built by the edition's MakePlug (Config.h).
//
// Without a host (unit tests, offline tools) a plug-in object can be built directly and its hooks
// called: SetSampleRate/SetBlockSize/SetAuxActive set what the accessors report.
#include "framework/Config.h"
#include "framework/IByteChunk.h"
#include "framework/IParam.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace iplug {

// Host parameter ID of the framework's own bypass parameter (the plug-in's parameters use
// ID = index). Stored in host projects: never change it.
constexpr Steinberg::Vst::ParamID kBypassParamID = 0x7FFF0000;

// Hosts the framework recognises from IHostApplication's name.
enum EHost {
    kHostUnknown = -1,
    kHostReaper = 0,
    kHostProTools = 1,
    kHostAbletonLive = 2,
    kHostCubase = 3,
    kHostNuendo = 4,
    kHostArdour = 5,
    kHostBitwig = 6,
    kHostStudioOne = 7,
    kHostTracktion = 8,
    kHostFLStudio = 9,
};

// Direction of a channel count.
enum ERoute { kInput = 0, kOutput = 1 };

// Parameter storage shared by every plug-in.
class IPluginBase {
public:
    // Creates nParams undeclared parameters. Constructing thread.
    explicit IPluginBase(int nParams);
    virtual ~IPluginBase();
    IPluginBase(const IPluginBase&) = delete;
    IPluginBase& operator=(const IPluginBase&) = delete;

    // Parameter idx, or nullptr when idx is out of range. Any thread.
    IParam* GetParam(int idx) { return (idx >= 0 && idx < mNParams) ? &mParams[idx] : nullptr; }
    // Same, read-only. Any thread.
    const IParam* GetParam(int idx) const { return (idx >= 0 && idx < mNParams) ? &mParams[idx] : nullptr; }
    // Number of plug-in parameters (the framework's bypass is not one of them). Any thread.
    int NParams() const { return mNParams; }

    // Appends every parameter's Value() as a double in index order; true on success. Any thread but audio.
    bool SerializeParams(IByteChunk& chunk) const;
    // Reads NParams() doubles from startPos into the parameters (non-finite values keep the
    // current value; no OnParamChange); returns the next position, or -1 with nothing changed. Any thread but audio.
    int UnserializeParams(const IByteChunk& chunk, int startPos);
    // Reads up to NParams() doubles from startPos into values without changing any parameter,
    // stopping early where the 4 bytes at the position equal stopTag or fewer than 8 bytes remain;
    // returns the position after the last value read (startPos when none). Any thread.
    int PeekParamValues(const IByteChunk& chunk, int startPos, uint32_t stopTag, std::vector<double>& values) const;
    // Stores values[i] into parameter i (step rounding, clamping; non-finite values keep the
    // current one; no OnParamChange). Any thread but audio.
    void StoreParamValues(const std::vector<double>& values);

private:
    int mNParams;
    std::unique_ptr<IParam[]> mParams;
};

class PlugView;

namespace detail {
// IComponent and IEditController both name their state calls setState/getState; these two bases
// give each side's pair its own name so the component state and the controller state stay apart.
class ComponentSide : public Steinberg::Vst::IComponent {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final { return setComponentStateFromHost(state); }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final { return getComponentStateForHost(state); }
    // Loads the component state (plug-in chunk + bypass trailer). Host UI thread.
    virtual Steinberg::tresult setComponentStateFromHost(Steinberg::IBStream* state) = 0;
    // Saves the component state. Host UI thread.
    virtual Steinberg::tresult getComponentStateForHost(Steinberg::IBStream* state) = 0;
};
class ControllerSide : public Steinberg::Vst::IEditController {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final { return setControllerState(state); }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final { return getControllerState(state); }
    // Loads the controller's own state (nothing: the component state holds everything). Host UI thread.
    virtual Steinberg::tresult setControllerState(Steinberg::IBStream* state) = 0;
    // Saves the controller's own state (empty). Host UI thread.
    virtual Steinberg::tresult getControllerState(Steinberg::IBStream* state) = 0;
};
} // namespace detail

class IPlugVST3 : public IPluginBase,
                  public detail::ComponentSide,
                  public Steinberg::Vst::IAudioProcessor,
                  public Steinberg::Vst::IProcessContextRequirements,
                  public detail::ControllerSide {
public:
    using IPluginBase = iplug::IPluginBase;  // the SDK has a class of the same name among the bases

    // Builds the framework part from the edition's record; parameters are declared afterwards by the
    // plug-in's constructor. Host thread.
    IPlugVST3(const InstanceInfo& info, const Config& config);
    // Frees the framework part (the plug-in's destructor has closed its editor). Host UI thread.
    ~IPlugVST3() override;

    // ---- hooks the plug-in overrides ----
    // Creates the editor inside the host's window (an X11 window id) and returns it. Host UI thread.
    virtual void* OpenWindow(void* pParent);
    // Closes and destroys the editor, if any. Host UI thread.
    virtual void CloseWindow();
    // The host applied a new editor size; default stores positive sizes. Host UI thread.
    virtual void OnParentWindowResize(int width, int height);
    // Parameter paramIdx changed; read it with GetParam(paramIdx). Host, audio or editor thread.
    virtual void OnParamChange(int paramIdx);
    // Adjusts a proposed editor size; true when nothing changed. Host UI thread.
    virtual bool ConstrainEditorResize(int& width, int& height) const;
    // Appends the plug-in's state; default writes the parameter values. Host thread.
    virtual bool SerializeState(IByteChunk& chunk) const;
    // Reads the plug-in's state from startPos; returns the position after it or -1. Host thread.
    virtual int UnserializeState(const IByteChunk& chunk, int startPos);
    // Processes nFrames (1..GetBlockSize()) samples; inputs has 4 and outputs 2 valid, distinct,
    // never-null channels (inputs 2-3 are silence unless NInChansConnected() is 4). Inputs are
    // read-only: they may be the host's own buffers or silence shared between blocks. Audio thread.
    virtual void ProcessBlock(double** inputs, double** outputs, int nFrames);
    // The same for a 32-bit host's samples, handed over unconverted (usually the host's own
    // buffers); returns false, having done nothing, when the plug-in has no 32-bit path (the
    // default): the framework then converts to double for ProcessBlock from that block on.
    // Audio thread.
    virtual bool ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames);
    // Prepare for GetSampleRate()/GetBlockSize(); called by set-up, activation and when processing
    // stops. Host thread; for activation and stopping possibly the host's audio thread (see
    // InActivationReset).
    virtual void OnReset();

    // ---- accessors for the plug-in ----
    // The construction record. Any thread.
    const Config& GetConfig() const { return mConfig; }
    // Sample rate of the last set-up (44100 before any). Any thread.
    double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
    // Maximum block size of the last set-up (512 before any). Any thread.
    int GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }
    // Connected channels: inputs 2 (4 while "Aux" is active), outputs 2 (0 if the host turned the output off). Any thread.
    int NChannelsConnected(ERoute direction) const;
    // Connected input channels. Any thread.
    int NInChansConnected() const { return NChannelsConnected(kInput); }
    // Connected output channels. Any thread.
    int NOutChansConnected() const { return NChannelsConnected(kOutput); }
    // Project time of the current block in samples, -1 when the host does not say. Audio thread (any thread may read).
    double GetSamplePos() const { return mSamplePos.load(std::memory_order_relaxed); }
    // Host identified at initialize (kHostUnknown before). Any thread.
    EHost GetHost() const { return static_cast<EHost>(mHost.load(std::memory_order_relaxed)); }
    // Host name as IHostApplication reported it (empty before initialize). Host thread after initialize.
    const char* GetHostName() const { return mHostName; }
    // Stored editor width (starts at the config width). Any thread.
    int GetEditorWidth() const { return mEditorWidth.load(std::memory_order_relaxed); }
    // Stored editor height (starts at the config height). Any thread.
    int GetEditorHeight() const { return mEditorHeight.load(std::memory_order_relaxed); }
    // Stores the editor size (no host call). Any thread.
    void SetEditorSize(int width, int height);
    // State of the framework's bypass parameter. Any thread.
    bool GetBypassed() const { return mBypassed.load(std::memory_order_relaxed); }
    // True when the host is processing (between setProcessing(true) and (false)). Any thread.
    bool IsProcessing() const { return mProcessing.load(std::memory_order_relaxed); }
    // True while OnReset runs for setActive or setProcessing, which hosts may call on their audio
    // thread (Ardour does): such a reset must not wait, sleep or log. Any thread.
    bool InActivationReset() const { return mActivationReset.load(std::memory_order_relaxed); }
    // True when the edition offers an editor view to hosts. Any thread.
    bool HasEditorView() const { return mConfig.plugHasUI && mEditorViewOffered.load(std::memory_order_relaxed); }

    // An edit from the editor: sets the value, calls OnParamChange on this thread and queues the
    // host's performEdit to the host's UI thread. Editor thread.
    void SendParameterValueFromUI(int paramIdx, double normalizedValue);
    // Starts an edit gesture (a drag): queues the host's beginEdit; ignored while one is open for
    // the parameter. Editor thread.
    void BeginInformHostOfParamChangeFromUI(int paramIdx);
    // Ends the gesture begun for the parameter: queues the host's endEdit; ignored when none is
    // open. Gestures still open when the view is removed are ended then. Editor thread.
    void EndInformHostOfParamChangeFromUI(int paramIdx);
    // State outside the parameters changed (a name, a switch, a source): queues the host's
    // IComponentHandler2::setDirty to the host's UI thread, so that the project is marked as
    // changed. Editor thread.
    void InformHostOfStateChangeFromUI();
    // The editor wants a new size: stores it, then (when needsPlatformResize) asks the host to
    // resize the view on its UI thread. Returns true when a request was made. Editor thread.
    bool EditorResizeFromUI(int width, int height, bool needsPlatformResize);

    // ---- hostless driving (tests, offline tools; never while the host processes) ----
    // Sets the reported sample rate (ignored unless finite and positive). Host thread.
    void SetSampleRate(double sampleRate);
    // Sets the maximum block size and sizes the work buffers (1..kMaxBlockSize). Host thread.
    void SetBlockSize(int maxBlockSize);
    // Says whether inputs 2-3 are connected. Host thread.
    void SetAuxActive(bool active);
    // Sets the framework's bypass state. Any thread.
    void SetBypassed(bool bypassed) { mBypassed.store(bypassed, std::memory_order_relaxed); }

    // Largest block size a set-up may ask for.
    static constexpr int kMaxBlockSize = 1 << 16;
    // Largest component state setState accepts (bytes).
    static constexpr int64_t kMaxStateSize = 64 << 20;

    // ---- FUnknown ----
    // Hands out the component, processor or controller face of this object. Any thread.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    // Adds a reference. Any thread.
    Steinberg::uint32 PLUGIN_API addRef() override;
    // Drops a reference; the last one deletes the plug-in. Host UI thread.
    Steinberg::uint32 PLUGIN_API release() override;

    // ---- IPluginBase (component and controller share one object; both calls are idempotent) ----
    // First call: reads the host's name, then OnParamChange for every parameter in order. Host UI thread.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    // Last call (matching the initialize count) drops the host's handler. Host UI thread.
    Steinberg::tresult PLUGIN_API terminate() override;

    // ---- IComponent ----
    // No separate controller class: this object is the controller. Host UI thread.
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    // Accepts any I/O mode. Host UI thread.
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    // Audio buses: 2 inputs ("Main", "Aux"), 1 output; no event buses. Host UI thread.
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    // Describes one audio bus (stereo; "Aux" is kAux and not active by default). Host UI thread.
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    // No routing information. Host UI thread.
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    // Records a bus's activation; "Aux" decides whether inputs 2-3 are connected. Host UI thread.
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    // Activation (true) starts the sound anew through OnReset once processing was set up;
    // preparation itself happens in setupProcessing. Host UI thread (some hosts: audio thread).
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    // Reads the stream (size-capped), splits off the bypass trailer, UnserializeState(chunk, 0). Host UI thread.
    Steinberg::tresult setComponentStateFromHost(Steinberg::IBStream* state) override;
    // Writes SerializeState's chunk and the int32 bypass trailer. Host UI thread.
    Steinberg::tresult getComponentStateForHost(Steinberg::IBStream* state) override;

    // ---- IAudioProcessor ----
    // Accepts stereo in/out and a stereo or empty "Aux". Host UI thread.
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    // Current arrangement of a bus. Host UI thread.
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    // 32- and 64-bit processing are both supported. Host UI thread.
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    // The configured latency (0). Any thread.
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    // Stores rate and maximum block, sizes the work buffers, then OnReset. Host UI thread.
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    // Records the state; stopping calls OnReset. Host UI or audio thread.
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    // Applies parameter changes, then runs ProcessBlock (or bypass) in blocks of at most the
    // maximum; flags each output channel whose samples are all zero as silent. Audio thread.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    // No tail. Any thread.
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // ---- IProcessContextRequirements ----
    // The optional process-context fields the plug-ins read: none. They read only the project
    // time in samples, which every context carries without a flag. Host UI thread.
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // ---- IEditController ----
    // Nothing to do: setState of the component already loaded the values. Host UI thread.
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    // Accepts the controller's own (empty) state. Host UI thread.
    Steinberg::tresult setControllerState(Steinberg::IBStream* state) override;
    // Writes no controller state. Host UI thread.
    Steinberg::tresult getControllerState(Steinberg::IBStream* state) override;
    // NParams() + 1 (the bypass parameter comes last). Host UI thread.
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    // Describes a parameter: ID = index, flags, step count, default. Host UI thread.
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex, Steinberg::Vst::ParameterInfo& info) override;
    // Display text of a normalized value, locale-independent. Host UI thread.
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    // Parses a text into a normalized value, locale-independent. Host UI thread.
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    // Plain value of a normalized one. Any thread.
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    // Normalized value of a plain one. Any thread.
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    // Current normalized value. Any thread.
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    // Sets the value at once (state sees it); OnParamChange follows in the next process. Host UI thread.
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    // Keeps the host's handler for edits and restarts. Host UI thread.
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    // A new editor view when the edition offers one and name is "editor", else nullptr. Host UI thread.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

protected:
    // Says whether the edition offers an editor view (off by default; also needs Config::plugHasUI). Constructing thread.
    void SetEditorViewOffered(bool offered) { mEditorViewOffered.store(offered, std::memory_order_relaxed); }

private:
    friend class PlugView;
    // OnReset with InActivationReset() true. Thread of setActive or setProcessing.
    void ActivationReset();
    struct Impl;

    Config mConfig;
    std::unique_ptr<Impl> mImpl;
    std::atomic<Steinberg::int32> mRefCount{1};
    std::atomic<double> mSampleRate{44100.0};
    std::atomic<int> mBlockSize{512};
    std::atomic<double> mSamplePos{-1.0};
    std::atomic<int> mHost{kHostUnknown};
    std::atomic<int> mEditorWidth{0};
    std::atomic<int> mEditorHeight{0};
    std::atomic<bool> mBypassed{false};
    std::atomic<bool> mProcessing{false};
    std::atomic<bool> mActivationReset{false};  // OnReset called from setActive or setProcessing
    std::atomic<bool> mAuxActive{false};
    std::atomic<bool> mMainInActive{true};
    std::atomic<bool> mOutputActive{true};
    std::atomic<bool> mEditorViewOffered{false};
    char mHostName[128] = {};
};

} // namespace iplug
