/*
 * Builds the multiband plug-in and runs its audio path, parameter routing, editor sizing and state
 * chunk. The constructor declares every parameter from kParamTable, holds their defaults, loads
 * the preset list and applies preset 0. OnParamChange either sets a band engine directly or stores
 * an atomic that the audio thread reads once per block. OnReset prepares engines, splitters and
 * buffers and sets mPrepared; ProcessSamples then splits each block into bands, compresses, aligns
 * delays, sums with solo and mute, trims, meters and feeds the analyser. The protected virtual
 * hooks let a derived edition add a bus and its own state section.
 */
#include "multiband/core/ZavJoxPlugin.h"

#include "engine/FloatMode.h"
#include "multiband/editor/MultiBandEditor.h"
#include "platform/TvEditorHosting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace zavcore {

namespace {

// Monotonic milliseconds, so the 100 ms window after a preset recall does not move when the wall
// clock is changed.
int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Keeps a band count in 1..kNumBands: 0 becomes 1 and kNumBands + 3 becomes kNumBands, so band
// loops never index past the per-band arrays.
int ClampBands(int n) { return n < 1 ? 1 : (n > kNumBands ? kNumBands : n); }

// Bounds that both a saved and a restored editor width or height must meet.
constexpr int kEditorMinSize = 100;
constexpr int kEditorMaxSize = 8000;
// Default editor size, also the 1050:640 ratio that ConstrainEditorResize keeps.
constexpr int kEditorWidth = 1050;
constexpr int kEditorHeight = 640;
// Written right after the edition tag in every state chunk.
constexpr int kStateVersion = 1;

// Host samples as float; a non-finite sample becomes 0 so no filter history is poisoned.
template <class Sample>
void ToFloat(const Sample* src, float* dst, int n) {
    for (int i = 0; i < n; ++i) {
        const float v = static_cast<float>(src[i]);
        dst[i] = std::isfinite(v) ? v : 0.0f;
    }
}

// Width and height are checked on their own: 1050 passes, 50 and 9000 fail.
bool EditorSizeInRange(int v) { return v >= kEditorMinSize && v <= kEditorMaxSize; }

// Only the text is lower-cased, so word must be given in lower case; a null text gives false.
bool ContainsNoCase(const char* text, const char* word) {
    if (!text) return false;
    std::string t(text);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return t.find(word) != std::string::npos;
}

} // namespace

// Only the names, the unique code and the counts vary by edition; the other arguments are fixed
// and include the default editor size.
iplug::Config MakeMultiBandConfig(const editions::Edition& e, int nParams, int nPresets) {
    return iplug::Config(nParams, nPresets, "2-2 2.2-2", e.name, e.name, editions::kMakerName, editions::kVendorVersion,
                         e.uniqueCode, editions::kMakerCode, 0, false, false, false, true, iplug::kEffect, true,
                         kEditorWidth, kEditorHeight, 350, 3150, 213, 1920, true, "", "");
}

// The public constructor always builds the ZavJox edition.
ZavJoxPlugin::ZavJoxPlugin(const iplug::InstanceInfo& info) : ZavJoxPlugin(info, editions::kZavJox) {}

ZavJoxPlugin::ZavJoxPlugin(const iplug::InstanceInfo& info, const editions::Edition& edition)
    : iplug::IPlugVST3(info, MakeMultiBandConfig(edition, kNumMultiBandParams, 1)), mEdition(edition) {
    mAnalyser.init();
    // Parameters must be declared before the hold loop below reads their normalized defaults.
    DeclareParams();
    // Holding every default means the framework's first sweep of OnParamChange finds no change and
    // leaves the preset unmarked.
    for (int i = 0; i < kNumMultiBandParams; ++i) mHeldValues.Hold(i, GetParam(i)->GetNormalized());
    mPresetManager = std::make_unique<ZavJoxQelPresetManager>(mEdition.presetFolder, mEdition.presetExtension);
    mPresetManager->LoadFactoryPresets();
    mPresetManager->ScanUserPresets();
    {
        // Index and modified flag are set under the preset mutex, the same lock SerializeState
        // takes to read them.
        std::lock_guard<std::recursive_mutex> lock(mPresetManager->presetMutex);
        mPresetManager->currentIndex = 0;
        mPresetManager->modified = false;
    }
    // Preset 0 is applied through this plug-in, so its values reach the engines via the normal
    // parameter path.
    mPresetManager->ApplyPreset(0, this);
    SetEditorViewOffered(true);
}

