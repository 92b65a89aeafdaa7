// Module entry points of the Jox deliverable.
#include "editions/SingleBandEditions.h"
#include "singleband/core/JoxPlugin.h"

namespace iplug {

Config MakeConfig(int, int)
{
    return joxcore::MakeSingleBandConfig(editions::kJox);
}

IPlugVST3* MakePlug(const InstanceInfo& info)
{
    try {
        return new JoxPlugin(info);
    } catch (...) {
        return nullptr; // a failed construction is an error result, never an exception for the host
    }
}

} // namespace iplug
