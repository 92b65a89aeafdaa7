/*
 * Shared processing and setup for both single-band editions. A table of engine setters, indexed by
 * each parameter's route, turns parameter changes into compressor calls, and a held copy of every
 * normalized value decides whether a change marks the preset as modified. Audio blocks take one of
 * four paths: not yet prepared, bypassed, type 0 pass-through, or active. The active path converts
 * the input into the engine buffer, picks a sidechain, measures peaks before and after processing,
 * and feeds mono mixes to the analyser. Edition hooks run at the end of OnReset and at two points
 * in each active block.
 */
#include "singleband/core/SingleBandPlugin.h"

#include "engine/BlockSamples.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

namespace joxcore {

namespace {

// The table's flags are passed straight into the framework's Init calls, so the two constants must
// be equal.
static_assert(kFlagCannotAutomate == iplug::IParam::kFlagCannotAutomate, "flag values must agree");

// How a route's value reaches the engine.
struct EngineSetter {
    // Picks which member pointer is used: kFloat uses asFloat; kSwitch and kPositiveInt use
    // asBool; kNone and kType use neither.
    enum class Kind { kNone, kFloat, kSwitch, kPositiveInt, kType };
    Kind kind;
    void (Compressors::*asFloat)(float);
    void (Compressors::*asBool)(bool);
};

constexpr EngineSetter floatSetter(void (Compressors::*f)(float))
{
    return {EngineSetter::Kind::kFloat, f, nullptr};
}
constexpr EngineSetter switchSetter(void (Compressors::*f)(bool))
{
    return {EngineSetter::Kind::kSwitch, nullptr, f};
}

// Indexed by EngineRoute.
constexpr EngineSetter kEngineSetters[] = {
    {EngineSetter::Kind::kNone, nullptr, nullptr},                                // kNone
    {EngineSetter::Kind::kType, nullptr, nullptr},                                // kCompressorType
    {EngineSetter::Kind::kPositiveInt, nullptr, &Compressors::setUseSidechain},   // kUseSidechain
    floatSetter(&Compressors::setInputGain),                                      // kInputGain
    floatSetter(&Compressors::setThreshold),                                      // kThreshold
    floatSetter(&Compressors::setRatio),                                          // kRatio
    floatSetter(&Compressors::setAttack),                                         // kAttack
    floatSetter(&Compressors::setRelease),                                        // kRelease
    floatSetter(&Compressors::setMakeupGain),                                     // kMakeupGain
    floatSetter(&Compressors::setWet),                                            // kWet
    floatSetter(&Compressors::setDry),                                            // kDry
    switchSetter(&Compressors::setHighPassEnabled),                               // kHighPassEnabled
    floatSetter(&Compressors::setHighPassFrequency),                              // kHighPassFrequency
    floatSetter(&Compressors::setSaturation),                                     // kSaturation
    floatSetter(&Compressors::setHarmonics),                                      // kHarmonics
    floatSetter(&Compressors::setCharacter),                                      // kCharacter
    floatSetter(&Compressors::setKnee),                                           // kKnee
    switchSetter(&Compressors::setAutoMakeup),                                    // kAutoMakeup
    switchSetter(&Compressors::setMasterMode),                                    // kMasterMode
    floatSetter(&Compressors::setStereoUnlink),                                   // kStereoUnlink
    switchSetter(&Compressors::setMidSideMode),                                   // kMidSideMode
    floatSetter(&Compressors::setOutputGain),                                     // kOutputGain
};
// The table is indexed by casting EngineRoute to int, so its entries must follow the enum order
// and cover every route up to kOutputGain.
static_assert(sizeof(kEngineSetters) / sizeof(kEngineSetters[0]) == static_cast<int>(EngineRoute::kOutputGain) + 1,
              "one engine setter per route");

// A monotonic clock, so changing the wall clock cannot stretch or skip the window after a preset
// is applied.
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Changes that arrive within this many milliseconds after a preset application ends do not mark
// the preset as modified. For example, if the application ends at t=1000 and a change arrives at
// t=1080, then 80 is not greater than 100, so the preset stays unmarked.
constexpr std::int64_t kPresetEchoMs = 100;

float peakOf(const float* samples, int n)
{
    return compdsp::absPeak(samples, n);
}

// Each sample is narrowed to float before fabs is taken. When n is 0 the result is 0.
float peakOf(const double* samples, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(static_cast<float>(samples[i])));
    return peak;
}

} // namespace