// The editor is closed before the preset list is released.
ZavJoxPlugin::~ZavJoxPlugin() {
    CloseWindow();
    mPresetManager.reset();
}

void* ZavJoxPlugin::OpenWindow(void* parent) {
    std::unique_ptr<zavui::MultiBandEditor> editor;
    // A sharing edition gets the ZavJoxQel editor, any other the ZavJox editor.
    if (mEdition.sharing)
        editor = std::make_unique<ZavJoxQelUI>();
    else
        editor = std::make_unique<ZavJoxUI>();
    // The new editor's ownership goes to OpenEditorIn together with the mEditor slot that
    // GetEditor reads.
    return tvui::OpenEditorIn(mEditor, std::move(editor), parent, this, kEditorWidth, kEditorHeight);
}

void ZavJoxPlugin::CloseWindow() { tvui::CloseEditorIn(mEditor); }

void ZavJoxPlugin::DeclareParams() {
    char name[64];
    for (int i = 0; i < kNumMultiBandParams; ++i) {
        // Parameter i is always built from table row i, so table order defines parameter indices.
        const ParamRow& row = kParamTable[static_cast<std::size_t>(i)];
        iplug::IParam* p = GetParam(i);
        ParamDisplayName(i, name, sizeof name);
        switch (row.kind) {
            case ParamKind::kBool:
                // A default of 0.5 or more starts the switch on; 1.0 gives true and 0.0 false.
                p->InitBool(name, row.defaultValue >= 0.5, row.label, row.flags);
                break;
            case ParamKind::kInt:
                // Int bounds and default are truncated toward zero, so 2.7 would become 2.
                p->InitInt(name, static_cast<int>(row.defaultValue), static_cast<int>(row.minValue),
                           static_cast<int>(row.maxValue), row.label, row.flags);
                break;
            case ParamKind::kEnum:
                // The enum's texts are copied from the row's first numEnumTexts entries.
                p->InitEnum(name, static_cast<int>(row.defaultValue),
                            std::vector<std::string>(row.enumTexts, row.enumTexts + row.numEnumTexts), row.flags);
                break;
            case ParamKind::kDouble:
                // Only kExp rows get the exponential shape; every other double row is linear.
                if (row.shape == ParamShape::kExp)
                    p->InitDouble(name, row.defaultValue, row.minValue, row.maxValue, row.step, row.label, row.flags,
                                  "", iplug::IParam::ShapeExp());
                else
                    p->InitDouble(name, row.defaultValue, row.minValue, row.maxValue, row.step, row.label, row.flags,
                                  "", iplug::IParam::ShapeLinear());
                break;
        }
    }
}

void ZavJoxPlugin::OnParentWindowResize(int width, int height) {
    // A zero or negative size from the host is ignored.
    if (width <= 0 || height <= 0) return;
    const iplug::EHost host = GetHost();
    if (host == iplug::kHostCubase || host == iplug::kHostNuendo) return;
    // Checked by name as well as by host id, so a host reporting another id but named with either
    // word is still skipped.
    if (ContainsNoCase(GetHostName(), "cubase") || ContainsNoCase(GetHostName(), "nuendo")) return;
    SetEditorSize(width, height);
}

bool ZavJoxPlugin::ConstrainEditorResize(int& width, int& height) const {
    const int w0 = width, h0 = height;
    // At 524 or below the size snaps to 525x320; above 4200 to 4200x2560; both corners keep the
    // 1050:640 ratio.
    if (width <= 524) {
        width = 525;
        height = 320;
    } else if (width > 4200) {
        width = 4200;
        height = 2560;
    } else {
        // Height follows width, rounded to nearest by the +525: width 2100 gives (1344000 + 525) /
        // 1050 = 1280.
        height = (width * kEditorHeight + 525) / kEditorWidth;
    }
    // True only when the proposal already fitted: 2100x1280 returns true, 2100x1000 becomes
    // 2100x1280 and returns false.
    return width == w0 && height == h0;
}

void ZavJoxPlugin::SetApplyingPreset(bool applying) {
    if (applying) {
        mApplyingPreset.store(true, std::memory_order_relaxed);
    } else {
        // The end of a recall is stamped; OnParamChange ignores changes for 100 ms after this
        // time.
        mPresetAppliedAtMs.store(SteadyNowMs(), std::memory_order_relaxed);
        mApplyingPreset.store(false, std::memory_order_relaxed);
    }
}

