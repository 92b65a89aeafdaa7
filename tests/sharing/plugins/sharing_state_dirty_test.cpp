// The sharing state that no parameter carries (instance name, Send, Lat.Comp, a bus source) marks
// the host's project as changed when the editor changes it, in both sharing editions: through the
// editors' own edit ports, to a host handler that offers IComponentHandler2.
#include "tests/sharing/plugins/PluginBusSupport.h"

#include "multiband/core/ZavJoxQelPlugin.h"
#include "multiband/editor/MultiBandEditing.h"
#include "singleband/core/JoxQelPlugin.h"
#include "singleband/editor/PluginEditPort.h"
#include "tests/framework/FakeHost.h"

#include <functional>

using namespace plugtest;

namespace {

// Runs each change through the edition's edit port. It expects exactly one project-changed notice
// per change and no parameter edit, and no second notice when the same change is made again.
template <class Plugin, class Port>
void expectEachSharingChangeMarksTheProjectDirty(const std::string& base, const std::string& sourceId) {
    auto p = makeOnBus<Plugin>(base);
    tvtest::Handler handler;
    // The handler is installed through the VST3 controller interface, the way a host hands it
    // over.
    Steinberg::Vst::IEditController& controller = *p;
    ASSERT_EQ(controller.setComponentHandler(&handler), Steinberg::kResultOk);
    Port port(*p);
    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<bool()> happened;
    };
    // The rows run in order, and the later rows undo the earlier ones, so each first call is a
    // real change: "Send off" only changes something because "Send" turned it on, and "no bus
    // source" clears the id that "bus source" set.
    const Change changes[] = {
        {"instance name", [&] { port.SetInstanceName("Lead Vox"); }, [&] { return p->GetInstanceName() == "Lead Vox"; }},
        {"Send", [&] { port.SetSendOn(true); }, [&] { return p->sendOn.load(); }},
        {"Lat.Comp", [&] { port.SetLatencyCompEnabled(true); }, [&] { return p->latencyCompOn.load(); }},
        {"bus source", [&] { port.SetBandSource(0, sourceId); }, [&] { return port.BandSource(0) == sourceId; }},
        {"Send off", [&] { port.SetSendOn(false); }, [&] { return !p->sendOn.load(); }},
        {"Lat.Comp off", [&] { port.SetLatencyCompEnabled(false); }, [&] { return !p->latencyCompOn.load(); }},
        {"no bus source", [&] { port.SetBandSource(0, ""); }, [&] { return port.BandSource(0).empty(); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Counting from the value before this row keeps earlier rows out of the check.
        const int before = handler.dirties;
        c.make();
        ASSERT_TRUE(c.happened());
        EXPECT_EQ(handler.dirties, before + 1) << "the host is told the project changed";
        // handler.edits is never cleared, so a parameter edit made by any earlier row also fails
        // here.
        EXPECT_TRUE(handler.edits.empty()) << "no parameter carries it";
        c.make();  // the same again changes nothing
        EXPECT_EQ(handler.dirties, before + 1);
    }
    // Detached before returning: `handler` is destroyed before `p`, and the plug-in would
    // otherwise keep a pointer to it.
    controller.setComponentHandler(nullptr);
}

// Each test gets a temporary XDG_DATA_HOME and a fresh base name from uniqueBaseName, and its bus
// is removed afterwards.
class SharingStateDirty : public ::testing::Test {
protected:
    sbtest::TempDataHome home;
    std::string base = bustest::uniqueBaseName();
    void TearDown() override { bustest::removeBus(base); }
};

TEST_F(SharingStateDirty, JoxQelEditorChangesReachTheHostAsAChangedProject) {
    // The source id is only stored and read back; no instance with that id is created.
    expectEachSharingChangeMarksTheProjectDirty<JoxQelPlugin, joxui::PluginEditPort<JoxQelPlugin>>(base,
                                                                                                    "JoxQel_1_9");
}

TEST_F(SharingStateDirty, ZavJoxQelEditorChangesReachTheHostAsAChangedProject) {
    expectEachSharingChangeMarksTheProjectDirty<zavcore::ZavJoxQelPlugin,
                                                zavui::MultiBandEditPort<zavcore::ZavJoxQelPlugin>>(base,
                                                                                                   "ZavJoxQel_1_9");
}

} // namespace
