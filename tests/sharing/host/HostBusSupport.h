#pragma once
// Helpers of the bus suites that drive the sharing editions' bundles through our VST3 test host:
// the editions' settings, a state chunk with a sharing section, and instances of a loaded module.
#include "tools/vst3host/Vst3Host.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hostbus {

constexpr double kRate = 48000.0;
constexpr const char* kSegmentEnv = "TV_BUS_SEGMENT";

using Values = std::vector<std::pair<const char*, double>>;

struct Edition {
    const char* name;
    int sources;
    Values sender, receiver;  // parameter title, plain value
};

// A sender that compresses its own input, and a receiver that is a hard, fast VCA compressor with
// a threshold of -40 dBFS: keyed by a silent sender it leaves its input alone, keyed by itself (no
// block from the bus) or by a sounding sender it reduces the gain.
inline const Edition kEditions[] = {
    {"JoxQel", 1, {{"Type", 3}},
     {{"Type", 3}, {"Threshold", -40}, {"Ratio", 20}, {"Attack", 0.1}, {"Release", 10}, {"Sidechain", 0}}},
    {"ZavJoxQel", 6, {{"Bands", 1}, {"B1 Type", 3}},
     {{"Bands", 1}, {"B1 Type", 3}, {"B1 Thresh", -40}, {"B1 Ratio", 20}, {"B1 Attack", 0.1}, {"B1 Release", 10}}},
};

#ifdef TV_BUS_BUNDLE_DIR
// The fault guard's table each sharing edition exports beside its VST3 entry points (the first
// layout: every later one keeps it).
struct GuardTable {
    uint32_t magic;
    uint32_t version;
    int (*protect)(void*, size_t, int);
    void (*release)(int);
    int (*ensure)();
    int (*lost)(int);
    void (*clearLost)(int);
};

// The guard table `module` exports; null when it exports none.
inline const GuardTable* guardTableOf(void* module) {
    const auto* t = module ? static_cast<const GuardTable*>(dlsym(module, "TvBusGuardV1")) : nullptr;
    return t && t->magic == 0x54564247 && t->version == 1 ? t : nullptr;
}

inline std::string bundlePath(const Edition& e) { return std::string(TV_BUS_BUNDLE_DIR) + "/" + e.name + ".vst3"; }
#endif

// Points the bundles of this process and of its children at a bus of their own while it lives;
// removes the bus's segment and lock files at the end.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& base) : base_(base) { ::setenv(kSegmentEnv, base.c_str(), 1); }
    ~PrivateBus() {
        ::unsetenv(kSegmentEnv);
        const std::string seg = base_ + "_" + std::to_string(static_cast<unsigned long>(::geteuid()));
        ::shm_unlink(seg.c_str());
        ::unlink(("/dev/shm/" + seg + "_mutex").c_str());
        ::unlink(("/dev/shm/" + seg + "_init").c_str());
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

private:
    std::string base_;
};

