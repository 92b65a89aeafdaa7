#pragma once
// The edit port of a running editor over its real plug-in and the editor's view: parameters in
// the framework's begin/send/end gestures, the preset list through the edition's adapter, the
// sharing controls where the plug-in has them (an edition without sharing answers with nothing)
// and the bus source per band (a plug-in with one source answers for band 0 only). A change of the
// sharing state (name, source, send, latency compensation), and a preset action that changes the
// stored state (the current preset) without moving a parameter, is reported to the host as a change
// of the project, since no parameter carries it.
#include "editorkit/EditPort.h"
#include "framework/IByteChunk.h"
#include "platform/TvWindow.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvkit {

namespace detail {
// True for a plug-in of an edition with sharing.
template <class P, class = void>
struct PortHasSharing : std::false_type {};
template <class P>
struct PortHasSharing<P, std::void_t<decltype(std::declval<P&>().GetInstanceName())>> : std::true_type {};
// True for a plug-in with a bus source per band.
template <class P, class = void>
struct PortHasBandSources : std::false_type {};
template <class P>
struct PortHasBandSources<P, std::void_t<decltype(std::declval<P&>().GetBandShmSource(0))>> : std::true_type {};
} // namespace detail

template <class Plugin, class PresetList>
class PluginEditPort : public EditPort {
public:
    // A port on plugin with its preset adapter; the view is set once it exists. Editor thread.
    PluginEditPort(Plugin& p, PresetList list) : plugin(p), presets(std::move(list)) {}
    // The view that takes focus and forwards keys (nullptr: none). Editor thread.
    void SetView(tvui::View* v) { view = v; }

    const iplug::IParam& Param(int index) const override { return *plugin.GetParam(index); }
    void BeginEdit(int index) override { plugin.BeginInformHostOfParamChangeFromUI(index); }
    void SendEdit(int index, double normalized) override { plugin.SendParameterValueFromUI(index, normalized); }
    void EndEdit(int index) override { plugin.EndInformHostOfParamChangeFromUI(index); }
    PresetAdapter& Presets() override { return presets; }
    void SetApplyingPreset(bool applying) override { plugin.SetApplyingPreset(applying); }
    void BeginPresetAction() override
    {
        paramsBefore = iplug::IByteChunk();
        stateBefore = iplug::IByteChunk();
        plugin.SerializeParams(paramsBefore);
        plugin.SerializeState(stateBefore);
    }
    void EndPresetAction() override
    {
        iplug::IByteChunk params, state;
        plugin.SerializeParams(params);
        plugin.SerializeState(state);
        if (params.IsEqual(paramsBefore) && !state.IsEqual(stateBefore))
            plugin.InformHostOfStateChangeFromUI();
    }

    bool HasSharing() const override { return kSharing; }
    std::string InstanceName() const override
    {
        if constexpr (kSharing)
            return plugin.GetInstanceName();
        return std::string();
    }
    void SetInstanceName(const std::string& name) override
    {
        if constexpr (kSharing) {
            const std::string before = plugin.GetInstanceName();
            plugin.SetInstanceName(name);
            if (plugin.GetInstanceName() != before)
                plugin.InformHostOfStateChangeFromUI();
        }
    }
    std::vector<std::pair<std::string, std::string>> ConnectedInstances() const override
    {
        std::vector<std::pair<std::string, std::string>> out;
        if constexpr (kSharing)
            for (const std::string& id : plugin.GetConnectedPlugins())
                out.emplace_back(id, plugin.GetPluginDisplayName(id));
        return out;
    }
    std::string BandSource(int band) const override
    {
        if constexpr (detail::PortHasBandSources<Plugin>::value)
            return plugin.GetBandShmSource(band);
        else if constexpr (kSharing)
            if (band == 0)
                return plugin.GetShmSource();
        return std::string();
    }
    void SetBandSource(int band, const std::string& id) override
    {
        if constexpr (kSharing) {
            const std::string before = BandSource(band);
            if constexpr (detail::PortHasBandSources<Plugin>::value)
                plugin.SetBandShmSource(band, id);
            else if (band == 0)
                plugin.SetShmSource(id);
            if (BandSource(band) != before)
                plugin.InformHostOfStateChangeFromUI();
        }
    }
    bool SendOn() const override
    {
        if constexpr (kSharing)
            return plugin.sendOn.load();
        return false;
    }
    void SetSendOn(bool on) override
    {
        if constexpr (kSharing)
            if (plugin.sendOn.exchange(on) != on)
                plugin.InformHostOfStateChangeFromUI();
    }
    bool LatencyCompOn() const override
    {
        if constexpr (kSharing)
            return plugin.latencyCompOn.load();
        return false;
    }
    void SetLatencyCompEnabled(bool on) override
    {
        if constexpr (kSharing) {
            const bool before = plugin.latencyCompOn.load();
            plugin.SetLatencyCompEnabled(on);
            if (before != on)
                plugin.InformHostOfStateChangeFromUI();
        }
    }

    void GrabFocus() override
    {
        if (view)
            view->grabFocus();
    }
    void ForwardKey(std::uint32_t keycode, std::uint32_t nativeState, bool press) override
    {
        if (view)
            view->forwardKeyToHost(keycode, nativeState, press);
    }

private:
    static constexpr bool kSharing = detail::PortHasSharing<Plugin>::value;
    Plugin& plugin;
    PresetList presets;
    tvui::View* view = nullptr;
    iplug::IByteChunk paramsBefore;  // the parameters and the whole state when a preset action began
    iplug::IByteChunk stateBefore;
};

} // namespace tvkit
