#pragma once
// What a host does to a new instance, checked against the preset's modified mark: initialize,
// writes of the values the instance holds (through the controller and as automation), then real
// changes. Shared by the suites of every edition.
#include "framework/IPlugVST3.h"
#include "tests/framework/FakeHost.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

#include <gtest/gtest.h>

#include <functional>

namespace tvtest {

// One block of no samples carrying `changes`: the framework hands them to the plug-in before it
// looks at the audio.
inline void processChanges(iplug::IPlugVST3& plug, ParamChanges& changes)
{
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 0;
    data.inputParameterChanges = &changes;
    EXPECT_EQ(static_cast<Vst::IAudioProcessor&>(plug).process(data), kResultOk);
}

// A new instance initialized by a host shows its default preset unmarked; every host write of the
// values it holds leaves it so; a changed value from automation, from the host's controller or
// from the editor marks it. `param` is a parameter whose change marks the preset; `clear` clears
// the mark as choosing a preset does.
inline void expectOnlyRealChangesMarkThePreset(iplug::IPlugVST3& plug, int param, const std::function<bool()>& modified,
                                               const std::function<void()>& clear)
{
    HostApp host;
    Vst::IComponent& component = plug;
    ASSERT_EQ(component.initialize(&host), kResultOk);
    EXPECT_FALSE(modified()) << "after initialize";

    clear();
    Vst::IEditController& controller = plug;
    for (int i = 0; i < plug.NParams(); ++i)
        controller.setParamNormalized(Vst::ParamID(i), controller.getParamNormalized(Vst::ParamID(i)));
    ParamChanges none;
    processChanges(plug, none);
    EXPECT_FALSE(modified()) << "after the controller wrote every held value";
    clear();
    ParamChanges same;
    for (int i = 0; i < plug.NParams(); ++i)
        same.add(Vst::ParamID(i), {{0, controller.getParamNormalized(Vst::ParamID(i))}});
    processChanges(plug, same);
    EXPECT_FALSE(modified()) << "after automation of every held value";

    const double held = controller.getParamNormalized(Vst::ParamID(param));
    const double other = held < 0.5 ? held + 0.25 : held - 0.25;
    ParamChanges change;
    change.add(Vst::ParamID(param), {{0, other}});
    processChanges(plug, change);
    EXPECT_TRUE(modified()) << "after automation of another value";

    clear();
    controller.setParamNormalized(Vst::ParamID(param), held);
    processChanges(plug, none);
    EXPECT_TRUE(modified()) << "after the controller wrote another value";

    clear();
    plug.SendParameterValueFromUI(param, other);
    EXPECT_TRUE(modified()) << "after an edit in the editor";
    component.terminate();
}

} // namespace tvtest
