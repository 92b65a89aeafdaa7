// The kit's edit paths for an edition given as data, without a screen: a small two-band edition
// (a Wet/Dry pair with its own link switch and a source choice per band, bypass never recalled,
// presets sending bypass too), and the key-forwarding rule.
#include <gtest/gtest.h>

#include "editorkit/EditSession.h"
#include "editorkit/KeyForwarding.h"
#include "framework/IParam.h"

#include <array>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tvkit;

// Parameters of the test edition: 0 bypass, then per band Wet, Dry, link, sidechain type,
// threshold; then one parameter outside the snapshots (an output trim).
constexpr int kBands = 2;
constexpr int kPerBand = 5;
constexpr int kBypass = 0;
constexpr int kSnapshot = 1 + kBands * kPerBand;
constexpr int kTrim = kSnapshot;
constexpr int kParams = kSnapshot + 1;
constexpr int wet(int band) { return 1 + band * kPerBand; }
constexpr int dry(int band) { return 2 + band * kPerBand; }
constexpr int link(int band) { return 3 + band * kPerBand; }
constexpr int scType(int band) { return 4 + band * kPerBand; }
constexpr int thresh(int band) { return 5 + band * kPerBand; }

EditionData TwoBandData()
{
    EditionData d;
    d.numParams = kParams;
    d.snapshotSize = kSnapshot;
    d.recalled = {1, kSnapshot};
    d.presetSent = {0, kSnapshot};
    for (int b = 0; b < kBands; ++b) {
        d.links.push_back({wet(b), dry(b), link(b), 100.0});
        d.sources.push_back({scType(b)});
    }
    return d;
}

// One preset in memory.
class OnePreset final : public PresetAdapter {
public:
    int Size() const override { return 1; }
    int CurrentIndex() const override { return 0; }
    void Select(int) override {}
    void SelectPrevious() override {}
    void SelectNext() override {}
    bool CurrentValues(std::vector<double>& v) override
    {
        v = values;
        return true;
    }
    void SetModified(bool m) override { modified = m; }
    std::string CurrentName() const override { return "One"; }
    bool CurrentIsFactory() const override { return true; }
    std::string Name(int) const override { return "One"; }
    bool IsFactory(int) const override { return true; }
    void Rescan() override {}
    std::vector<PresetCategory> Categories() const override { return {{"All", {0}}}; }
    bool SaveUser(const std::string&, const std::vector<double>&) override { return false; }
    bool DeleteUser(int) override { return false; }

    std::vector<double> values = std::vector<double>(kSnapshot, 0.0);
    bool modified = true;
};

class TwoBandPort final : public EditPort {
public:
    TwoBandPort()
    {
        param(kBypass)->InitBool("Bypass", false);
        for (int b = 0; b < kBands; ++b) {
            param(wet(b))->InitDouble("Wet", 100, 0, 100, 1);
            param(dry(b))->InitDouble("Dry", 0, 0, 100, 1);
            param(link(b))->InitBool("Link", false);
            param(scType(b))->InitInt("SC Type", 0, 0, 1);
            param(thresh(b))->InitDouble("Threshold", -20, -60, 0, 0.1);
        }
        param(kTrim)->InitDouble("Trim", 0, -24, 24, 0.1);
    }

    const iplug::IParam& Param(int index) const override { return params[static_cast<std::size_t>(index)]; }
    void BeginEdit(int index) override { ++open[index]; }
    void SendEdit(int index, double normalized) override
    {
        sent.push_back(index);
        param(index)->SetNormalized(normalized);
    }
    void EndEdit(int index) override { --open[index]; }
    PresetAdapter& Presets() override { return preset; }
    void SetApplyingPreset(bool) override {}
    std::string BandSource(int band) const override
    {
        const auto it = sources.find(band);
        return it == sources.end() ? std::string() : it->second;
    }
    void SetBandSource(int band, const std::string& id) override { sources[band] = id; }
    void ForwardKey(std::uint32_t keycode, std::uint32_t, bool press) override { forwarded.push_back({keycode, press}); }

    double value(int index) const { return param(index)->Value(); }
    void set(int index, double plain) { param(index)->Set(plain); }
    bool balanced() const
    {
        for (const auto& [index, n] : open)
            if (n != 0)
                return false;
        return true;
    }

    iplug::IParam* param(int index) { return &params[static_cast<std::size_t>(index)]; }
    const iplug::IParam* param(int index) const { return &params[static_cast<std::size_t>(index)]; }

    std::array<iplug::IParam, kParams> params;
    OnePreset preset;
    std::map<int, int> open;
    std::vector<int> sent;
    std::map<int, std::string> sources;
    std::vector<std::pair<std::uint32_t, bool>> forwarded;
};

