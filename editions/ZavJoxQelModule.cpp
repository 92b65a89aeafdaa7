// Module entry points of the ZavJoxQel deliverable.
#include "editions/MultiBandEditions.h"
#include "multiband/core/ZavJoxQelPlugin.h"

iplug::Config iplug::MakeConfig(int nParams, int nPresets) {
    return zavcore::MakeMultiBandConfig(editions::kZavJoxQel, nParams, nPresets);
}

iplug::IPlugVST3* iplug::MakePlug(const iplug::InstanceInfo& info) { return new zavcore::ZavJoxQelPlugin(info); }
