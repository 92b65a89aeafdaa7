#pragma once
// What the multiband editions give the editor kit: their edition data (163 parameters, all but the
// global bypass recalled, one Wet/Dry pair with its link switch and one source choice per band),
// their preset list as the kit's preset adapter, and the edit port over the real plug-in.
#include "editorkit/EditPort.h"
#include "editorkit/PluginEditPort.h"
#include "multiband/core/MultiBandPresetManager.h"

namespace iplug {
class IPlugVST3;
}

namespace zavui {

// The multiband editions' facts for the kit's edit paths: snapshots of all 163 parameters, 1..162
// recalled by undo, redo and A/B, 0..162 sent by a preset recall, Wet + Dry = 100 % per band while
// that band's link is on, each band's sidechain type with its bus source. Any thread.
tvkit::EditionData MultiBandEditionData();

// The multiband preset list as the kit's preset adapter. Each call takes the list's lock; the
// current preset's values are written into the plug-in by the list itself and read back for the
// recall to tell the host.
class MultiBandPresets final : public tvkit::PresetAdapter {
public:
    // An adapter over list and the plug-in its presets apply to (both outlive it). Editor thread.
    MultiBandPresets(zavcore::ZavJoxQelPresetManager& list, iplug::IPlugVST3& plugin) : list(&list), plugin(&plugin) {}

    int Size() const override;
    int CurrentIndex() const override;
    void Select(int index) override;
    void SelectPrevious() override { list->PrevPreset(); }
    void SelectNext() override;
    bool CurrentValues(std::vector<double>& values) override;
    void SetModified(bool modified) override { list->modified = modified; }
    std::string CurrentName() const override { return list->GetCurrentName(); }
    bool CurrentIsFactory() const override;
    std::string Name(int index) const override;
    bool IsFactory(int index) const override;
    void Rescan() override { list->ScanUserPresets(); }
    std::vector<tvkit::PresetCategory> Categories() const override;
    bool SaveUser(const std::string& name, const std::vector<double>& values) override;
    bool DeleteUser(int index) override { return list->DeleteUserPreset(index); }

    // The list itself. Editor thread.
    zavcore::ZavJoxQelPresetManager& List() { return *list; }

private:
    zavcore::ZavJoxQelPresetManager* list;
    iplug::IPlugVST3* plugin;
};

// The edit port of a running multiband editor: ZavJoxPlugin (no sharing) or ZavJoxQelPlugin (a bus
// source per band) and the editor's view.
template <class Plugin>
class MultiBandEditPort final : public tvkit::PluginEditPort<Plugin, MultiBandPresets> {
public:
    // A port on plugin and its preset list; the view is set once it exists. Editor thread.
    explicit MultiBandEditPort(Plugin& p)
        : tvkit::PluginEditPort<Plugin, MultiBandPresets>(p, MultiBandPresets(*p.GetPresetManager(), p))
    {
    }
};

} // namespace zavui
