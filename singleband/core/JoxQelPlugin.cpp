#include "singleband/core/JoxQelPlugin.h"

#include <algorithm>
#include <mutex>

#include "editions/SingleBandEditions.h"
#include "framework/Timer.h"
#include "sharing/BusStateSection.h"
#include "singleband/core/JoxStateChunk.h"
#include "singleband/editor/EditorHosting.h"
#include "singleband/editor/JoxQelUI.h"

std::atomic<int> JoxQelPlugin::sInstanceCounter{0};

namespace {

constexpr std::int32_t kChunkVersion = 1;
constexpr uint32_t kTimerMs = 1000;

bool sizeStorable(int v)
{
    return v >= joxcore::kMinStoredEditorSize && v <= joxcore::kMaxStoredEditorSize;
}

std::int64_t remaining(const iplug::IByteChunk& chunk, int pos)
{
    return static_cast<std::int64_t>(chunk.Size()) - static_cast<std::int64_t>(pos);
}

} // namespace

BusClientConfig JoxQelPlugin::DefaultBusConfig()
{
    BusClientConfig c;
    c.edition = "JoxQel";
    c.layout = RingLayout::SingleBand;
    c.numSources = 1;
    c.segmentNameFromEnvironment = true;
    return c;
}

JoxQelPlugin::JoxQelPlugin(const iplug::InstanceInfo& info, const BusClientConfig& bus)
    : SingleBandPlugin(info, editions::kJoxQel), mBus(bus)
{
    SetEditorViewOffered(true);
    // Start from the first preset's values (each through the parameter's clamping and rounding).
    {
        std::lock_guard<std::recursive_mutex> lock(mPresetManager.Mutex());
        if (mPresetManager.Size() > 0) {
            const joxcore::Preset first = mPresetManager.GetPreset(0);
            if (first.values.size() > 1) {
                const int last =
                    std::min<int>(static_cast<int>(first.values.size()) - 1, joxcore::kNumPresetValues - 1);
                for (int i = 1; i <= last; ++i) {
                    GetParam(i)->Set(first.values[static_cast<std::size_t>(i)]);
                    OnParamChange(i);
                }
            }
        }
    }
    InitSharedMemory();
}

JoxQelPlugin::~JoxQelPlugin()
{
    shmTimer.reset();  // no tick runs from here on
    CloseWindow();
    mBus.Leave();
}

void JoxQelPlugin::InitSharedMemory()
{
    if (!mBus.Start(sInstanceCounter))
        return;
    shmTimer.reset(iplug::Timer::Create([this](iplug::Timer&) { OnShmTimer(); }, kTimerMs));
}

void JoxQelPlugin::OnShmTimer()
{
    mBus.Tick();
}

void JoxQelPlugin::ProcessBlock(double** inputs, double** outputs, int nFrames)
{
    mInAudioBlock.store(true, std::memory_order_relaxed);
    SingleBandPlugin::ProcessBlock(inputs, outputs, nFrames);
    mInAudioBlock.store(false, std::memory_order_relaxed);
}

bool JoxQelPlugin::ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames)
{
    mInAudioBlock.store(true, std::memory_order_relaxed);
    const bool done = SingleBandPlugin::ProcessBlockFloat(inputs, outputs, nFrames);
    mInAudioBlock.store(false, std::memory_order_relaxed);
    return done;
}

void JoxQelPlugin::OnResetSharing()
{
    mBus.Prepare(std::min(NOutChansConnected(), 2), GetBlockSize());
    // The bus set-up may wait for the bus lock: never on the audio thread, be it a first block
    // before any set-up or a host activating or stopping there. The next tick places the ring then.
    if (!mInAudioBlock.load(std::memory_order_relaxed) && !InActivationReset())
        mBus.SetUpRing();
}

const TvAudioBuffer* JoxQelPlugin::ReadSharedSidechain(int nCh, int nFrames)
{
    const TvAudioBuffer* keys[BusClient::kMaxSources];
    mBus.ReadBlocks(nFrames, nCh, 1, GetSamplePos(), keys);
    return keys[0];
}

void JoxQelPlugin::PublishProcessedBlock(const TvAudioBuffer& block)
{
    mBus.WriteBlock(block, GetSamplePos());
}