// Only the edition's name and unique code differ between editions; every other field is shared.
iplug::Config MakeSingleBandConfig(const editions::Edition& edition)
{
    return iplug::Config(kNumParams, 1, "2-2 2.2-2", edition.name, edition.name, editions::kMakerName,
                         editions::kVendorVersion, edition.uniqueCode, editions::kMakerCode, 0, false, false, false,
                         true, iplug::kEffect, true, kEditorWidth, kEditorHeight, 306, 2760, 193, 1740, true, "", "");
}

void DeclareSingleBandParams(iplug::IPluginBase& plug)
{
    // Each parameter is initialized at its own index in kParamTable, so row and parameter indices
    // always match whatever the declaration order is.
    for (int index : kDeclarationOrder) {
        const ParamRow& row = kParamTable[index];
        iplug::IParam* param = plug.GetParam(index);
        switch (row.kind) {
        case ParamKind::kSwitch:
            // A switch starts on when its default is at least 0.5.
            param->InitBool(row.name, row.defaultValue >= 0.5, row.label, row.flags, "", "off", "on");
            break;
        case ParamKind::kList:
            // A list's default value is truncated to an int.
            param->InitEnum(row.name, static_cast<int>(row.defaultValue),
                            std::vector<std::string>(row.enumTexts, row.enumTexts + row.numEnumTexts), row.flags, "");
            break;
        case ParamKind::kContinuous:
            if (row.shape == ParamShape::kExponential)
                param->InitDouble(row.name, row.defaultValue, row.min, row.max, row.step, row.label, row.flags, "",
                                  iplug::IParam::ShapeExp());
            else
                param->InitDouble(row.name, row.defaultValue, row.min, row.max, row.step, row.label, row.flags, "",
                                  iplug::IParam::ShapeLinear());
            break;
        }
    }
}

// Below 460 wide and from 3681 up, the size snaps to a fixed corner size. Between those, the
// height follows the 920:580 aspect, rounded to the nearest pixel. For example, width 1000 gives
// (580000+460)/920 = 630.
bool ConstrainSingleBandEditorSize(int& width, int& height)
{
    const int w0 = width;
    const int h0 = height;
    if (width <= 459) {
        width = 460;
        height = 290;
    } else if (width >= 3681) {
        width = 3680;
        height = 2320;
    } else {
        height = (width * kEditorHeight + kEditorWidth / 2) / kEditorWidth;
    }
    // Returns true only when neither dimension was adjusted.
    return width == w0 && height == h0;
}

template <class PresetList>
SingleBandPlugin<PresetList>::SingleBandPlugin(const iplug::InstanceInfo& info, const editions::Edition& edition)
    : iplug::IPlugVST3(info, MakeSingleBandConfig(edition)), mEdition(edition)
{
    for (int c = 0; c < 2; ++c) {
        mInPeak[c].store(0.0f);
        mOutPeak[c].store(0.0f);
    }
    mGrDb.store(0.0f);
    mAnalyser.init();
    DeclareSingleBandParams(*this);
    for (int i = 0; i < kNumParams; ++i)
        mHeldValues.Hold(i, GetParam(i)->GetNormalized());
    LoadPresetList();
}

template <class PresetList>
SingleBandPlugin<PresetList>::~SingleBandPlugin() = default;

template <class PresetList>
void SingleBandPlugin<PresetList>::LoadPresetList()
{
    // The lock is held across all four steps, so other threads see the list either before loading
    // or complete with preset 0 selected and unmodified.
    std::lock_guard<std::recursive_mutex> lock(mPresetManager.Mutex());
    mPresetManager.LoadFactoryPresets();
    mPresetManager.ScanUserPresets();
    mPresetManager.SelectPreset(0);
    mPresetManager.SetModified(false);
}

