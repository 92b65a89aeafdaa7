#pragma once
// What the editor's input side needs from its plug-in and its window, as one small interface:
// the parameters (read, and edited in begin/perform/end gestures), the preset list, the sharing
// controls and key forwarding. The editor implements it over the real plug-in and view; tests
// implement it over the real parameter table without a window. Every call runs on the editor thread.
#include "framework/IParam.h"
#include "singleband/core/PresetManager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace joxui {

class EditPort {
public:
    virtual ~EditPort() = default;

    // Parameter index (0 .. kNumParams-1). Editor thread.
    virtual const iplug::IParam& Param(int index) const = 0;
    // Tells the host that an edit gesture on index begins. Editor thread.
    virtual void BeginEdit(int index) = 0;
    // Sets index to a normalized value and tells the host. Editor thread.
    virtual void SendEdit(int index, double normalized) = 0;
    // Tells the host that the edit gesture on index ended. Editor thread.
    virtual void EndEdit(int index) = 0;

    // The plug-in's preset list. Editor thread.
    virtual joxcore::PresetManager& Presets() = 0;
    // Brackets a preset recall so that its echo does not mark the preset modified. Editor thread.
    virtual void SetApplyingPreset(bool applying) = 0;

    // True in the edition with sidechain sharing. Editor thread.
    virtual bool HasSharing() const { return false; }
    // This instance's name on the bus. Editor thread.
    virtual std::string InstanceName() const { return std::string(); }
    // Renames this instance on the bus. Editor thread.
    virtual void SetInstanceName(const std::string& /*name*/) {}
    // Ids and shown names of the other instances on the bus. Editor thread.
    virtual std::vector<std::pair<std::string, std::string>> ConnectedInstances() const { return {}; }
    // Chooses the bus sidechain source by id (empty: none). Editor thread.
    virtual void SetShmSource(const std::string& /*id*/) {}
    // Whether this instance publishes its audio. Editor thread.
    virtual bool SendOn() const { return false; }
    // Switches publishing. Editor thread.
    virtual void SetSendOn(bool /*on*/) {}
    // Whether latency compensation is on. Editor thread.
    virtual bool LatencyCompOn() const { return false; }
    // Switches latency compensation. Editor thread.
    virtual void SetLatencyCompEnabled(bool /*on*/) {}

    // Gives the editor's view the keyboard focus. Editor thread.
    virtual void GrabFocus() {}
    // Sends a key the editor does not use on to the host. Editor thread.
    virtual void ForwardKey(std::uint32_t keycode, std::uint32_t nativeState, bool press) = 0;
};

} // namespace joxui
