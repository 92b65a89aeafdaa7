#pragma once
// The multiband plug-in core: band split, six compressors, solo/mute/bypass, sum, output trim,
// meters, analyser feed, state chunk and preset list. ZavJox uses it as it is; ZavJoxQel
// derives from it and adds the sharing bus through the protected hooks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "editions/MultiBandEditions.h"
#include "engine/Compressors.h"
#include "engine/MultiBandProcessor.h"
#include "engine/SpectralAnalyzer.h"
#include "engine/TvAudioBuffer.h"
#include "framework/HeldParamValues.h"
#include "framework/IPlugVST3.h"
#include "multiband/core/BandAligner.h"
#include "multiband/core/MultiBandParams.h"
#include "multiband/core/MultiBandPresetManager.h"

namespace zavui {
class MultiBandEditor;
}

namespace zavcore {

// Construction record of a multiband edition. Any thread.
iplug::Config MakeMultiBandConfig(const editions::Edition& edition, int nParams, int nPresets);

class ZavJoxPlugin : public iplug::IPlugVST3 {
public:
    // Builds the ZavJox edition: parameters declared, preset "Init" applied. Host main thread.
    explicit ZavJoxPlugin(const iplug::InstanceInfo& info);
    // Frees the preset list and the engines. Host main thread.
    ~ZavJoxPlugin() override;

    // Opens the edition's editor on the host's window parent at the stored size; returns parent. Host UI thread.
    void* OpenWindow(void* parent) override;
    // Closes and frees the open editor, if any. Host UI thread.
    void CloseWindow() override;
    // The open editor or null. Any thread.
    zavui::MultiBandEditor* GetEditor() const { return mEditor.load(); }
    // Stores a host-applied editor size (not in Cubase or Nuendo). Host UI thread.
    void OnParentWindowResize(int width, int height) override;
    // Keeps a proposed editor size at 1050:640 within 525x320..4200x2560; true when unchanged. Host UI thread.
    bool ConstrainEditorResize(int& width, int& height) const override;
    // Routes parameter paramIdx to the engines, splitters and band switches. Host, audio or editor thread.
    void OnParamChange(int paramIdx) override;
    // Appends the state chunk (preset index, values, tag, version, editor size). Host thread.
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    // Restores the state chunk from startPos; returns the position after it or -1. Host thread.
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
    // Splits, compresses and sums one block; a block before any preparation passes the input
    // through. Audio thread.
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    // The same for a 32-bit host's samples, converted only into and out of the splitter. Audio thread.
    bool ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames) override;
    // Prepares engines, splitters, buffers and analyser for the current rate and block size and
    // starts the sound anew (envelopes, filters, alignment, trim), as in a new instance. Host thread.
    void OnReset() override;

    // Brackets a preset recall so host echoes do not mark the preset modified. Editor thread.
    void SetApplyingPreset(bool applying);

    // The preset list. Any non-audio thread.
    ZavJoxQelPresetManager* GetPresetManager() const { return mPresetManager.get(); }
    // The edition's identity. Any thread.
    const editions::Edition& GetEdition() const { return mEdition; }
    // Active band count as last set. Any thread.
    int GetBandCount() const { return mBandCount.load(std::memory_order_relaxed); }
    // Input peak of channel ch (0, 1) in the last block. Any thread.
    float GetInPeak(int ch) const { return mInPeak[ch & 1].load(std::memory_order_relaxed); }
    // Output peak of channel ch (0, 1) in the last block. Any thread.
    float GetOutPeak(int ch) const { return mOutPeak[ch & 1].load(std::memory_order_relaxed); }
    // Gain reduction of band b (0..5) in dB after the last block. Any thread.
    float GetBandGrDb(int b) const { return mBandGrDb[b].load(std::memory_order_relaxed); }
    // Largest band gain reduction of the last block. Any thread.
    float GetMaxGrDb() const { return mMaxGrDb.load(std::memory_order_relaxed); }
    // Smoothed output trim in dB at the end of the last block. Any thread.
    float GetOutputTrimDb() const { return mOutputTrimDb.load(std::memory_order_relaxed); }
    // Output trim target in dB. Any thread.
    float GetOutputTrimTargetDb() const { return mOutputTrimTargetDb.load(std::memory_order_relaxed); }
    // Switches the analyser feed on or off. Editor thread.
    void SetAnalyserFeedEnabled(bool on) { mAnalyserFeedEnabled.store(on, std::memory_order_relaxed); }
    // True while the audio thread feeds the analyser. Any thread.
    bool GetAnalyserFeedEnabled() const { return mAnalyserFeedEnabled.load(std::memory_order_relaxed); }
    // The analyser fed by the audio thread. Editor thread.
    SpectralAnalyzer& GetAnalyser() { return mAnalyser; }
    // Engine of band b (0..5), for inspection. Non-audio thread while not processing.
    const Compressors& GetCompressor(int b) const { return mCompressors[b]; }
    // Main-input splitter, for inspection. Non-audio thread while not processing.
    const MultiBandProcessor& GetSplitter() const { return mSplitter; }
    // Sidechain splitter, for inspection. Non-audio thread while not processing.
    const MultiBandProcessor& GetScSplitter() const { return mScSplitter; }
    // Band b listens to the DAW sidechain. Any thread.
    bool GetBandScOn(int b) const { return mBandScOn[b].load(std::memory_order_relaxed); }
    // Band b passes unprocessed. Any thread.
    bool GetBandBypass(int b) const { return mBandBypass[b].load(std::memory_order_relaxed); }
    // Band b is soloed. Any thread.
    bool GetBandSolo(int b) const { return mBandSolo[b].load(std::memory_order_relaxed); }
    // Band b is muted. Any thread.
    bool GetBandMute(int b) const { return mBandMute[b].load(std::memory_order_relaxed); }
    // Band b's compressor is switched on. Any thread.
    bool GetBandCompOn(int b) const { return mBandCompOn[b].load(std::memory_order_relaxed); }
    // Band b's Type is "Disabled". Any thread.
    bool GetBandDisabled(int b) const { return mBandDisabled[b].load(std::memory_order_relaxed); }

protected:
    // Builds the core for an edition (ZavJoxQel passes its own). Host main thread.
    ZavJoxPlugin(const iplug::InstanceInfo& info, const editions::Edition& edition);