class TwoBandSession : public ::testing::Test {
protected:
    TwoBandPort port;
    EditSession session{port, TwoBandData()};
};

TEST_F(TwoBandSession, EachBandsLinkKeepsOnlyItsOwnPairAtHundred)
{
    port.set(wet(0), 70);
    port.set(wet(1), 80);
    session.ToggleLink(1);
    EXPECT_TRUE(port.Param(link(1)).Bool());
    EXPECT_DOUBLE_EQ(port.value(dry(1)), 20);
    EXPECT_DOUBLE_EQ(port.value(dry(0)), 0);  // band 0 is not linked

    session.EditOnce(dry(1), port.Param(dry(1)).ToNormalized(35));
    EXPECT_DOUBLE_EQ(port.value(wet(1)), 65);
    session.ResetToDefault(wet(1));
    EXPECT_DOUBLE_EQ(port.value(wet(1)) + port.value(dry(1)), 100);
    session.EditOnce(wet(0), port.Param(wet(0)).ToNormalized(10));
    EXPECT_DOUBLE_EQ(port.value(dry(0)), 0);
    session.ToggleLink(kBands);  // no such pair: nothing
    EXPECT_TRUE(port.balanced());
}

TEST_F(TwoBandSession, SourceChoiceWritesOnlyItsBand)
{
    const std::vector<std::pair<std::string, std::string>> drawn = {{"x_1", "Kick"}};
    struct Case {
        int band, row;
        double type;
        const char* source;
    };
    const Case cases[] = {{1, 2, 0, "x_1"}, {1, 1, 1, ""}, {0, 2, 0, "x_1"}, {1, 0, 0, ""}};
    for (const Case& c : cases) {
        session.ChooseSource(c.band, c.row, drawn);
        EXPECT_EQ(port.value(scType(c.band)), c.type) << c.band << "/" << c.row;
        EXPECT_EQ(port.BandSource(c.band), c.source) << c.band << "/" << c.row;
    }
    port.sent.clear();
    session.ChooseSource(kBands, 1, drawn);  // no such band
    session.ChooseSource(0, 3, drawn);      // below the drawn rows
    EXPECT_TRUE(port.sent.empty());
    EXPECT_TRUE(port.balanced());
}

TEST_F(TwoBandSession, RecallsSendTheirRangesAndSnapshotsHoldTheEditionsSize)
{
    session.EditOnce(thresh(1), 0.25);
    EXPECT_EQ(session.History().Entry(0).values.size(), static_cast<std::size_t>(kSnapshot));
    // Undo restores band 1's threshold but never bypass, and never the trim outside the snapshot.
    port.set(kBypass, 1);
    port.set(kTrim, 6);
    port.sent.clear();
    session.Undo();
    EXPECT_DOUBLE_EQ(port.value(thresh(1)), -20);
    EXPECT_EQ(port.value(kBypass), 1);
    EXPECT_EQ(port.value(kTrim), 6);
    for (int index : port.sent)
        EXPECT_TRUE(index >= 1 && index < kSnapshot) << index;

    // A preset of this edition sends bypass too.
    session.ApplyCurrentPreset();
    EXPECT_EQ(port.value(kBypass), 0);
    EXPECT_FALSE(port.preset.modified);
    EXPECT_TRUE(port.balanced());
}

TEST(KeyForwarding, ReleaseIsForwardedOnlyForAForwardedPress)
{
    TwoBandPort port;
    KeyForwarder keys;
    struct Step {
        bool press;
        std::uint32_t keycode;
        bool forward;  // press: whether the editor forwards it
    };
    const Step steps[] = {
        {true, 38, true},   {false, 38, false},  // a forwarded key: press and release go on
        {true, 52, false},  {false, 52, false},  // Ctrl+Z used for undo: its release stays
        {true, 9, false},   {false, 9, false},   // Escape that closed a field
        {false, 40, false},                      // a release without a press
        {true, 38, true},   {true, 38, true},    {false, 38, false},  // auto-repeat then release
        {true, 300, true},  {false, 300, false},  // a key code beyond the table: press only
    };
    for (const Step& s : steps) {
        if (s.press)
            keys.Press(port, s.keycode, 0, s.forward);
        else
            keys.Release(port, s.keycode, 0);
    }
    const std::vector<std::pair<std::uint32_t, bool>> expected = {
        {38, true}, {38, false}, {38, true}, {38, true}, {38, false}, {300, true}};
    EXPECT_EQ(port.forwarded, expected);
}

} // namespace
