// Single-band parameters: declarations, normalization, routing into the engine, the modified mark,
// construction of both editions and the editor-size rule.
#include "singleband/core/JoxPlugin.h"
#include "singleband/core/JoxQelPlugin.h"
#include "tests/singleband/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

using namespace joxcore;

// Each test runs with its own empty data folder.
class Editions : public ::testing::Test {
protected:
    sbtest::TempDataHome home; // no user presets of the machine leak in
};

// Checks each parameter against its row of kParamTable: name, label, range, default, automation
// flag and shape. A switch must be a bool with the texts "off" and "on", a list must be an enum
// with the row's texts, and anything else must be a double.
template <class Plug>
void expectDeclaredAsTable(Plug& plug)
{
    ASSERT_EQ(plug.NParams(), kNumParams);
    for (int i = 0; i < kNumParams; ++i) {
        const ParamRow& row = kParamTable[i];
        const iplug::IParam& p = *plug.GetParam(i);
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(p.GetName(), row.name);
        EXPECT_STREQ(p.GetLabel(), row.label);
        EXPECT_EQ(p.GetMin(), row.min);
        EXPECT_EQ(p.GetMax(), row.max);
        EXPECT_EQ(p.GetDefault(), row.defaultValue);
        EXPECT_EQ(p.GetCanAutomate(), (row.flags & kFlagCannotAutomate) == 0);
        EXPECT_EQ(p.GetShape() == iplug::IParam::Shape::kExp, row.shape == ParamShape::kExponential);
        const iplug::IParam::EParamType type = row.kind == ParamKind::kSwitch ? iplug::IParam::kTypeBool
                                               : row.kind == ParamKind::kList ? iplug::IParam::kTypeEnum
                                                                              : iplug::IParam::kTypeDouble;
        EXPECT_EQ(p.Type(), type);
        if (row.kind == ParamKind::kList) {
            ASSERT_EQ(p.NDisplayTexts(), row.numEnumTexts);
            for (int t = 0; t < row.numEnumTexts; ++t)
                EXPECT_STREQ(p.GetDisplayText(t), row.enumTexts[t]);
        }
        if (row.kind == ParamKind::kSwitch) {
            ASSERT_EQ(p.NDisplayTexts(), 2);
            EXPECT_STREQ(p.GetDisplayText(0), "off");
            EXPECT_STREQ(p.GetDisplayText(1), "on");
        }
    }
}

// Every step value of every parameter survives plain -> normalized -> plain, and normalized
// values map back onto themselves after one rounding.
void expectNormalizationRoundTrips(const iplug::IPluginBase& plug)
{
    for (int i = 0; i < kNumParams; ++i) {
        const iplug::IParam& p = *plug.GetParam(i);
        SCOPED_TRACE(p.GetName());
        // A parameter with a step is sampled at each step, so 0 to 100 in steps of 1 gives 101
        // values. A parameter without a step is sampled at 1000 even intervals.
        const double step = p.GetStep() > 0 ? p.GetStep() : (p.GetMax() - p.GetMin()) / 1000.0;
        const long steps = std::lround((p.GetMax() - p.GetMin()) / step);
        for (long k = 0; k <= steps; ++k) {
            // Constrain pulls the last sample into range when the range is not a whole number of
            // steps.
            const double v = p.Constrain(p.GetMin() + static_cast<double>(k) * step);
            const double n = p.ToNormalized(v);
            ASSERT_GE(n, 0.0);
            ASSERT_LE(n, 1.0);
            ASSERT_NEAR(p.FromNormalized(n), v, 1e-9) << "value " << v;
        }
        // Also checks 101 evenly spaced normalized positions: plain to normalized and back must
        // land on the same plain value.
        for (int k = 0; k <= 100; ++k) {
            const double v = p.FromNormalized(k / 100.0);
            ASSERT_NEAR(p.FromNormalized(p.ToNormalized(v)), v, 1e-9);
        }
        // The test treats GetDefault(true) as the normalized default, which must map back to the
        // plain default.
        EXPECT_NEAR(p.FromNormalized(p.GetDefault(true)), p.GetDefault(), 1e-9);
    }
}

TEST_F(Editions, ParametersAreDeclaredFromTheTableAndRoundTrip)
{
    auto jox = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    auto qel = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{});
    expectDeclaredAsTable(*jox);
    expectDeclaredAsTable(*qel);
    expectNormalizationRoundTrips(*jox);
    expectNormalizationRoundTrips(*qel);

    // The exponential shape: the middle of Attack's travel is the geometric mean of its range.
    EXPECT_NEAR(jox->GetParam(kAttack)->FromNormalized(0.5), 3.2, 1e-9);
    // Release's value of 100 lies exactly halfway along the normalized travel.
    EXPECT_NEAR(jox->GetParam(kRelease)->ToNormalized(100.0), 0.5, 1e-12);
}

