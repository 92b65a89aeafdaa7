#pragma once
// The single-band plug-in without sidechain sharing (deliverable Jox).
#include "singleband/core/SingleBandPlugin.h"

class JoxPlugin final : public joxcore::SingleBandPlugin<joxcore::JoxPresetManager> {
public:
    // Builds an instance: engine, analyser, 25 parameters at their defaults, preset list. Host thread.
    explicit JoxPlugin(const iplug::InstanceInfo& info);

    // Appends the values, tag, version, current preset (index and name), modified mark and editor size. Host thread.
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    // Restores what SerializeState wrote (or any shorter form of it); returns the next position or -1. Host thread.
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
};
