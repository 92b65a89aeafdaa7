#pragma once
// What the single-band editions give the editor kit: their edition data (the parameter count,
// the recalled range, the one Wet/Dry pair and the one source choice) and their preset list as
// the kit's preset adapter.
#include "editorkit/EditPort.h"
#include "singleband/core/PresetManager.h"

namespace joxui {

// The single-band editions' facts for the kit's edit paths: snapshots of Bypass .. Mid/Side, all
// but Bypass recalled (by undo, redo, A/B and presets), Wet + Dry = 100 % while linked, one source. Any thread.
tvkit::EditionData SingleBandEditionData();

// The single-band preset list as the kit's preset adapter (each call takes the list's lock).
class SingleBandPresets final : public tvkit::PresetAdapter {
public:
    // An adapter over list (which outlives it). Editor thread.
    explicit SingleBandPresets(joxcore::PresetManager& list) : list(list) {}

    int Size() const override { return list.Size(); }
    int CurrentIndex() const override { return list.GetCurrentIndex(); }
    void Select(int index) override { list.SelectPreset(index); }
    void SelectPrevious() override { list.PrevPreset(); }
    void SelectNext() override;
    bool CurrentValues(std::vector<double>& values) override;
    void SetModified(bool modified) override { list.SetModified(modified); }
    std::string CurrentName() const override { return list.GetCurrentName(); }
    bool CurrentIsFactory() const override { return list.IsCurrentFactory(); }
    std::string Name(int index) const override { return list.GetPreset(index).name; }
    bool IsFactory(int index) const override { return index < list.FactoryCount(); }
    void Rescan() override { list.ScanUserPresets(); }
    std::vector<tvkit::PresetCategory> Categories() const override;
    bool SaveUser(const std::string& name, const std::vector<double>& values) override;
    bool DeleteUser(int index) override { return list.DeleteUserPreset(index); }

    // The list itself. Editor thread.
    joxcore::PresetManager& List() { return list; }

private:
    joxcore::PresetManager& list;
};

} // namespace joxui
