#pragma once
// Shared body of the two single-band plug-ins: identity and configuration, the
// parameter declarations and their routing into the one compressor engine, block
// processing with meters and the analyser feed, the preset list and the editor size rules.
// The edition classes (JoxPlugin, JoxQelPlugin) add their state chunks and their editors.
#include <atomic>
#include <cstdint>
#include <vector>

#include "editions/Edition.h"
#include "engine/Compressors.h"
#include "engine/SpectralAnalyzer.h"
#include "engine/TvAudioBuffer.h"
#include "framework/HeldParamValues.h"
#include "framework/IPlugVST3.h"
#include "singleband/core/JoxParams.h"
#include "singleband/core/PresetManager.h"

namespace joxcore {

constexpr int kEditorWidth = 920;
constexpr int kEditorHeight = 580;

// The construction record of a single-band edition. Any thread.
iplug::Config MakeSingleBandConfig(const editions::Edition& edition);

// Declares the 25 parameters of the table on plug in the declaration order. Constructing thread.
void DeclareSingleBandParams(iplug::IPluginBase& plug);

// Applies ConstrainEditorResize's rule (920:580 aspect, widths 460..3680); true when nothing changed. Any thread.
bool ConstrainSingleBandEditorSize(int& width, int& height);

// The five meter values of the last block: raw linear peaks and gain reduction in dB.
struct MeterValues {
    float inPeak[2];
    float outPeak[2];
    float grDb;
};

template <class PresetList>
class SingleBandPlugin : public iplug::IPlugVST3 {
public:
    // Builds the instance of edition with its engine, analyser, parameters and preset list. Host thread.
    SingleBandPlugin(const iplug::InstanceInfo& info, const editions::Edition& edition);
    ~SingleBandPlugin() override;

    // Stores a positive host size as the editor size, except in Cubase and Nuendo. Host UI thread.
    void OnParentWindowResize(int width, int height) override;
    // Routes parameter index into the engine and keeps the preset's modified mark. Any thread.
    void OnParamChange(int index) override;
    // Keeps proposed editor sizes at 920:580 within 460..3680 wide; true when unchanged. Host UI thread.
    bool ConstrainEditorResize(int& width, int& height) const override;
    // Compresses one block (bypass, Disabled pass-through or active), meters and feeds the analyser;
    // a block before any preparation passes the input through. Audio thread.
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    // The same for a 32-bit host's samples, converted only into and out of the engine. Audio thread.
    bool ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames) override;
    // Prepares engine, analyser bins and work buffers for the current rate and block size and
    // starts the sound anew, as in a new instance. Host thread.
    void OnReset() override;

    // Marks the start (true) or end (false) of a preset application by the editor. Editor thread.
    void SetApplyingPreset(bool applying);
    // The meter values of the last processed block, for an editor to poll. Any thread.
    MeterValues GetMeters() const;
    // Turns the analyser feed on or off. Any thread.
    void SetAnalyserFeedEnabled(bool on) { mAnalyserFeedEnabled.store(on, std::memory_order_relaxed); }
    // Whether the analyser is fed. Any thread.
    bool IsAnalyserFeedEnabled() const { return mAnalyserFeedEnabled.load(std::memory_order_relaxed); }
    // The analyser; its rings are filled by the audio thread and read by one consumer thread. Editor thread.
    SpectralAnalyzer& GetAnalyser() { return mAnalyser; }
    // The preset list. Any non-audio thread.
    PresetList& GetPresetManager() { return mPresetManager; }
    // Same, read-only. Any non-audio thread.
    const PresetList& GetPresetManager() const { return mPresetManager; }
    // The compressor engine, for reading its settings and gain reduction. Any thread.
    const Compressors& GetCompressor() const { return mCompressor; }
    // The edition's identity. Any thread.
    const editions::Edition& GetEdition() const { return mEdition; }

protected:
    // Edition hook at the end of OnReset (the sharing edition renews its bus ring here); default nothing. Host thread.
    virtual void OnResetSharing() {}
    // Edition hook choosing a bus sidechain for an active block of nCh x nFrames; nullptr falls back
    // to the DAW sidechain or none. Audio thread, no allocation or blocking.
    virtual const TvAudioBuffer* ReadSharedSidechain(int /*nCh*/, int /*nFrames*/) { return nullptr; }
    // Edition hook after the meters of an active block, with the processed block. Audio thread,
    // no allocation or blocking.
    virtual void PublishProcessedBlock(const TvAudioBuffer& /*block*/) {}

    // Construction steps after the parameters: factory and user presets, preset 0 current. Host thread.
    void LoadPresetList();

    const editions::Edition& mEdition;
    Compressors mCompressor;
    TvAudioBuffer mMainBuffer;
    TvAudioBuffer mDawSidechainBuffer;
    std::vector<float> mMonoScratch;
    alignas(64) std::atomic<float> mInPeak[2];
    alignas(64) std::atomic<float> mOutPeak[2];
    alignas(64) std::atomic<float> mGrDb;
    SpectralAnalyzer mAnalyser;
    std::atomic<bool> mAnalyserFeedEnabled{true};
    PresetList mPresetManager;
    std::atomic<bool> mApplyingPreset{false};
    std::atomic<std::int64_t> mPresetAppliedAtMs{0};
    iplug::HeldParamValues mHeldValues{kNumParams}; // what the modified rule compares with
    std::atomic<bool> mPrepared{false};

private:
    void routeToEngine(EngineRoute route, double value);
    template <class Sample>
    void processSamples(const Sample* const* inputs, Sample** outputs, int nFrames);
    template <class Sample>
    void passThrough(const Sample* const* inputs, Sample** outputs, int nFrames, int nOut, int nCh);
    void feedRing(SpscRingBuffer& ring, int n);
};

} // namespace joxcore
