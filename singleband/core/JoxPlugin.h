#pragma once
// The single-band plug-in without sidechain sharing (deliverable Jox).
#include "singleband/core/SingleBandPlugin.h"

#include <atomic>

class JoxUI;

class JoxPlugin final : public joxcore::SingleBandPlugin<joxcore::JoxPresetManager> {
public:
    // Builds an instance: engine, analyser, 25 parameters at their defaults, preset list. Host thread.
    explicit JoxPlugin(const iplug::InstanceInfo& info);

    // Closes the editor, if one is open. Host UI thread.
    ~JoxPlugin() override;

    // Opens the editor inside the host's window (an X11 window id), closing any editor still open;
    // returns parent. Host UI thread.
    void* OpenWindow(void* parent) override;
    // Closes and frees the editor, if one is open. Host UI thread.
    void CloseWindow() override;
    // The open editor, or nullptr. Host UI thread.
    JoxUI* GetEditor() const { return mEditor.load(); }

    // Appends the values, tag, version, current preset (index and name), modified mark and editor size. Host thread.
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    // Restores what SerializeState wrote (or any shorter form of it); returns the next position or -1. Host thread.
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;

private:
    std::atomic<JoxUI*> mEditor{nullptr};
};
