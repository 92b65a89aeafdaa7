#pragma once
// The multiband plug-in of the edition with sidechain sharing. The bus side attaches through
// the core's protected hooks (bus buffers at set-up, received blocks, the published sum, the
// state section after the tag).
#include "editions/MultiBandEditions.h"
#include "multiband/core/ZavJoxPlugin.h"

namespace zavcore {

class ZavJoxQelPlugin : public ZavJoxPlugin {
public:
    // Builds the ZavJoxQel edition. Host main thread.
    explicit ZavJoxQelPlugin(const iplug::InstanceInfo& info) : ZavJoxPlugin(info, editions::kZavJoxQel) {}
};

} // namespace zavcore