template <class PresetList>
void SingleBandPlugin<PresetList>::OnParentWindowResize(int width, int height)
{
    const iplug::EHost host = GetHost();
    if (width > 0 && height > 0 && host != iplug::kHostCubase && host != iplug::kHostNuendo)
        SetEditorSize(width, height);
}

template <class PresetList>
bool SingleBandPlugin<PresetList>::ConstrainEditorResize(int& width, int& height) const
{
    return ConstrainSingleBandEditorSize(width, height);
}

template <class PresetList>
void SingleBandPlugin<PresetList>::routeToEngine(EngineRoute route, double value)
{
    // The route comes from kParamTable, so it always indexes within the setter table.
    const EngineSetter& setter = kEngineSetters[static_cast<int>(route)];
    switch (setter.kind) {
    case EngineSetter::Kind::kNone: break;
    case EngineSetter::Kind::kFloat: (mCompressor.*setter.asFloat)(static_cast<float>(value)); break;
    case EngineSetter::Kind::kSwitch: (mCompressor.*setter.asBool)(value >= 0.5); break;
    // Any positive sidechain type switches the engine's sidechain on. The active block path sets
    // this again for every block according to what sidechain is actually available.
    case EngineSetter::Kind::kPositiveInt: (mCompressor.*setter.asBool)(static_cast<int>(value) > 0); break;
    case EngineSetter::Kind::kType: {
        const int k = static_cast<int>(value);
        // Type 0 is handled as pass-through in processSamples, and values outside 1..kNumTypes-1
        // are ignored. Type k maps to the engine type kTypeToEngine[k-1].
        if (k >= 1 && k < kNumTypes)
            mCompressor.setCompressorType(static_cast<CompressorType>(kTypeToEngine[k - 1]));
        break;
    }
    }
}

template <class PresetList>
void SingleBandPlugin<PresetList>::OnParamChange(int index)
{
    if (index < 0 || index >= kNumParams)
        return;
    const double value = GetParam(index)->Value();
    // A non-finite value is neither routed nor compared, so the held value stays as it was.
    if (!std::isfinite(value))
        return;
    const ParamRow& row = kParamTable[index];
    routeToEngine(row.route, value);
    // Only a value other than the one held marks the preset: the framework's initialize sweep and
    // a host writing back what the plug-in holds change nothing.
    const bool changed = mHeldValues.Changed(index, GetParam(index)->GetNormalized());
    // All four conditions are needed to mark the preset as modified: the value differs from the
    // held one, the row takes part in the modified rule, no preset is being applied, and the echo
    // window has passed.
    if (changed && row.marksModified && !mApplyingPreset.load(std::memory_order_relaxed) &&
        steadyMs() - mPresetAppliedAtMs.load(std::memory_order_relaxed) > kPresetEchoMs)
        mPresetManager.SetModified(true);
}

template <class PresetList>
void SingleBandPlugin<PresetList>::SetApplyingPreset(bool applying)
{
    // The end time is stored before the flag is cleared, so the echo window is measured from the
    // end of the application.
    if (!applying)
        mPresetAppliedAtMs.store(steadyMs(), std::memory_order_relaxed);
    mApplyingPreset.store(applying, std::memory_order_relaxed);
}

template <class PresetList>
MeterValues SingleBandPlugin<PresetList>::GetMeters() const
{
    MeterValues m;
    for (int c = 0; c < 2; ++c) {
        // Each value is loaded on its own, so one call can mix values from two different blocks.
        m.inPeak[c] = mInPeak[c].load(std::memory_order_relaxed);
        m.outPeak[c] = mOutPeak[c].load(std::memory_order_relaxed);
    }
    m.grDb = mGrDb.load(std::memory_order_relaxed);
    return m;
}