void ZavJoxPlugin::OnParamChange(int paramIdx) {
    // Indices outside the multiband parameter range are ignored.
    if (paramIdx < 0 || paramIdx >= kNumMultiBandParams) return;
    const ParamRow& row = kParamTable[static_cast<std::size_t>(paramIdx)];
    const double v = GetParam(paramIdx)->Value();
    const float f = static_cast<float>(v);
    // Switch-like parameters count as on from 0.5 upward.
    const bool on = v >= 0.5;
    const int b = row.band;
    // Global rows have a negative band and get no engine; every band route below uses engine or b,
    // so its row must name a band.
    Compressors* engine = b >= 0 ? &mCompressors[b] : nullptr;

    switch (row.route) {
        case ParamRoute::kNone:
        case ParamRoute::kBandUnrouted:
            break;
        case ParamRoute::kBandCount:
            // Only stored: the audio thread applies it to both splitters once per block.
            mBandCount.store(ClampBands(static_cast<int>(v)), std::memory_order_relaxed);
            break;
        case ParamRoute::kCrossover:
            // Only stored: the splitters are redesigned by the thread that runs them, before the next split.
            mCrossoverHz[paramIdx - kCrossover1].store(f, std::memory_order_relaxed);
            break;
        case ParamRoute::kAutoMakeupAll:
            // Global switches are set on every band engine at once.
            for (auto& c : mCompressors) c.setAutoMakeup(on);
            break;
        case ParamRoute::kMasterModeAll:
            // Master mode is kept as an atomic too, besides being set on each engine.
            mMasterModeOn.store(on, std::memory_order_relaxed);
            for (auto& c : mCompressors) c.setMasterMode(on);
            break;
        case ParamRoute::kMidSideAll:
            for (auto& c : mCompressors) c.setMidSideMode(on);
            break;
        case ParamRoute::kOutputTrim:
            // The target is clamped to ±24 dB (30 becomes 24); the audio thread smooths toward it.
            mOutputTrimTargetDb.store(std::clamp(f, -24.0f, 24.0f), std::memory_order_relaxed);
            break;
        case ParamRoute::kBandType: {
            // Type 0 means Disabled; 1..7 map through kTypeToEngine[t - 1], so Type 3 uses entry
            // 2. Other values only clear the disabled flag and keep the engine's type.
            const int t = static_cast<int>(v);
            mBandDisabled[b].store(t == 0, std::memory_order_relaxed);
            if (t >= 1 && t <= 7) {
                const int engineType = kTypeToEngine[t - 1];
                mBandEngineType[b].store(engineType, std::memory_order_relaxed);
                engine->setCompressorType(static_cast<CompressorType>(engineType));
            }
            break;
        }
        case ParamRoute::kBandSc: {
            // Any positive choice turns the band's DAW sidechain on.
            const bool sc = static_cast<int>(v) > 0;
            mBandScOn[b].store(sc, std::memory_order_relaxed);
            engine->setUseSidechain(sc);
            break;
        }
        // Band switches are only stored; the audio thread copies them once at the start of each
        // block.
        case ParamRoute::kBandBypass: mBandBypass[b].store(on, std::memory_order_relaxed); break;
        case ParamRoute::kBandSolo: mBandSolo[b].store(on, std::memory_order_relaxed); break;
        case ParamRoute::kBandMute: mBandMute[b].store(on, std::memory_order_relaxed); break;
        case ParamRoute::kBandCompOn: mBandCompOn[b].store(on, std::memory_order_relaxed); break;
        // Continuous band values go straight to the band's engine as float.
        case ParamRoute::kBandInputGain: engine->setInputGain(f); break;
        case ParamRoute::kBandThreshold: engine->setThreshold(f); break;
        case ParamRoute::kBandRatio: engine->setRatio(f); break;
        case ParamRoute::kBandAttack: engine->setAttack(f); break;
        case ParamRoute::kBandRelease: engine->setRelease(f); break;
        case ParamRoute::kBandMakeup: engine->setMakeupGain(f); break;
        case ParamRoute::kBandWet: engine->setWet(f); break;
        case ParamRoute::kBandDry: engine->setDry(f); break;
        case ParamRoute::kBandHpOn: engine->setHighPassEnabled(on); break;
        case ParamRoute::kBandHpFreq: engine->setHighPassFrequency(f); break;
        case ParamRoute::kBandSaturation: engine->setSaturation(f); break;
        case ParamRoute::kBandHarmonics: engine->setHarmonics(f); break;
        case ParamRoute::kBandCharacter: engine->setCharacter(f); break;
        case ParamRoute::kBandKnee: engine->setKnee(f); break;
        case ParamRoute::kBandUnlink: engine->setStereoUnlink(f); break;
    }

    // Only a value other than the one held marks the preset: the framework's initialize sweep and
    // a host writing back what the plug-in holds change nothing.
    const bool changed = mHeldValues.Changed(paramIdx, GetParam(paramIdx)->GetNormalized());
    // All four must hold: a new value, a row that marks the preset, no recall in progress and more
    // than 100 ms since one ended. A recall ending at 5000 ms ignores a change at 5080 ms but not
    // one at 5120 ms.
    if (changed && row.marksModified && mPresetManager && !mApplyingPreset.load(std::memory_order_relaxed) &&
        SteadyNowMs() - mPresetAppliedAtMs.load(std::memory_order_relaxed) > 100)
        mPresetManager->modified.store(true, std::memory_order_relaxed);
}

