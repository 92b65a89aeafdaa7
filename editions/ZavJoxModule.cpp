// Module entry points of the ZavJox deliverable.
#include "editions/MultiBandEditions.h"
#include "multiband/core/ZavJoxPlugin.h"

iplug::Config iplug::MakeConfig(int nParams, int nPresets) {
    return zavcore::MakeMultiBandConfig(editions::kZavJox, nParams, nPresets);
}

iplug::IPlugVST3* iplug::MakePlug(const iplug::InstanceInfo& info) { return new zavcore::ZavJoxPlugin(info); }