bool JoxQelPlugin::SerializeState(iplug::IByteChunk& chunk) const
{
    std::int32_t index = 0;
    std::string presetName;
    {
        std::lock_guard<std::recursive_mutex> lock(mPresetManager.Mutex());
        index = mPresetManager.GetCurrentIndex();
        presetName = mPresetManager.GetStoredName();
    }
    chunk.Put(&index);
    const bool ok = SerializeParams(chunk);
    const std::int32_t tag = static_cast<std::int32_t>(editions::kJoxQel.stateTag);
    chunk.Put(&tag);
    chunk.Put(&kChunkVersion);
    busstate::WriteSection(chunk, mBus);
    const int w = GetEditorWidth();
    const int h = GetEditorHeight();
    const std::int32_t width = sizeStorable(w) ? w : joxcore::kDefaultEditorWidth;
    const std::int32_t height = sizeStorable(h) ? h : joxcore::kDefaultEditorHeight;
    chunk.Put(&width);
    chunk.Put(&height);
    chunk.Put(&editions::kPresetNameMarker);
    chunk.PutStr(presetName);
    return ok;
}

int JoxQelPlugin::UnserializeState(const iplug::IByteChunk& chunk, int startPos)
{
    const std::uint32_t tag = editions::kJoxQel.stateTag;
    std::int32_t index = 0;
    int pos = startPos >= 0 ? chunk.Get(&index, startPos) : -1;
    if (pos >= 0) {
        for (int i = 0; i < joxcore::kNumParams; ++i) {
            if (chunk.HasTagAt(pos, tag))
                break;
            double value = 0.0;
            const int next = chunk.Get(&value, pos);
            if (next < 0)
                break;
            GetParam(i)->Set(value);  // refuses non-finite values
            pos = next;
        }
    }
    for (int i = 0; i < joxcore::kNumParams; ++i)
        OnParamChange(i);
    if (pos < 0)
        return -1; // without a readable index the preset and its modified mark stay as they are

    std::string presetName;
    const int end = unserializeAfterValues(chunk, pos, presetName);
    // After the values: whether the settings are the preset's decides its modified mark.
    if (index >= 0)
        mPresetManager.RestoreCurrent(index, presetName,
                                      [this](const joxcore::Preset& p) { return joxcore::PresetMatchesParams(*this, p); });
    return end;
}

int JoxQelPlugin::unserializeAfterValues(const iplug::IByteChunk& chunk, int pos, std::string& presetName)
{
    const std::uint32_t tag = editions::kJoxQel.stateTag;
    if (!chunk.HasTagAt(pos, tag)) {
        GetParam(joxcore::kOutputGain)->Set(0.0);
        OnParamChange(joxcore::kOutputGain);
        return pos;
    }
    const int tagPos = pos;
    if (remaining(chunk, tagPos) < 8)
        return tagPos + 4;
    if (remaining(chunk, tagPos) < 12)
        return tagPos + 8;

    if (!chunk.HasTagAt(tagPos + 8, busstate::kSectionMarker)) {
        // No sharing section: the editor size follows the version.
        if (remaining(chunk, tagPos) >= 16) {
            std::int32_t width = 0, height = 0;
            chunk.Get(&width, tagPos + 8);
            chunk.Get(&height, tagPos + 12);
            if (sizeStorable(width) && sizeStorable(height)) {
                SetEditorSize(width, height);
                return tagPos + 16;
            }
        }
        return tagPos + 8;
    }

    pos = busstate::ReadSection(chunk, tagPos + 8, mBus);
    if (pos < 0 || remaining(chunk, pos) < 8)
        return pos;
    std::int32_t width = 0, height = 0;
    chunk.Get(&width, pos);
    chunk.Get(&height, pos + 4);
    if (!sizeStorable(width) || !sizeStorable(height))
        return pos;
    SetEditorSize(width, height);
    pos += 8;
    // The preset's name follows the editor size (chunks of earlier versions end before it).
    if (chunk.HasTagAt(pos, editions::kPresetNameMarker)) {
        const int next = chunk.GetStr(presetName, pos + 4);
        if (next >= 0)
            pos = next;
    }
    return pos;
}

void* JoxQelPlugin::OpenWindow(void* parent)
{
    return joxui::OpenEditorIn(mEditor, parent, this);
}

void JoxQelPlugin::CloseWindow()
{
    joxui::CloseEditorIn(mEditor);
}