void ZavJoxPlugin::PrepareSplitters(double sampleRate, int blockSize, int channels, int bands) {
    for (MultiBandProcessor* s : {&mSplitter, &mScSplitter}) {
        // Grow the storage for two channels once, so a later change of channel count never allocates.
        s->prepare(sampleRate, blockSize, 2);
        // A mono layout is prepared after the stereo one, reusing the storage grown for two
        // channels.
        if (channels != 2) s->prepare(sampleRate, blockSize, channels);
        s->numBands = bands;
    }
    // Forced, because a new sample rate with unchanged frequencies would otherwise leave the old
    // filter design.
    ApplyCrossovers(true);
}

void ZavJoxPlugin::ApplyCrossovers(bool force) {
    for (int i = 0; i < kNumCrossovers; ++i) {
        const float hz = mCrossoverHz[i].load(std::memory_order_relaxed);
        for (MultiBandProcessor* s : {&mSplitter, &mScSplitter})
            if (force || s->crossovers[i].frequency != hz) s->crossovers[i].setFrequency(s->sampleRate, hz);
    }
}

void ZavJoxPlugin::OnReset() {
    mPrepared.store(true, std::memory_order_relaxed);
    const double sr = GetSampleRate();
    const int bs = GetBlockSize();
    for (auto& c : mCompressors) c.prepare(sr, bs);
    // Fewer than two connected outputs, including none, prepare a single channel.
    const int nCh = NOutChansConnected() < 2 ? 1 : 2;
    PrepareSplitters(sr, bs, nCh, ClampBands(mBandCount.load(std::memory_order_relaxed)));
    // These buffers are sized for two channels whatever the current layout, so a later switch to
    // stereo fits.
    for (TvAudioBuffer* b : {&mMainBuffer, &mSumBuffer, &mDawSidechainBuffer}) b->setSize(2, bs, false, true, false);
    mMonoScratch.setSize(1, bs, false, true, false);
    // At least one element, so a block size of 0 still leaves a usable scratch pointer.
    mTrimScratch.assign(static_cast<std::size_t>(std::max(bs, 1)), 0.0f);
    for (auto& a : mAligners) a.reset();
    // The trim starts on its target, as in a new instance.
    mOutputTrim.settle(mOutputTrimTargetDb.load(std::memory_order_relaxed));
    mOutputTrimDb.store(mOutputTrim.current, std::memory_order_relaxed);
    // The bus hook runs after the core is prepared, with the same channel count and block size.
    PrepareBus(nCh, bs);
    mAnalyser.setSampleRate(static_cast<float>(sr));
}

void ZavJoxPlugin::ProcessBlock(double** inputs, double** outputs, int nFrames) {
    // Both host sample formats share one template; only conversion in and out differs.
    ProcessSamples<double>(inputs, outputs, nFrames);
}

bool ZavJoxPlugin::ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames) {
    ProcessSamples<float>(inputs, outputs, nFrames);
    return true;
}

