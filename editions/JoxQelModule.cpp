// Module entry points of the JoxQel deliverable.
#include "editions/SingleBandEditions.h"
#include "singleband/core/JoxQelPlugin.h"

namespace iplug {

Config MakeConfig(int, int)
{
    return joxcore::MakeSingleBandConfig(editions::kJoxQel);
}

IPlugVST3* MakePlug(const InstanceInfo& info)
{
    try {
        return new JoxQelPlugin(info);
    } catch (...) {
        return nullptr; // a failed construction is an error result, never an exception for the host
    }
}

} // namespace iplug