template <class PresetList>
void SingleBandPlugin<PresetList>::OnReset()
{
    // Blocks that arrive before this point are passed through, because preparing allocates memory.
    mPrepared.store(true);
    const double sampleRate = GetSampleRate();
    const int blockSize = std::max(1, GetBlockSize());
    mCompressor.prepare(sampleRate, blockSize);
    mAnalyser.setSampleRate(static_cast<float>(sampleRate));
    // The scratch buffer holds at least 1024 samples, and each analyser feed is limited to its
    // size.
    mMonoScratch.assign(static_cast<std::size_t>(std::max(1024, blockSize)), 0.0f);
    mMainBuffer.setSize(2, blockSize, false, true, true);
    mDawSidechainBuffer.setSize(2, blockSize, false, true, true);
    OnResetSharing();
}

template <class PresetList>
void SingleBandPlugin<PresetList>::feedRing(SpscRingBuffer& ring, int n)
{
    // The ring keeps only its newest samples anyway; never hand it more than it holds.
    const int m = std::min(n, static_cast<int>(SpscRingBuffer::kSize));
    ring.push(mMonoScratch.data() + (n - m), m);
}

template <class PresetList>
template <class Sample>
void SingleBandPlugin<PresetList>::passThrough(const Sample* const* inputs, Sample** outputs, int nFrames, int nOut,
                                               int nCh)
{
    for (int c = 0; c < nOut; ++c)
        compdsp::convertSamples(inputs[c], outputs[c], nFrames);
    // Pass-through shows no gain reduction, and both meters show the input peak.
    mGrDb.store(0.0f, std::memory_order_relaxed);
    if (nCh == 0)
        return;
    if (mAnalyserFeedEnabled.load(std::memory_order_relaxed)) {
        const int n = std::min(nFrames, static_cast<int>(mMonoScratch.size()));
        for (int i = 0; i < n; ++i)
            mMonoScratch[static_cast<std::size_t>(i)] =
                nOut == 1 ? static_cast<float>(inputs[0][i])
                          : static_cast<float>((static_cast<double>(inputs[0][i]) + inputs[1][i]) * 0.5);
        feedRing(mAnalyser.inputRing, n);
        feedRing(mAnalyser.outputRing, n);
    }
    for (int c = 0; c < nCh; ++c) {
        const float peak = peakOf(inputs[c], nFrames);
        mInPeak[c].store(peak, std::memory_order_relaxed);
        mOutPeak[c].store(peak, std::memory_order_relaxed);
    }
}

template <class PresetList>
void SingleBandPlugin<PresetList>::ProcessBlock(double** inputs, double** outputs, int nFrames)
{
    processSamples<double>(inputs, outputs, nFrames);
}

template <class PresetList>
bool SingleBandPlugin<PresetList>::ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames)
{
    processSamples<float>(inputs, outputs, nFrames);
    return true;
}