template <class Sample>
void ZavJoxPlugin::ProcessSamples(const Sample* const* inputs, Sample** outputs, int nFrames) {
    // One scope for the whole block (the host's call has one already): the six engines' own
    // scopes then find the mode set and leave the register alone.
    ScopedFlushDenormals flushDenormals;
    // A negative frame count is treated as an empty block.
    if (nFrames < 0) nFrames = 0;
    const int nOut = NOutChansConnected();
    // At most two channels are processed; further outputs are never written.
    const int nCh = std::min(nOut, 2);
    if (!mPrepared.load(std::memory_order_relaxed)) {
        // Preparing allocates, which the audio thread must not: pass through until set up.
        for (int ch = 0; ch < nCh; ++ch) std::copy(inputs[ch], inputs[ch] + nFrames, outputs[ch]);
        return;
    }
    // Global bypass is read from the parameter itself, not from a routed atomic.
    const bool bypass = GetParam(kGlobalBypass)->Value() >= 0.5;
    // One band count for the whole block: both splitters and the sum use the same value.
    const int bands = ClampBands(mBandCount.load(std::memory_order_relaxed));

    // A channel layout change between blocks re-prepares both splitters and the bus buffers here,
    // at the current rate and block size.
    if (nOut > 0 && mSplitter.numChannels != nCh) {
        PrepareSplitters(GetSampleRate(), GetBlockSize(), nCh, bands);
        ResizeBusBuffers(nCh, GetBlockSize());
    }

    // One snapshot per block, so a switch changed mid-block cannot affect only part of the bands.
    bool bandBypass[kNumBands], bandSolo[kNumBands], bandMute[kNumBands], bandCompOn[kNumBands];
    for (int b = 0; b < kNumBands; ++b) {
        bandBypass[b] = mBandBypass[b].load(std::memory_order_relaxed);
        bandSolo[b] = mBandSolo[b].load(std::memory_order_relaxed);
        bandMute[b] = mBandMute[b].load(std::memory_order_relaxed);
        bandCompOn[b] = mBandCompOn[b].load(std::memory_order_relaxed);
    }

    if (nOut > 0)
        for (int ch = 0; ch < nCh; ++ch) {
            float peak = 0.0f;
            // Input peaks come from the host samples before non-finite values are zeroed.
            for (int i = 0; i < nFrames; ++i) peak = std::max(peak, std::fabs(static_cast<float>(inputs[ch][i])));
            mInPeak[ch].store(peak, std::memory_order_relaxed);
        }

    // Bypass copies input to output, mirrors the input peaks to the output meters and clears every
    // gain reduction reading.
    if (bypass) {
        if (nOut > 0) {
            for (int ch = 0; ch < nCh; ++ch) std::copy(inputs[ch], inputs[ch] + nFrames, outputs[ch]);
            mOutPeak[0].store(mInPeak[0].load(std::memory_order_relaxed), std::memory_order_relaxed);
            if (nOut > 1) mOutPeak[1].store(mInPeak[1].load(std::memory_order_relaxed), std::memory_order_relaxed);
        }
        mMaxGrDb.store(0.0f, std::memory_order_relaxed);
        for (auto& g : mBandGrDb) g.store(0.0f, std::memory_order_relaxed);
        return;
    }
    if (nCh == 0) return;  // nothing is heard and nothing can be mixed for the analyser

    // Crossover changes from OnParamChange are applied here, on the thread that runs the
    // splitters, before the split.
    ApplyCrossovers(false);
    mMainBuffer.setSize(nCh, nFrames, false, false, true);
    for (int ch = 0; ch < nCh; ++ch) ToFloat(inputs[ch], mMainBuffer.channelPtrs[static_cast<std::size_t>(ch)], nFrames);
    mSplitter.numBands = bands;
    mScSplitter.numBands = bands;
    mSplitter.split(mMainBuffer.channelPtrs.data(), nFrames);

    bool hasDaw = false;
    const int nIn = NInChansConnected();
    // Inputs 2 and 3 form the DAW sidechain; with only input 2, that one channel is passed as both
    // sides of the split.
    if (nIn >= 3 && inputs[2]) {
        const bool pair = nIn >= 4 && inputs[3];
        mDawSidechainBuffer.setSize(pair ? 2 : 1, nFrames, false, false, true);
        for (int c = 0; c < (pair ? 2 : 1); ++c)
            ToFloat(inputs[2 + c], mDawSidechainBuffer.channelPtrs[static_cast<std::size_t>(c)], nFrames);
        const float* scChannels[2] = {mDawSidechainBuffer.channelPtrs[0],
                                      mDawSidechainBuffer.channelPtrs[pair ? 1 : 0]};
        mScSplitter.split(scChannels, nFrames);
        hasDaw = true;
    }

    const TvAudioBuffer* busKeys[kNumBands] = {};
    // Bus keys start null; a derived edition's hook fills the bands that received a block.
    ReadBusBlocks(nFrames, nCh, bands, busKeys);

    // A band passes uncompressed when bypassed, with its compressor off or with Type "Disabled".
    bool processed[kNumBands] = {};
    for (int b = 0; b < bands; ++b)
        processed[b] = !bandBypass[b] && bandCompOn[b] && !mBandDisabled[b].load(std::memory_order_relaxed);

    // A band's stages that mix the two channels (its engine in mid/side) carry overflowing input
    // of either channel in both of theirs.
    const bool anyOverflowed = mSplitter.overflowed[0] || (nCh > 1 && mSplitter.overflowed[1]);
    bool midSide[kNumBands] = {};
    float maxGr = 0.0f;
    int delay[kNumBands] = {};  // each band's path delay in half samples, as its engine took it
    for (int b = 0; b < bands; ++b) {
        TvAudioBuffer& band = mSplitter.bandBuffers[b];
        // Every active band is sized to the block, even one left uncompressed, because the aligner
        // and the sum read it.
        band.setSize(nCh, nFrames, false, false, true);
        if (!processed[b]) {
            mBandGrDb[b].store(0.0f, std::memory_order_relaxed);
            continue;
        }
        const TvAudioBuffer* key = busKeys[b];
        // A bus key wins; the DAW sidechain band is used only without one and only when the band's
        // SC switch is on.
        if (!key && hasDaw && mBandScOn[b].load(std::memory_order_relaxed)) {
            TvAudioBuffer& scBand = mScSplitter.bandBuffers[b];
            scBand.setSize(scBand.numChannels, nFrames, false, false, true);
            key = &scBand;
        }
        // The engine's sidechain use follows whether a key exists this block, overriding what
        // OnParamChange set.
        mCompressors[b].setUseSidechain(key != nullptr);
        mCompressors[b].process(band, key);
        midSide[b] = mCompressors[b].lastBlockMidSide();
        // A band split from overflowing input may stay below the overflow level, so its engine
        // cannot tell; nothing of such input is kept past this block.
        for (int ch = 0; ch < std::min(nCh, 2); ++ch)
            if (mSplitter.overflowed[ch] || (midSide[b] && anyOverflowed)) mCompressors[b].clearSignalHistories(ch);
        delay[b] = Compressors::delayHalfSamples(mCompressors[b].lastPath());
        const float gr = mCompressors[b].getGainReductionDb();
        mBandGrDb[b].store(gr, std::memory_order_relaxed);
        // Only processed bands count toward the largest reduction; the others report 0.
        maxGr = std::max(maxGr, gr);
    }

    // While any band's path is late, every band is brought to the same total delay, so the
    // sum stays flat.
    bool anyTube2x = false, anyMaster4x = false;
    for (int b = 0; b < bands; ++b) {
        // Late paths are recognised by their delay matching that of the Tube2x or Master4x path.
        anyTube2x = anyTube2x || delay[b] == Compressors::delayHalfSamples(Compressors::Path::Tube2x);
        anyMaster4x = anyMaster4x || delay[b] == Compressors::delayHalfSamples(Compressors::Path::Master4x);
    }
    // All bands run, not only the active ones, so bands beyond the count mark their stages unused.
    for (int b = 0; b < kNumBands; ++b) {
        bool halfBand = false, masterDelay = false;
        // Bands beyond the active count get neither stage.
        if (b < bands) BandAligner::stagesFor(delay[b], anyTube2x, anyMaster4x, halfBand, masterDelay);
        TvAudioBuffer& band = mSplitter.bandBuffers[b];
        // Bands and channels not heard in this block mark their stages unused, so a stage taken
        // up again later starts from silence rather than from old samples.
        for (int ch = 0; ch < 2; ++ch) {
            const bool heard = b < bands && ch < nCh;
            mAligners[b].process(heard ? band.channelPtrs[static_cast<std::size_t>(ch)] : nullptr, heard ? nFrames : 0,
                                 ch, heard && halfBand, heard && masterDelay);
            if (heard && (mSplitter.overflowed[ch] || (midSide[b] && anyOverflowed))) mAligners[b].clearChannel(ch);
        }
    }
    mMaxGrDb.store(maxGr, std::memory_order_relaxed);

    mSumBuffer.setSize(nCh, nFrames, false, false, true);
    mSumBuffer.clear();
    bool soloActive = false;
    // Any solo among the active bands silences every unsoloed band: with bands 2 and 4 soloed,
    // only those two are summed.
    for (int b = 0; b < bands; ++b) soloActive = soloActive || bandSolo[b];
    for (int b = 0; b < bands; ++b) {
        // Mute wins over solo: a band both soloed and muted stays silent.
        if (bandMute[b] || (soloActive && !bandSolo[b])) continue;
        const TvAudioBuffer& band = mSplitter.bandBuffers[b];
        for (int ch = 0; ch < nCh; ++ch) {
            float* dst = mSumBuffer.channelPtrs[static_cast<std::size_t>(ch)];
            const float* src = band.channelPtrs[static_cast<std::size_t>(ch)];
            for (int i = 0; i < nFrames; ++i) dst[i] += src[i];
        }
    }

    // Output trim, smoothed sample by sample; within 0.01 dB of 0 it is not applied.
    const float target = mOutputTrimTargetDb.load(std::memory_order_relaxed);
    // The trim is worked in chunks no longer than the scratch: a 1024-frame block with a 512-entry
    // scratch takes two chunks of 512.
    const int trimCount = std::min(nFrames, static_cast<int>(mTrimScratch.size()));
    float* trim = mTrimScratch.data();
    // The step is at least 1, so an empty scratch cannot stall the loop.
    for (int off = 0; off < nFrames; off += std::max(trimCount, 1)) {
        const int len = std::min(std::max(trimCount, 1), nFrames - off);
        // When advance reports a moving trim it has filled trim with per-sample dB; otherwise the
        // settled value applies to the whole chunk.
        if (trimCount > 0 && mOutputTrim.advance(target, GetSampleRate(), trim, len)) {
            for (int i = 0; i < len; ++i)
                trim[i] = std::fabs(trim[i]) > 0.01f ? std::exp(trim[i] * (std::log(10.0f) / 20.0f)) : 1.0f;
            for (int ch = 0; ch < nCh; ++ch) {
                float* s = mSumBuffer.channelPtrs[static_cast<std::size_t>(ch)] + off;
                for (int i = 0; i < len; ++i) s[i] *= trim[i];
            }
        } else if (std::fabs(mOutputTrim.current) > 0.01f) {
            // A settled trim is one gain for the chunk: +6 dB gives about 1.995.
            const float g = std::pow(10.0f, mOutputTrim.current / 20.0f);
            for (int ch = 0; ch < nCh; ++ch) {
                float* s = mSumBuffer.channelPtrs[static_cast<std::size_t>(ch)] + off;
                for (int i = 0; i < len; ++i) s[i] *= g;
            }
        }
    }
    // The meter shows the trim as smoothed at the end of this block.
    mOutputTrimDb.store(mOutputTrim.current, std::memory_order_relaxed);

    // Output and its peak both come from the sum after the trim.
    for (int ch = 0; ch < nCh; ++ch) {
        const float* src = mSumBuffer.channelPtrs[static_cast<std::size_t>(ch)];
        float peak = 0.0f;
        for (int i = 0; i < nFrames; ++i) {
            outputs[ch][i] = static_cast<Sample>(src[i]);
            peak = std::max(peak, std::fabs(src[i]));
        }
        mOutPeak[ch].store(peak, std::memory_order_relaxed);
    }

    // The bus receives the final trimmed sum, as the host hears it.
    WriteBusBlock(mSumBuffer);

    if (mAnalyserFeedEnabled.load(std::memory_order_relaxed)) {
        // A ring holds 8192 samples: a longer block feeds only its newest part.
        const int count = std::min(nFrames, static_cast<int>(SpscRingBuffer::kSize));
        const int first = nFrames - count;
        mMonoScratch.setSize(1, count, false, false, true);
        float* mono = mMonoScratch.channelPtrs[0];
        // Dividing by the channel count averages stereo to (l + r) / 2 and leaves mono as it is.
        const float div = static_cast<float>(nCh);
        // Input mix from the converted main input (non-finite samples already 0), output mix from the sum.
        const TvAudioBuffer* sources[2] = {&mMainBuffer, &mSumBuffer};
        for (const TvAudioBuffer* src : sources) {
            const float* l = src->channelPtrs[0] + first;
            const float* r = nCh >= 2 ? src->channelPtrs[1] + first : nullptr;
            for (int i = 0; i < count; ++i) mono[i] = (r ? l[i] + r[i] : l[i]) / div;
            (src == &mMainBuffer ? mAnalyser.inputRing : mAnalyser.outputRing).push(mono, count);
        }
    }
}

