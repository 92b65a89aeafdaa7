#pragma once
// The edit port of a running editor: the plug-in of either single-band edition and the editor's view.
#include "editorkit/PluginEditPort.h"
#include "singleband/editor/SingleBandEditing.h"

namespace joxui {

template <class Plugin>
class PluginEditPort final : public tvkit::PluginEditPort<Plugin, SingleBandPresets> {
public:
    // A port on plugin and its preset list; the view is set once it exists. Editor thread.
    explicit PluginEditPort(Plugin& p)
        : tvkit::PluginEditPort<Plugin, SingleBandPresets>(p, SingleBandPresets(p.GetPresetManager()))
    {
    }
};

} // namespace joxui
