#pragma once
// The edit port of a running editor: the plug-in of either single-band edition and the editor's view.
#include "editorkit/EditPort.h"
#include "platform/TvWindow.h"
#include "singleband/editor/SingleBandEditing.h"

#include <type_traits>
#include <utility>

namespace joxui {

namespace detail {
// True for the plug-in of the sharing edition.
template <class P, class = void>
struct PortHasSharing : std::false_type {};
template <class P>
struct PortHasSharing<P, std::void_t<decltype(std::declval<P&>().GetShmSource())>> : std::true_type {};
} // namespace detail

template <class Plugin>
class PluginEditPort final : public tvkit::EditPort {
public:
    // A port on plugin; the view is set once it exists. Editor thread.
    explicit PluginEditPort(Plugin& p) : plugin(p), presets(p.GetPresetManager()) {}
    // The view that takes focus and forwards keys (nullptr: none). Editor thread.
    void SetView(tvui::View* v) { view = v; }

    const iplug::IParam& Param(int index) const override { return *plugin.GetParam(index); }
    void BeginEdit(int index) override { plugin.BeginInformHostOfParamChangeFromUI(index); }
    void SendEdit(int index, double normalized) override { plugin.SendParameterValueFromUI(index, normalized); }
    void EndEdit(int index) override { plugin.EndInformHostOfParamChangeFromUI(index); }
    tvkit::PresetAdapter& Presets() override { return presets; }
    void SetApplyingPreset(bool applying) override { plugin.SetApplyingPreset(applying); }

    bool HasSharing() const override { return detail::PortHasSharing<Plugin>::value; }
    std::string InstanceName() const override
    {
        if constexpr (detail::PortHasSharing<Plugin>::value)
            return plugin.GetInstanceName();
        return std::string();
    }
    void SetInstanceName(const std::string& name) override
    {
        if constexpr (detail::PortHasSharing<Plugin>::value)
            plugin.SetInstanceName(name);
    }
    std::vector<std::pair<std::string, std::string>> ConnectedInstances() const override
    {
        std::vector<std::pair<std::string, std::string>> out;
        if constexpr (detail::PortHasSharing<Plugin>::value)
            for (const std::string& id : plugin.GetConnectedPlugins())
                out.emplace_back(id, plugin.GetPluginDisplayName(id));
        return out;
    }
    std::string BandSource(int band) const override
    {
        if constexpr (detail::PortHasSharing<Plugin>::value)
            if (band == 0)
                return plugin.GetShmSource();
        return std::string();
    }
    void SetBandSource(int band, const std::string& id) override
    {
        if constexpr (detail::PortHasSharing<Plugin>::value)
            if (band == 0)
                plugin.SetShmSource(id);
    }
    bool SendOn() const override
    {
        if constexpr (detail::PortHasSharing<Plugin>::value)
            return plugin.sendOn.load();
        return false;
    }
    void SetSendOn(bool on) override
    {
        if constexpr (detail::PortHasSharing<Plugin>::value)
            plugin.sendOn.store(on);
    }
    bool LatencyCompOn() const override
    {
        if constexpr (detail::PortHasSharing<Plugin>::value)
            return plugin.latencyCompOn.load();
        return false;
    }
    void SetLatencyCompEnabled(bool on) override
    {
        if constexpr (detail::PortHasSharing<Plugin>::value)
            plugin.SetLatencyCompEnabled(on);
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
    Plugin& plugin;
    SingleBandPresets presets;
    tvui::View* view = nullptr;
};

} // namespace joxui