int ZavJoxPlugin::ReadEditorSize(const iplug::IByteChunk& chunk, int pos, bool apply) {
    // With fewer than 8 bytes left, nothing is read and pos comes back unchanged; size 100 at pos
    // 96 leaves 4 bytes and returns 96.
    if (pos < 0 || static_cast<int64_t>(chunk.Size()) - pos < 8) return pos;
    int32_t w = 0, h = 0;
    chunk.Get(&w, pos);
    chunk.Get(&h, pos + 4);
    // Both values must lie in range or neither applies, yet the position still moves past the 8
    // bytes.
    if (apply && EditorSizeInRange(w) && EditorSizeInRange(h)) SetEditorSize(w, h);
    return pos + 8;
}

int ZavJoxPlugin::UnserializeAfterTag(const iplug::IByteChunk& chunk, int tagPos, bool apply) {
    // Tag and version take 4 bytes each; with fewer than 8 bytes left the position just after the
    // tag is returned.
    if (static_cast<int64_t>(chunk.Size()) - tagPos < 8) return tagPos + 4;
    return ReadEditorSize(chunk, tagPos + 8, apply);
}

bool ZavJoxPlugin::SerializeState(iplug::IByteChunk& chunk) const {
    int32_t presetIndex = 0;
    std::string presetName;
    if (mPresetManager) {
        // Index and name are read under one lock, so they belong to the same preset.
        std::lock_guard<std::recursive_mutex> lock(mPresetManager->presetMutex);
        presetIndex = mPresetManager->currentIndex;
        presetName = mPresetManager->GetStoredName();
    }
    chunk.Put(&presetIndex);
    // The result reflects only the parameter values; the later fields are written regardless.
    const bool ok = SerializeParams(chunk);
    const int32_t tag = static_cast<int32_t>(mEdition.stateTag);
    const int32_t version = kStateVersion;
    chunk.Put(&tag);
    chunk.Put(&version);
    SerializeSection(chunk);
    const int w = GetEditorWidth(), h = GetEditorHeight();
    // An out-of-range size is saved as the default, so every chunk carries a size that
    // ReadEditorSize will apply.
    const int32_t width = EditorSizeInRange(w) ? w : kEditorWidth;
    const int32_t height = EditorSizeInRange(h) ? h : kEditorHeight;
    chunk.Put(&width);
    chunk.Put(&height);
    // Marker and name come last, after the editor size.
    chunk.Put(&editions::kPresetNameMarker);
    chunk.PutStr(presetName);
    return ok;
}

