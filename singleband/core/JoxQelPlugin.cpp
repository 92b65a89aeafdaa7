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
            mPresetManager.SetModified(false); // the first preset is current and holds these values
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
    // The whole chunk is read and checked before anything is applied: a refused chunk (-1) changes
    // no value, preset, name, switch, source or size.
    const std::uint32_t tag = editions::kJoxQel.stateTag;
    std::int32_t index = 0;
    int pos = startPos >= 0 ? chunk.Get(&index, startPos) : -1;
    if (pos < 0)
        return -1;
    std::vector<double> values;
    pos = PeekParamValues(chunk, pos, tag, values);

    const bool tagged = chunk.HasTagAt(pos, tag);
    int end = pos;
    busstate::Section section;
    std::int32_t width = 0, height = 0;
    bool takeSize = false;
    std::string presetName;
    // Reads width and height at `at` when 8 bytes remain there; the end moves past them when both are storable.
    auto readSize = [&](int at) {
        if (remaining(chunk, at) < 8)
            return;
        chunk.Get(&width, at);
        chunk.Get(&height, at + 4);
        takeSize = sizeStorable(width) && sizeStorable(height);
        if (takeSize)
            end = at + 8;
    };
    if (tagged) {
        const int tagPos = pos;
        if (remaining(chunk, tagPos) < 8) {
            end = tagPos + 4;
        } else if (remaining(chunk, tagPos) < 12) {
            end = tagPos + 8;
        } else if (!chunk.HasTagAt(tagPos + 8, busstate::kSectionMarker)) {
            // No sharing section: the editor size follows the version.
            end = tagPos + 8;
            readSize(tagPos + 8);
        } else {
            end = busstate::ParseSection(chunk, tagPos + 8, mBus.NumSources(), section);
            if (end < 0)
                return -1;
            readSize(end);
            // The preset's name follows the editor size (chunks of earlier versions end before it).
            if (takeSize && chunk.HasTagAt(end, editions::kPresetNameMarker)) {
                const int next = chunk.GetStr(presetName, end + 4);
                if (next >= 0)
                    end = next;
            }
        }
    }

    StoreParamValues(values);
    for (int i = 0; i < joxcore::kNumParams; ++i)
        OnParamChange(i);
    if (!tagged) {
        GetParam(joxcore::kOutputGain)->Set(0.0);
        OnParamChange(joxcore::kOutputGain);
    } else {
        busstate::ApplySection(section, mBus);
        if (takeSize)
            SetEditorSize(width, height);
    }
    // After the values: whether the settings are the preset's decides its modified mark. A state
    // saved while none was current (index -1) still names the preset whose file had vanished.
    mPresetManager.RestoreCurrent(index, presetName,
                                  [this](const joxcore::Preset& p) { return joxcore::PresetMatchesParams(*this, p); });
    return end;
}

void* JoxQelPlugin::OpenWindow(void* parent)
{
    return joxui::OpenEditorIn(mEditor, parent, this);
}

void JoxQelPlugin::CloseWindow()
{
    joxui::CloseEditorIn(mEditor);
}
