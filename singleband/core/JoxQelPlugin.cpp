#include "singleband/core/JoxQelPlugin.h"

#include <algorithm>
#include <mutex>

#include "editions/SingleBandEditions.h"
#include "singleband/core/JoxStateChunk.h"

JoxQelPlugin::JoxQelPlugin(const iplug::InstanceInfo& info) : SingleBandPlugin(info, editions::kJoxQel)
{
    // Start from the first preset's values (each through the parameter's clamping and rounding).
    std::lock_guard<std::recursive_mutex> lock(mPresetManager.Mutex());
    if (mPresetManager.Size() > 0) {
        const joxcore::Preset first = mPresetManager.GetPreset(0);
        if (first.values.size() > 1) {
            const int last = std::min<int>(static_cast<int>(first.values.size()) - 1, joxcore::kNumPresetValues - 1);
            for (int i = 1; i <= last; ++i) {
                GetParam(i)->Set(first.values[static_cast<std::size_t>(i)]);
                OnParamChange(i);
            }
        }
    }
}

// The sharing section joins with the bus side; meanwhile the chunk has the Jox layout.
bool JoxQelPlugin::SerializeState(iplug::IByteChunk& chunk) const
{
    return joxcore::WriteJoxStateChunk(*this, mPresetManager, editions::kJox.stateTag, chunk);
}

int JoxQelPlugin::UnserializeState(const iplug::IByteChunk& chunk, int startPos)
{
    return joxcore::ReadJoxStateChunk(*this, mPresetManager, editions::kJox.stateTag, chunk, startPos);
}
