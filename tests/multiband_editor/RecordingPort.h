#pragma once
// An edit port over a real multiband plug-in that records what the host is told (begin, perform,
// end per parameter) and the keys forwarded to it, for input tests without a screen or a host.
#include "multiband/core/ZavJoxQelPlugin.h"
#include "multiband/editor/MultiBandEditing.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zavtest {

struct HostCall {
    char kind;  // 'b' begin, 'p' perform, 'e' end
    int index;
    bool operator==(const HostCall& o) const { return kind == o.kind && index == o.index; }
};

struct ForwardedKey {
    std::uint32_t key;
    bool press;
};

template <class Plugin>
class RecordingPort final : public tvkit::EditPort {
public:
    explicit RecordingPort(Plugin& p) : inner(p) {}

    const iplug::IParam& Param(int index) const override { return inner.Param(index); }
    void BeginEdit(int index) override { calls.push_back({'b', index}); inner.BeginEdit(index); }
    void SendEdit(int index, double n) override { calls.push_back({'p', index}); inner.SendEdit(index, n); }
    void EndEdit(int index) override { calls.push_back({'e', index}); inner.EndEdit(index); }
    tvkit::PresetAdapter& Presets() override { return inner.Presets(); }
    void SetApplyingPreset(bool applying) override { inner.SetApplyingPreset(applying); }
    void BeginPresetAction() override { inner.BeginPresetAction(); }
    void EndPresetAction() override { inner.EndPresetAction(); }
    bool HasSharing() const override { return inner.HasSharing(); }
    std::string InstanceName() const override { return inner.InstanceName(); }
    void SetInstanceName(const std::string& name) override { inner.SetInstanceName(name); }
    std::vector<std::pair<std::string, std::string>> ConnectedInstances() const override
    {
        return inner.ConnectedInstances();
    }
    std::string BandSource(int band) const override { return inner.BandSource(band); }
    void SetBandSource(int band, const std::string& id) override { inner.SetBandSource(band, id); }
    bool SendOn() const override { return inner.SendOn(); }
    void SetSendOn(bool on) override { inner.SetSendOn(on); }
    bool LatencyCompOn() const override { return inner.LatencyCompOn(); }
    void SetLatencyCompEnabled(bool on) override { inner.SetLatencyCompEnabled(on); }
    void GrabFocus() override { ++focusGrabs; }
    void ForwardKey(std::uint32_t keycode, std::uint32_t, bool press) override { keys.push_back({keycode, press}); }

    // Calls on index in order, as a string of kinds ("bppe").
    std::string On(int index) const
    {
        std::string s;
        for (const HostCall& c : calls)
            if (c.index == index)
                s += c.kind;
        return s;
    }

    zavui::MultiBandEditPort<Plugin> inner;
    std::vector<HostCall> calls;
    std::vector<ForwardedKey> keys;
    int focusGrabs = 0;
};

} // namespace zavtest