inline void put32(std::vector<uint8_t>& b, int32_t v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
}
inline void putStr(std::vector<uint8_t>& b, const std::string& s) {
    put32(b, int32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

// Rewrites a state chunk of `plugin` (as its getState gave it): `values`, then a sharing section
// with the instance's name, sending as given, source 1 = (sourceId, sourceName) and latency
// compensation as given, then the editor size and the framework's bypass flag.
inline bool buildState(std::vector<uint8_t>& state, const tvhost::Plugin& plugin, const Edition& e,
                       const Values& values, const std::string& name, const std::string& sourceId,
                       const std::string& sourceName, bool latencyComp, bool send = false) {
    const std::size_t tagPos = 4 + 8 * (plugin.params().size() - 1);  // the framework's bypass is last
    if (state.size() < tagPos + 8) return false;
    state.resize(tagPos + 8);
    for (const auto& [title, plain] : values) {
        const tvhost::ParamInfo* p = plugin.findParam(title);
        if (!p) return false;
        std::memcpy(state.data() + 4 + 8 * p->id, &plain, 8);
    }
    put32(state, 0x53484D31);  // sharing section, version 3
    put32(state, 3);
    putStr(state, name);
    put32(state, send ? 1 : 0);
    for (int i = 0; i < e.sources; ++i) putStr(state, i == 0 ? sourceId : "");
    for (int i = 0; i < e.sources; ++i) putStr(state, i == 0 ? sourceName : "");
    put32(state, latencyComp ? 1 : 0);
    put32(state, e.sources == 1 ? 920 : 1050);
    put32(state, e.sources == 1 ? 580 : 640);
    put32(state, 0);  // the framework's bypass flag
    return true;
}

// Loads the plug-in's own state rewritten by buildState.
inline bool loadState(tvhost::Plugin& plugin, const Edition& e, const Values& values, const std::string& name,
                      const std::string& sourceId, const std::string& sourceName, bool latencyComp,
                      bool send = false) {
    std::vector<uint8_t> state;
    return plugin.getState(state) &&
           buildState(state, plugin, e, values, name, sourceId, sourceName, latencyComp, send) &&
           plugin.setState(state) == Steinberg::kResultOk;
}

// The key the sidechain checks send: silent for 1.5 s, then loud for 0.5 s of every 1.5 s.
inline bool keyLoud(long frame) { return frame >= 72000 && (frame - 72000) % 72000 < 24000; }

// Gain reduction of a receiver keyed by that key, judged in 20 ms windows well clear of a key edge
// (`before` frames of lag ahead of it, `after` frames of lag and release behind it).
struct KeyedGain {
    int silent = 0, silentReduced = 0, loud = 0, loudReduced = 0;
    double worstSilent = 0.0;
    long worstAt = -1;
};
inline KeyedGain judgeKeyedGain(const std::vector<float>& in, const std::vector<float> out[2], long before,
                                long after) {
    constexpr long kWindow = 960;
    const long frames = long(std::min(in.size(), std::min(out[0].size(), out[1].size())));
    KeyedGain g;
    for (long from = 0; from + kWindow <= frames; from += kWindow) {
        const long to = from + kWindow;
        bool anyLoud = false, allLoud = true;
        for (long f = std::max(0L, from - after); f < std::min(frames, to + before); f += 240) {
            anyLoud = anyLoud || keyLoud(f);
            allLoud = allLoud && keyLoud(f);
        }
        float inPeak = 0.0f, outPeak = 0.0f;
        for (long f = from; f < to; ++f) {
            inPeak = std::max(inPeak, std::fabs(in[std::size_t(f)]));
            outPeak = std::max({outPeak, std::fabs(out[0][std::size_t(f)]), std::fabs(out[1][std::size_t(f)])});
        }
        const double gr = 20.0 * std::log10(double(inPeak) / std::max(double(outPeak), 1e-9));
        if (!anyLoud) {
            ++g.silent;
            if (gr > 1.0) ++g.silentReduced;
            if (gr > g.worstSilent) g.worstSilent = gr, g.worstAt = from;
        } else if (allLoud) {
            ++g.loud;
            if (gr > 6.0) ++g.loudReduced;
        }
    }
    return g;
}

// An initialized instance of a loaded module, prepared for stereo blocks of up to maxBlock frames.
inline std::unique_ptr<tvhost::Plugin> makeInstance(const tvhost::Module& module, int maxBlock, std::string& error,
                                                    bool offline = false) {
    auto plugin = tvhost::Plugin::create(module, *module.audioEffectClass(), error);
    if (plugin && plugin->initialize() != Steinberg::kResultOk) plugin.reset();
    tvhost::ProcessOptions o;
    o.sampleRate = kRate;
    o.maxBlock = maxBlock;
    o.offline = offline;
    if (plugin && plugin->prepare(o) != Steinberg::kResultOk) plugin.reset();
    return plugin;
}

// Sine of `amplitude` at `hz` over frames [start, start + n) into both channels of `io`.
inline void sine(std::vector<float> io[2], long start, int n, double amplitude, double hz) {
    for (int i = 0; i < n; ++i)
        io[0][i] = io[1][i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(start + i) / kRate));
}

} // namespace hostbus
