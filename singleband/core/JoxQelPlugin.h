#pragma once
// The single-band plug-in with sidechain sharing (deliverable JoxQel). Until its bus
// side and its own state layout join, it processes and stores its state as Jox does.
#include "singleband/core/SingleBandPlugin.h"

#include <atomic>

class JoxQelUI;

class JoxQelPlugin final : public joxcore::SingleBandPlugin<joxcore::JoxQelPresetManager> {
public:
    // Builds an instance and sets parameters 1..20 to the first preset's values. Host thread.
    explicit JoxQelPlugin(const iplug::InstanceInfo& info);

    // Closes the editor, if one is open. Host UI thread.
    ~JoxQelPlugin() override;

    // Opens the editor inside the host's window (an X11 window id), closing any editor still open;
    // returns parent. Host UI thread.
    void* OpenWindow(void* parent) override;
    // Closes and frees the editor, if one is open. Host UI thread.
    void CloseWindow() override;
    // The open editor, or nullptr. Host UI thread.
    JoxQelUI* GetEditor() const { return mEditor.load(); }

    // Appends the plug-in's state (the layout of the edition without sharing for now). Host thread.
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    // Restores what SerializeState wrote; returns the next position or -1. Host thread.
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;

private:
    std::atomic<JoxQelUI*> mEditor{nullptr};
};