// For every parameter, NaN and both infinities passed to Set or SetNormalized leave the value
// unchanged.
TEST_F(Editions, NonFiniteValuesAreRefused)
{
    auto plug = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    for (int i = 0; i < kNumParams; ++i) {
        iplug::IParam& p = *plug->GetParam(i);
        const double before = p.Value();
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
            p.Set(bad);
            p.SetNormalized(bad);
            EXPECT_EQ(p.Value(), before) << p.GetName();
        }
    }
}

// Each routed parameter is set, passed through OnParamChange, and then read back from the engine
// snapshot as a float. The pointer-to-member column lets one loop check a different field for each
// row.
TEST_F(Editions, ParameterChangesReachTheEngine)
{
    auto plug = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    using S = Compressors::Settings;
    struct FloatCase {
        int index;
        double value;
        float S::*field;
    };
    const FloatCase floats[] = {
        {kInputGain, -6.5, &S::inputGainDb},      {kThreshold, -33.3, &S::thresholdDb},
        {kRatio, 7.5, &S::ratio},                 {kAttack, 0.7, &S::attackMs},
        {kRelease, 321, &S::releaseMs},           {kMakeupGain, 4.2, &S::makeupGainDb},
        {kWet, 55, &S::wetPercent},               {kDry, 45, &S::dryPercent},
        {kHighPassFreq, 150, &S::highPassFrequency}, {kSaturation, 12, &S::saturationPercent},
        {kHarmonics, 34, &S::harmonicsPercent},   {kCharacter, 77, &S::characterPercent},
        {kKnee, 66, &S::kneePercent},             {kStereoUnlink, 25, &S::stereoUnlinkPercent},
        {kOutputGain, -3.1, &S::outputGainDb},
    };
    for (const FloatCase& c : floats) {
        plug->GetParam(c.index)->Set(c.value);
        plug->OnParamChange(c.index);
        EXPECT_FLOAT_EQ(plug->GetCompressor().snapshot().*c.field, static_cast<float>(c.value))
            << kParamTable[c.index].name;
    }
    struct SwitchCase {
        int index;
        bool S::*field;
    };
    const SwitchCase switches[] = {{kSidechainType, &S::useSidechain}, {kHighPassEnabled, &S::highPassEnabled},
                                   {kAutoMakeup, &S::autoMakeup},      {kMasterMode, &S::masterMode},
                                   {kMidSide, &S::midSideMode}};
    for (const SwitchCase& c : switches) {
        // Each switch is set to 1 and then 0, so both directions are seen. The field must be true
        // exactly when the value is above 0.5.
        for (double v : {1.0, 0.0}) {
            plug->GetParam(c.index)->Set(v);
            plug->OnParamChange(c.index);
            EXPECT_EQ(plug->GetCompressor().snapshot().*c.field, v > 0.5) << kParamTable[c.index].name;
        }
    }

    struct TypeCase {
        int value;
        CompressorType engine;
    };
    const TypeCase types[] = {{1, CompressorType::Tube},  {2, CompressorType::Optical}, {3, CompressorType::VCA},
                              {4, CompressorType::FET},   {5, CompressorType::Bus},     {6, CompressorType::Digital},
                              {7, CompressorType::DBR}};
    for (const TypeCase& c : types) {
        plug->GetParam(kCompressorType)->Set(c.value);
        plug->OnParamChange(kCompressorType);
        EXPECT_EQ(plug->GetCompressor().snapshot().compressorType, c.engine) << c.value;
    }
    // Value 0 leaves the engine on the type it had (DBR, from the last row) and does not count a
    // type change.
    const S before = plug->GetCompressor().snapshot();
    plug->GetParam(kCompressorType)->Set(0);
    plug->OnParamChange(kCompressorType);
    EXPECT_EQ(plug->GetCompressor().snapshot().compressorType, CompressorType::DBR);
    EXPECT_EQ(plug->GetCompressor().snapshot().typeChanges, before.typeChanges);

    // Parameters without an engine route leave the engine alone.
    for (int index : {kBypass, kDisplayMode, kBalanceAvg, kWetDryLink}) {
        // Each of these is pushed to its maximum, which is a real change from its default.
        plug->GetParam(index)->Set(plug->GetParam(index)->GetMax());
        plug->OnParamChange(index);
    }
    const S after = plug->GetCompressor().snapshot();
    EXPECT_EQ(after.typeChanges, before.typeChanges);
    EXPECT_EQ(after.thresholdDb, before.thresholdDb);
}