    // Bus side, none without sharing. Sizes the bus buffers and joins the bus at set-up. Host thread
    // (audio thread for a first block that came before any set-up, or for a host's activation).
    virtual void PrepareBus(int /*channels*/, int /*maxBlockSize*/) {}
    // Resizes the bus buffers when the output channel count changed between blocks. Audio thread.
    virtual void ResizeBusBuffers(int /*channels*/, int /*maxBlockSize*/) {}
    // Fills keys[b] with a received block for bands that have one (keys start null). Audio thread.
    virtual void ReadBusBlocks(int /*nFrames*/, int /*channels*/, int /*bandCount*/,
                               const TvAudioBuffer* /*keys*/[kNumBands]) {}
    // Publishes the summed output block. Audio thread.
    virtual void WriteBusBlock(const TvAudioBuffer& /*sum*/) {}
    // Appends the edition's section after tag and version (before the editor size). Host thread.
    virtual void SerializeSection(iplug::IByteChunk& /*chunk*/) const {}
    // Reads what follows the tag at tagPos (section and editor size) and returns the end position,
    // or -1 when the chunk must be refused; applies what it read only when `apply` (a first call
    // with false checks the chunk and changes nothing). Host thread.
    virtual int UnserializeAfterTag(const iplug::IByteChunk& chunk, int tagPos, bool apply);
    // Reads the editor width and height at pos when 8 bytes remain, applying them (when `apply`)
    // only when both lie in 100..8000; returns the position after them, or pos when they do not
    // fit. Host thread.
    int ReadEditorSize(const iplug::IByteChunk& chunk, int pos, bool apply);

private:
    void DeclareParams();
    template <class Sample>
    void ProcessSamples(const Sample* const* inputs, Sample** outputs, int nFrames);
    void PrepareSplitters(double sampleRate, int blockSize, int channels, int bands);
    void ApplyCrossovers(bool force);

    const editions::Edition mEdition;

    std::atomic<int> mBandCount{1};
    Compressors mCompressors[kNumBands];
    std::atomic<float> mCrossoverHz[kNumCrossovers] = {{80}, {250}, {1000}, {4000}, {10000}};
    MultiBandProcessor mSplitter{};
    MultiBandProcessor mScSplitter{};
    std::atomic<bool> mBandScOn[kNumBands] = {};
    std::atomic<bool> mBandBypass[kNumBands] = {};
    std::atomic<bool> mBandSolo[kNumBands] = {};
    std::atomic<bool> mBandMute[kNumBands] = {};
    std::atomic<bool> mBandCompOn[kNumBands] = {{true}, {true}, {true}, {true}, {true}, {true}};
    std::atomic<int> mBandEngineType[kNumBands] = {};  // engine type last set on each band
    std::atomic<bool> mBandDisabled[kNumBands] = {};   // Type "Disabled": the band passes uncompressed
    std::atomic<bool> mMasterModeOn{false};

    TvAudioBuffer mMainBuffer;
    TvAudioBuffer mSumBuffer;
    TvAudioBuffer mDawSidechainBuffer;
    TvAudioBuffer mMonoScratch;
    BandAligner mAligners[kNumBands];
    std::vector<float> mTrimScratch;  // per-sample trim while it moves (sized by OnReset)

    alignas(64) std::atomic<float> mInPeak[2] = {};
    alignas(64) std::atomic<float> mOutPeak[2] = {};
    alignas(64) std::atomic<float> mBandGrDb[kNumBands] = {};
    alignas(64) std::atomic<float> mMaxGrDb{0.0f};

    SpectralAnalyzer mAnalyser{};
    std::atomic<bool> mAnalyserFeedEnabled{true};
    std::unique_ptr<ZavJoxQelPresetManager> mPresetManager;
    std::atomic<bool> mApplyingPreset{false};
    std::atomic<int64_t> mPresetAppliedAtMs{0};
    iplug::HeldParamValues mHeldValues{kNumMultiBandParams};  // what the preset-modified rule compares with
    std::atomic<bool> mPrepared{false};
    std::atomic<zavui::MultiBandEditor*> mEditor{nullptr};

    std::atomic<float> mOutputTrimTargetDb{0.0f};
    std::atomic<float> mOutputTrimDb{0.0f};
    compdsp::DbSmoother mOutputTrim;  // audio thread (and OnReset)
};

} // namespace zavcore
