#include "singleband/core/JoxPlugin.h"

#include "editions/SingleBandEditions.h"
#include "singleband/core/JoxStateChunk.h"

JoxPlugin::JoxPlugin(const iplug::InstanceInfo& info) : SingleBandPlugin(info, editions::kJox)
{
}

bool JoxPlugin::SerializeState(iplug::IByteChunk& chunk) const
{
    return joxcore::WriteJoxStateChunk(*this, mPresetManager, editions::kJox.stateTag, chunk);
}

int JoxPlugin::UnserializeState(const iplug::IByteChunk& chunk, int startPos)
{
    return joxcore::ReadJoxStateChunk(*this, mPresetManager, editions::kJox.stateTag, chunk, startPos);
}
