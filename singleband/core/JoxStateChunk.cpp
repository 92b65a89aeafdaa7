#include "singleband/core/JoxStateChunk.h"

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
        name = appfiles::StripControlChars(presets.GetCurrentName());
    }
    chunk.Put(&index);
    chunk.PutStr(name);
    const std::uint8_t modified = presets.IsModified() ? 1 : 0;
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
        name = appfiles::StripControlChars(name);
    } else {
        name.clear();
    }

    {
        std::lock_guard<std::recursive_mutex> lock(presets.Mutex());
        const int byName = name.empty() ? -1 : presets.FindByName(name);
        if (byName >= 0)
            presets.SelectPreset(byName);
        else if (index >= 0 && index < presets.Size())
            presets.SelectPreset(index);
    }
    if (!nameReadable)
        return pos + 4; // the length is unusable: nothing after it can be located

    pos = afterName;
    if (remaining(chunk, pos) >= 1) {
        std::uint8_t modified = 0;
        pos = chunk.Get(&modified, pos);
        presets.SetModified(modified != 0);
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
