#pragma once
// An edit port over the real single-band parameter table and a real preset list in a temporary
// data folder, recording every host call, without a window.
#include "framework/IPlugVST3.h"
#include "singleband/core/PresetManager.h"
#include "singleband/core/SingleBandPlugin.h"
#include "editorkit/EditPort.h"
#include "singleband/editor/SingleBandEditing.h"

#include <string>
#include <utility>
#include <vector>

namespace sbtest {

class FakeEditPort : public tvkit::EditPort {
public:
    // One host call: 'b' begin, 'p' perform, 'e' end, with the parameter and the normalized value.
    struct Call {
        char kind;
        int index;
        double value;
    };

    FakeEditPort() : params(joxcore::kNumParams)
    {
        joxcore::DeclareSingleBandParams(params);
        presets.LoadFactoryPresets();
        presets.ScanUserPresets();
    }

    const iplug::IParam& Param(int index) const override { return *params.GetParam(index); }
    void BeginEdit(int index) override
    {
        calls.push_back({'b', index, 0.0});
        if (open[index]++ != 0)
            nestedBegin = true;
    }
    void SendEdit(int index, double normalized) override
    {
        calls.push_back({'p', index, normalized});
        if (open[index] == 0)
            performOutsideGesture = true;
        params.GetParam(index)->SetNormalized(normalized);
    }
    void EndEdit(int index) override
    {
        calls.push_back({'e', index, 0.0});
        --open[index];
    }
    tvkit::PresetAdapter& Presets() override { return adapter; }
    void SetApplyingPreset(bool applying) override { applyingCalls.push_back(applying); }

    bool HasSharing() const override { return sharing; }
    std::string InstanceName() const override { return instanceName; }
    void SetInstanceName(const std::string& name) override { instanceName = name; }
    std::vector<std::pair<std::string, std::string>> ConnectedInstances() const override { return instances; }
    std::string BandSource(int band) const override { return band == 0 ? source : std::string(); }
    void SetBandSource(int band, const std::string& id) override
    {
        if (band == 0)
            source = id;
    }
    bool SendOn() const override { return sendOn; }
    void SetSendOn(bool on) override { sendOn = on; }
    bool LatencyCompOn() const override { return latency; }
    void SetLatencyCompEnabled(bool on) override { latency = on; }
    void GrabFocus() override { ++focusGrabs; }
    void ForwardKey(std::uint32_t keycode, std::uint32_t, bool press) override
    {
        forwarded.push_back({keycode, press});
    }

    // Plain value of a parameter.
    double value(int index) const { return params.GetParam(index)->Value(); }
    // Sets a plain value directly (no host call), as a host or a test would.
    void set(int index, double plain) { params.GetParam(index)->Set(plain); }
    // Number of host gestures (begins) on index since the log was cleared.
    int begins(int index) const
    {
        int n = 0;
        for (const Call& c : calls)
            n += c.kind == 'b' && c.index == index;
        return n;
    }
    // True when every begin has its end and no perform came outside a gesture.
    bool balanced() const
    {
        for (int n : open)
            if (n != 0)
                return false;
        return !performOutsideGesture && !nestedBegin;
    }

    iplug::IPluginBase params;
    joxcore::JoxQelPresetManager presets;
    joxui::SingleBandPresets adapter{presets};
    std::vector<Call> calls;
    int open[joxcore::kNumParams] = {};
    bool performOutsideGesture = false;
    bool nestedBegin = false;
    std::vector<bool> applyingCalls;
    bool sharing = true;
    std::string instanceName = "JoxQel #1";
    std::vector<std::pair<std::string, std::string>> instances;
    std::string source;
    bool sendOn = false;
    bool latency = false;
    int focusGrabs = 0;
    std::vector<std::pair<std::uint32_t, bool>> forwarded;
};

} // namespace sbtest
