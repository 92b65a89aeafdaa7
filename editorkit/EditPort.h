#pragma once
// What an editor's input side needs from its plug-in and its window, as small interfaces: the
// parameters (read by index, and edited in begin/perform/end gestures), the preset list through a
// PresetAdapter, the sharing controls per band, focus and key forwarding; and EditionData, the
// facts of an edition the shared edit paths work from (parameter count, recalled ranges, linked
// pairs, source choices per band). Each edition implements the port over its real plug-in and
// view; tests implement it over the real parameter table without a window. Every call runs on
// the editor thread.
#include "editorkit/EditHistory.h"
#include "framework/IParam.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tvkit {

// Two parameters kept at `sum` (plain values) while their link switch is on: Wet and Dry.
struct LinkedPair {
    int a = -1;
    int b = -1;
    int linkSwitch = -1;  // the switch parameter
    double sum = 100.0;
};

// The source choice of one band: its sidechain type parameter (0 internal or bus, 1 the host's
// sidechain input). The band's bus source is the port's BandSource of the same position.
struct SourceChoice {
    int typeParam = -1;
};

// What the shared edit paths need to know about an edition.
struct EditionData {
    int numParams = 0;         // parameters 0 .. numParams-1 the port answers for
    int snapshotSize = 0;      // a snapshot holds parameters 0 .. snapshotSize-1
    RecallRange recalled;      // undo, redo and A/B send these (never the global bypass)
    RecallRange presetSent;    // a preset recall sends these
    std::vector<LinkedPair> links;      // one per band with a Wet/Dry link
    std::vector<SourceChoice> sources;  // one per band with a source choice
};

// One category of a preset list and the indices of its presets, in list order.
struct PresetCategory {
    std::string name;
    std::vector<int> presets;
};

// An edition's preset list as the shared edit paths use it. Each implementation takes its
// list's own lock where it reads or changes the list. Editor thread.
class PresetAdapter {
public:
    virtual ~PresetAdapter() = default;

    // Number of presets. Editor thread.
    virtual int Size() const = 0;
    // Index of the current preset (may be outside the list when none is chosen). Editor thread.
    virtual int CurrentIndex() const = 0;
    // Makes preset index current. Editor thread.
    virtual void Select(int index) = 0;
    // Makes the previous preset current (wrapping to the last). Editor thread.
    virtual void SelectPrevious() = 0;
    // Makes the next preset current (wrapping to the first; the first when none is current;
    // nothing for an empty list). Editor thread.
    virtual void SelectNext() = 0;
    // Plain values of the current preset, parameters 0 .. snapshotSize-1, for a recall to send; false
    // when there is none. An edition whose list writes a preset into the plug-in itself does so here. Editor thread.
    virtual bool CurrentValues(std::vector<double>& values) = 0;
    // Sets or clears the list's modified mark. Editor thread.
    virtual void SetModified(bool modified) = 0;
    // Name of the current preset; with none current, the name of the user preset whose file
    // vanished, else "Init". Editor thread.
    virtual std::string CurrentName() const = 0;
    // True when the current preset is a factory preset, or none is current and no vanished user
    // preset's name is kept. Editor thread.
    virtual bool CurrentIsFactory() const = 0;
    // Name of preset index. Editor thread.
    virtual std::string Name(int index) const = 0;
    // True when preset index is a factory preset. Editor thread.
    virtual bool IsFactory(int index) const = 0;
    // Re-reads the user preset folder. Editor thread.
    virtual void Rescan() = 0;
    // The categories in browser order. Editor thread.
    virtual std::vector<PresetCategory> Categories() const = 0;
    // Saves values as user preset name; false when the list refused it. Editor thread.
    virtual bool SaveUser(const std::string& name, const std::vector<double>& values) = 0;
    // Deletes user preset index; false when nothing was deleted. Editor thread.
    virtual bool DeleteUser(int index) = 0;
};

class EditPort {
public:
    virtual ~EditPort() = default;

    // Parameter index (0 .. EditionData::numParams-1). Editor thread.
    virtual const iplug::IParam& Param(int index) const = 0;
    // Tells the host that an edit gesture on index begins. Editor thread.
    virtual void BeginEdit(int index) = 0;
    // Sets index to a normalized value and tells the host. Editor thread.
    virtual void SendEdit(int index, double normalized) = 0;
    // Tells the host that the edit gesture on index ended. Editor thread.
    virtual void EndEdit(int index) = 0;

    // The plug-in's preset list. Editor thread.
    virtual PresetAdapter& Presets() = 0;
    // Brackets a preset recall so that its echo does not mark the preset modified. Editor thread.
    virtual void SetApplyingPreset(bool applying) = 0;
    // Begins one preset action of the user's (choosing, stepping to, saving or deleting a preset).
    // Editor thread.
    virtual void BeginPresetAction() {}
    // Ends it: when it changed what the plug-in's state stores while no parameter moved, the host is
    // told that the project changed (moved parameters reached the host as edits). Editor thread.
    virtual void EndPresetAction() {}

    // True in an edition with sidechain sharing. Editor thread.
    virtual bool HasSharing() const { return false; }
    // This instance's name on the bus. Editor thread.
    virtual std::string InstanceName() const { return std::string(); }
    // Renames this instance on the bus. Editor thread.
    virtual void SetInstanceName(const std::string& /*name*/) {}
    // Ids and shown names of the other instances on the bus. Editor thread.
    virtual std::vector<std::pair<std::string, std::string>> ConnectedInstances() const { return {}; }
    // The bus source id band listens to (empty: none). Editor thread.
    virtual std::string BandSource(int /*band*/) const { return std::string(); }
    // Chooses band's bus source by id (empty: none). Editor thread.
    virtual void SetBandSource(int /*band*/, const std::string& /*id*/) {}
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

} // namespace tvkit