int ZavJoxPlugin::UnserializeState(const iplug::IByteChunk& chunk, int startPos) {
    // The whole chunk is read and checked before anything is applied: a refused chunk (-1) changes
    // no value, preset, name, switch, source or size.
    int32_t presetIndex = 0;
    // A chunk too short for the preset index is refused before anything changes.
    int pos = chunk.Get(&presetIndex, startPos);
    if (pos < 0) return -1;
    const uint32_t tag = mEdition.stateTag;
    std::vector<double> values;
    // Values are only read here; none is stored yet.
    pos = PeekParamValues(chunk, pos, tag, values);
    const bool tagged = chunk.HasTagAt(pos, tag);
    // The first pass with apply false only checks and measures what follows the tag.
    const int afterTag = tagged ? UnserializeAfterTag(chunk, pos, false) : pos;
    if (afterTag < 0) return -1;
    // The preset's name follows the editor size (chunks of earlier versions end before it).
    int end = afterTag;
    std::string presetName;
    if (tagged && chunk.HasTagAt(end, editions::kPresetNameMarker)) {
        // A name that cannot be read leaves end just after the editor size and the name empty.
        const int next = chunk.GetStr(presetName, end + 4);
        if (next >= 0) end = next;
    }

    StoreParamValues(values);
    // Every parameter is then routed, so engines, splitters and switches match the restored
    // values.
    for (int i = 0; i < kNumMultiBandParams; ++i) OnParamChange(i);
    if (tagged) {
        // The second pass applies the editor size (and the edition's section) now that the chunk
        // is accepted.
        UnserializeAfterTag(chunk, pos, true);
    } else {
        // A chunk without the tag has no trim setting: output gain and trim target are reset to 0
        // dB.
        GetParam(kGlobalOutputGain)->Set(0.0);
        mOutputTrimTargetDb.store(0.0f, std::memory_order_relaxed);
    }
    // After the values: whether the settings are the preset's decides its modified mark. A state
    // saved while none was current (index -1) still names the preset whose file had vanished.
    if (mPresetManager) mPresetManager->RestoreCurrent(presetIndex, presetName, this);
    // The returned end includes the preset name when it was read.
    return end;
}

} // namespace zavcore