// Non-preset parameters never set the modified mark. Preset parameters set it, except during a
// preset application and for a short time after one, when a change counts as the host echoing
// values back.
TEST_F(Editions, ModifiedMarkFollowsTheEchoRule)
{
    auto plug = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    auto& presets = plug->GetPresetManager();
    EXPECT_FALSE(presets.IsModified()); // the edition without sharing starts clean

    // Moves the value to its maximum, or to its minimum if it is already there, so every call is a
    // real change.
    auto change = [&](int index) {
        iplug::IParam& p = *plug->GetParam(index);
        p.Set(p.Value() == p.GetMax() ? p.GetMin() : p.GetMax());
        plug->OnParamChange(index);
    };
    // Changes outside presets never mark.
    for (int index : {kBypass, kOutputGain, kDisplayMode, kBalanceAvg, kWetDryLink}) {
        change(index);
        EXPECT_FALSE(presets.IsModified()) << kParamTable[index].name;
    }
    // Preset parameters mark, long after the last preset application (none yet).
    for (int index = 1; index < kNumPresetValues; ++index) {
        // The mark is cleared before each change so that each parameter is judged on its own. The
        // loop starts at index 1.
        presets.SetModified(false);
        change(index);
        EXPECT_TRUE(presets.IsModified()) << kParamTable[index].name;
    }
    // Not while a preset is applied, nor while the host echoes it back.
    presets.SetModified(false);
    plug->SetApplyingPreset(true);
    change(kThreshold);
    EXPECT_FALSE(presets.IsModified());
    plug->SetApplyingPreset(false);
    // A change right after the application ends falls within the echo window and does not mark.
    change(kThreshold);
    EXPECT_FALSE(presets.IsModified());
    // Waiting 120 ms passes the echo window, so the next change marks. This makes the test depend
    // on timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    change(kThreshold);
    EXPECT_TRUE(presets.IsModified());
}

TEST_F(Editions, TheSharingEditionStartsFromItsFirstPreset)
{
    auto qel = std::make_unique<JoxQelPlugin>(iplug::InstanceInfo{});
    // The sharing edition starts on preset 0, unmarked, with that preset's values already applied
    // to parameters 1 to kNumPresetValues - 1.
    EXPECT_FALSE(qel->GetPresetManager().IsModified());
    EXPECT_EQ(qel->GetPresetManager().GetCurrentIndex(), 0);
    EXPECT_EQ(qel->GetPresetManager().Size(), 29);
    const Preset first = qel->GetPresetManager().GetPreset(0);
    for (int i = 1; i < kNumPresetValues; ++i)
        EXPECT_EQ(qel->GetParam(i)->Value(), first.values[static_cast<std::size_t>(i)]) << i;

    auto jox = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    // The edition without sharing has 26 presets, three fewer than the sharing edition's 29.
    EXPECT_EQ(jox->GetPresetManager().Size(), 26);

    const iplug::Config cfg = jox->GetConfig();
    EXPECT_EQ(cfg.pluginName, "Jox");
    EXPECT_EQ(cfg.uniqueID, iplug::FourCC('T', 'q', 'z', 'd'));
    EXPECT_EQ(qel->GetConfig().pluginName, "JoxQel");
    EXPECT_EQ(qel->GetConfig().uniqueID, iplug::FourCC('T', 'q', 'z', 'b'));
    EXPECT_EQ(cfg.mfrID, iplug::FourCC('T', 'u', 'v', 'o'));
    EXPECT_EQ(cfg.vendorVersion, 0x00010700);
    EXPECT_EQ(cfg.channelIOStr, "2-2 2.2-2");
    EXPECT_EQ(cfg.nParams, 25);
    EXPECT_EQ(jox->GetEditorWidth(), 920);
    EXPECT_EQ(jox->GetEditorHeight(), 580);
    EXPECT_TRUE(jox->HasEditorView());
    EXPECT_TRUE(qel->HasEditorView());
    // Without a parent, OpenWindow returns null, and CloseWindow must still be callable
    // afterwards.
    EXPECT_EQ(jox->OpenWindow(nullptr), nullptr);
    jox->CloseWindow();
}

// Width is clamped to 460 to 3680, and height follows from width at 920:580. For example, 1840
// gives 1840 * 580 / 920 = 1160, and 3681 becomes 3680 with height 2320. The call returns true
// only when the size is left unchanged; 921x581 is accepted although it is not exactly on that
// ratio.
TEST_F(Editions, EditorSizeRules)
{
    struct Case {
        int w, h, expectW, expectH;
        bool unchanged;
    };
    const Case cases[] = {
        {100, 50, 460, 290, false},     {459, 290, 460, 290, false},   {460, 290, 460, 290, true},
        {3681, 100, 3680, 2320, false}, {3680, 2320, 3680, 2320, true}, {921, 581, 921, 581, true},
        {1840, 1000, 1840, 1160, false}, {920, 580, 920, 580, true},   {-5, -5, 460, 290, false},
    };
    auto plug = std::make_unique<JoxPlugin>(iplug::InstanceInfo{});
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        EXPECT_EQ(plug->ConstrainEditorResize(w, h), c.unchanged) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.expectW);
        EXPECT_EQ(h, c.expectH);
    }
    // A size with a non-positive side is ignored, so the stored 920x580 stays.
    plug->OnParentWindowResize(0, 400);
    plug->OnParentWindowResize(700, -1);
    EXPECT_EQ(plug->GetEditorWidth(), 920);
    EXPECT_EQ(plug->GetEditorHeight(), 580);
    // A positive size is stored as given.
    plug->OnParentWindowResize(1000, 630);
    EXPECT_EQ(plug->GetEditorWidth(), 1000);
    EXPECT_EQ(plug->GetEditorHeight(), 630);
}

} // namespace
