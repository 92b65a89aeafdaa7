#include "singleband/core/JoxStateChunk.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "framework/AppFiles.h"
#include "singleband/core/JoxParams.h"

namespace joxcore {

namespace {

bool sizeStorable(int v)
{
    return v >= kMinStoredEditorSize && v <= kMaxStoredEditorSize;
}

// Bytes left from pos, in 64-bit arithmetic.
std::int64_t remaining(const iplug::IByteChunk& chunk, int pos)
{
    return static_cast<std::int64_t>(chunk.Size()) - static_cast<std::int64_t>(pos);
}

} // namespace

bool PresetMatchesParams(const iplug::IPlugVST3& plug, const Preset& preset)
{
    // A recall sends normalized values, so a recalled value may differ from the preset's in its
    // last bits; any edit a user or host can make is far larger than this.
    constexpr double kSameNormalized = 1e-6;
    const int n = std::min(static_cast<int>(preset.values.size()), kNumPresetValues);
    for (int i = 1; i < n; ++i) {
        const iplug::IParam* param = plug.GetParam(i);
        if (param == nullptr)
            continue;
        const double want = param->ToNormalized(preset.values[static_cast<std::size_t>(i)]);
        if (std::fabs(want - param->GetNormalized()) > kSameNormalized)
            return false;
    }
    return true;
}

bool WriteJoxStateChunk(const iplug::IPlugVST3& plug, const PresetManager& presets, std::uint32_t tag,
                        iplug::IByteChunk& chunk)
{
    if (!plug.SerializeParams(chunk))
        return false;
    const std::int32_t tagWord = static_cast<std::int32_t>(tag);
    chunk.Put(&tagWord);
    chunk.Put(&kJoxChunkVersion);
    std::int32_t index = 0;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(presets.Mutex());
        index = presets.GetCurrentIndex();
        name = appfiles::StripControlChars(presets.GetStoredName());
    }
    chunk.Put(&index);
    chunk.PutStr(name);
    // The mark as a restore finds it: values a host set whose change has not reached the
    // plug-in yet (it follows in the next block) already differ from the preset.
    const bool differs = index >= 0 && index < presets.Size() && !PresetMatchesParams(plug, presets.GetPreset(index));
    const std::uint8_t modified = presets.IsModified() || differs ? 1 : 0;
    chunk.Put(&modified);
    const int w = plug.GetEditorWidth();
    const int h = plug.GetEditorHeight();
    const std::int32_t width = sizeStorable(w) ? w : kDefaultEditorWidth;
    const std::int32_t height = sizeStorable(h) ? h : kDefaultEditorHeight;
    chunk.Put(&width);
    chunk.Put(&height);
    return true;
}

int ReadJoxStateChunk(iplug::IPlugVST3& plug, PresetManager& presets, std::uint32_t tag,
                      const iplug::IByteChunk& chunk, int startPos)
{
    // A refused read (a start outside the chunk) changes nothing.
    if (startPos >= chunk.Size())
        return -1;
    if (startPos < 0)
        return startPos;

    std::vector<double> values;
    int pos = plug.PeekParamValues(chunk, startPos, tag, values);
    plug.StoreParamValues(values);
    for (int i = 0; i < kNumParams; ++i)
        plug.OnParamChange(i);

    if (!chunk.HasTagAt(pos, tag)) {
        plug.GetParam(kOutputGain)->Set(0.0);
        plug.OnParamChange(kOutputGain);
        return pos;
    }
    const int tagPos = pos;
    if (remaining(chunk, tagPos) < 8)
        return tagPos + 4;
    if (remaining(chunk, tagPos) < 12)
        return tagPos + 8;

    std::int32_t index = -1;
    pos = chunk.Get(&index, tagPos + 8);
    if (remaining(chunk, pos) < 4)
        return pos;

    std::string name;
    const int afterName = chunk.GetStr(name, pos);
    const bool nameReadable = afterName >= 0;
    if (nameReadable) {
        const std::size_t nul = name.find('\0');
        if (nul != std::string::npos)
            name.resize(nul);
        name = appfiles::CleanName(name, kPresetNameMaxChars);
    } else {
        name.clear();
    }

    presets.RestoreCurrent(index, name, [&](const Preset& p) { return PresetMatchesParams(plug, p); });
    if (!nameReadable)
        return pos + 4; // the length is unusable: nothing after it can be located

    pos = afterName;
    if (remaining(chunk, pos) >= 1) {
        std::uint8_t modified = 0;
        pos = chunk.Get(&modified, pos);
        if (modified != 0)
            presets.SetModified(true); // settings that match the preset may still have been marked
    }
    if (remaining(chunk, pos) >= 8) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        chunk.Get(&width, pos);
        chunk.Get(&height, pos + 4);
        if (sizeStorable(width) && sizeStorable(height)) {
            plug.SetEditorSize(width, height);
            return pos + 8;
        }
    }
    return pos;
}

} // namespace joxcore
