#pragma once
// The single-band plug-in with sidechain sharing (deliverable JoxQel). Until its bus
// side and its own state layout join, it processes and stores its state as Jox does.
#include "singleband/core/SingleBandPlugin.h"

class JoxQelPlugin final : public joxcore::SingleBandPlugin<joxcore::JoxQelPresetManager> {
public:
    // Builds an instance and sets parameters 1..20 to the first preset's values. Host thread.
    explicit JoxQelPlugin(const iplug::InstanceInfo& info);

    // Appends the plug-in's state (the layout of the edition without sharing for now). Host thread.
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    // Restores what SerializeState wrote; returns the next position or -1. Host thread.
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
};