template <class PresetList>
template <class Sample>
void SingleBandPlugin<PresetList>::processSamples(const Sample* const* inputs, Sample** outputs, int nFrames)
{
    if (nFrames <= 0)
        return;
    const int nOut = NOutChansConnected();
    const int nIn = NInChansConnected();
    // Only the first two output channels are processed.
    const int nCh = std::min(nOut, 2);

    // Preparing allocates, which the audio thread must not: pass through until set up.
    if (!mPrepared.load(std::memory_order_relaxed)) {
        for (int c = 0; c < nOut; ++c)
            compdsp::convertSamples(inputs[c], outputs[c], nFrames);
        return;
    }

    // Bypass is checked before the compressor type, so a bypassed block never reaches the engine
    // or the analyser.
    if (GetParam(kBypass)->Value() >= 0.5) {
        for (int c = 0; c < nOut; ++c)
            compdsp::convertSamples(inputs[c], outputs[c], nFrames);
        mGrDb.store(0.0f, std::memory_order_relaxed);
        // The sharing edition clears its peaks; the other keeps showing the last ones.
        if (mEdition.sharing) {
            for (int c = 0; c < nCh; ++c) {
                mInPeak[c].store(0.0f, std::memory_order_relaxed);
                mOutPeak[c].store(0.0f, std::memory_order_relaxed);
            }
        }
        return;
    }

    if (GetParam(kCompressorType)->Int() == 0) {
        passThrough(inputs, outputs, nFrames, nOut, nCh);
        return;
    }

    // With no output channels connected there is nothing to write to.
    if (nCh == 0)
        return;

    // One conversion into the engine's buffer and one out of it; meters and the analyser read
    // the engine's samples.
    mMainBuffer.setSize(nCh, nFrames, false, false, true);
    for (int c = 0; c < nCh; ++c)
        compdsp::convertSamples(inputs[c], mMainBuffer.channelPtrs[static_cast<std::size_t>(c)], nFrames);

    // Sidechain priority: a shared bus block first, then the host's sidechain inputs, and
    // otherwise none.
    const TvAudioBuffer* sidechain = ReadSharedSidechain(nCh, nFrames);
    if (sidechain != nullptr) {
        mCompressor.setUseSidechain(true);
    } else if (GetParam(kSidechainType)->Int() > 0 && nIn > 2) {
        const int scCh = std::min(nIn - 2, 2);
        mDawSidechainBuffer.setSize(scCh, nFrames, false, false, true);
        for (int c = 0; c < scCh; ++c)
            compdsp::convertSamples(inputs[2 + c], mDawSidechainBuffer.channelPtrs[static_cast<std::size_t>(c)],
                                    nFrames);
        mCompressor.setUseSidechain(true);
        sidechain = &mDawSidechainBuffer;
    } else {
        mCompressor.setUseSidechain(false);
    }

    // Input peaks are taken from the converted samples before the engine changes them.
    for (int c = 0; c < nCh; ++c)
        mInPeak[c].store(peakOf(mMainBuffer.channelPtrs[static_cast<std::size_t>(c)], nFrames),
                         std::memory_order_relaxed);

    const bool feed = mAnalyserFeedEnabled.load(std::memory_order_relaxed);
    const int n = std::min(nFrames, static_cast<int>(mMonoScratch.size()));
    // l and r point into mMainBuffer, which process overwrites in place. The first feed therefore
    // reads the input, and the second feed reads the output.
    const float* l = mMainBuffer.channelPtrs[0];
    const float* r = nCh > 1 ? mMainBuffer.channelPtrs[1] : nullptr;
    float* mono = mMonoScratch.data();
    if (feed) {
        if (r != nullptr)
            for (int i = 0; i < n; ++i)
                mono[i] = (l[i] + r[i]) * 0.5f;
        else
            std::memcpy(mono, l, sizeof(float) * static_cast<std::size_t>(n));
        feedRing(mAnalyser.inputRing, n);
    }

    mCompressor.process(mMainBuffer, sidechain);

    for (int c = 0; c < nCh; ++c)
        compdsp::convertSamples(mMainBuffer.channelPtrs[static_cast<std::size_t>(c)], outputs[c], nFrames);
    // Outputs beyond the first two are silenced.
    for (int c = nCh; c < nOut; ++c)
        std::memset(outputs[c], 0, sizeof(Sample) * static_cast<std::size_t>(nFrames));

    if (feed) {
        // The output mix in double, as the host's double samples give it.
        if (nOut == 1)
            std::memcpy(mono, l, sizeof(float) * static_cast<std::size_t>(n));
        else
            for (int i = 0; i < n; ++i)
                mono[i] = static_cast<float>((static_cast<double>(l[i]) + static_cast<double>(r[i])) * 0.5);
        feedRing(mAnalyser.outputRing, n);
    }

    for (int c = 0; c < nCh; ++c)
        mOutPeak[c].store(peakOf(mMainBuffer.channelPtrs[static_cast<std::size_t>(c)], nFrames),
                          std::memory_order_relaxed);
    // Gain reduction is stored after the output meters, and the edition hook receives the finished
    // block last.
    mGrDb.store(mCompressor.getGainReductionDb(), std::memory_order_relaxed);
    PublishProcessedBlock(mMainBuffer);
}

// The member templates are defined in this file, so only these two preset list types can be used
// with SingleBandPlugin.
template class SingleBandPlugin<JoxPresetManager>;
template class SingleBandPlugin<JoxQelPresetManager>;

} // namespace joxcore
