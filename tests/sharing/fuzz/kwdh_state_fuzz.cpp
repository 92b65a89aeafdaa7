// Fuzz target: the 'KWDH' state readers of JoxQel and ZavJoxQel on arbitrary chunks, then a save
// and reload. Both instances sit on a bus of their own.
#include "multiband/core/ZavJoxQelPlugin.h"
#include "singleband/core/JoxQelPlugin.h"
#include "tests/sharing/BusTestSupport.h"
#include "tests/support/fuzz/FuzzChecks.h"
#include "tests/support/fuzz/FuzzSeeds.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

struct Plugins {
    std::string base = bustest::uniqueBaseName();
    std::unique_ptr<JoxQelPlugin> jox;
    std::unique_ptr<zavcore::ZavJoxQelPlugin> zav;
    Plugins() {
        // An empty data folder: the machine's own presets stay out of the run.
        const std::string empty = "/tmp/kwdh-state-fuzz-" + std::to_string(::getpid()) + "-none";
        ::setenv("XDG_DATA_HOME", empty.c_str(), 1);
        BusClientConfig j = JoxQelPlugin::DefaultBusConfig(), z = zavcore::ZavJoxQelPlugin::DefaultBusConfig();
        j.segmentName = z.segmentName = base.c_str();
        jox = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{}, j);
        zav = std::make_unique<zavcore::ZavJoxQelPlugin>(iplug::InstanceInfo{}, z);
        std::atexit([] {  // the housekeeping threads end before the process does
            Plugins& p = get();
            p.jox.reset();
            p.zav.reset();
            bustest::removeBus(p.base);
        });
    }
    static Plugins& get() {
        static Plugins* p = new Plugins;
        return *p;
    }
};

using tvfuzz::check;

// Loads `chunk`, checks what the reader left, and that it saves and reloads to the same chunk.
template <class Plugin>
void exercise(Plugin& plug, const iplug::IByteChunk& chunk, int sources) {
    check(plug.UnserializeState(chunk, 0) <= chunk.Size());
    tvfuzz::checkParamsInRange(plug);
    BusClient& bus = plug.GetBus();
    check(bus.GetInstanceName().size() <= BusClient::kMaxChars);
    for (int s = 0; s < sources; ++s)
        check(bus.GetSource(s).size() <= BusClient::kMaxChars && bus.GetSourceName(s).size() <= BusClient::kMaxChars);
    tvfuzz::checkSavesAndReloads(plug);
}

} // namespace

std::vector<std::string> FuzzSeeds() {
    Plugins& p = Plugins::get();
    p.jox->SetInstanceName("Lead");
    p.jox->SetShmSource("JoxQel_1_2");
    p.jox->SetLatencyCompEnabled(true);
    p.zav->SetInstanceName("Drums");
    p.zav->SetBandShmSource(0, "ZavJoxQel_1_0");
    p.zav->SetBandShmSource(3, "JoxQel_1_2");
    std::vector<std::string> seeds;
    for (int editor = 0; editor < 2; ++editor) {
        iplug::IByteChunk a, b;
        p.jox->SetEditorSize(920 + editor, 580);
        p.zav->SetEditorSize(1050 + editor, 640);
        p.jox->SerializeState(a);
        p.zav->SerializeState(b);
        seeds.push_back(tvfuzz::bytes(a));
        seeds.push_back(tvfuzz::bytes(b));
    }
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Plugins& p = Plugins::get();
    const iplug::IByteChunk chunk = tvfuzz::chunkOf(data, size);
    exercise(*p.jox, chunk, 1);
    exercise(*p.zav, chunk, 6);
    return 0;
}
