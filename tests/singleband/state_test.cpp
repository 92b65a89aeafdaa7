// The Jox state chunk: round trips, the preset found by name or index, every truncation,
// hostile string lengths, non-finite values and the framework's bypass trailer.
#include "singleband/core/JoxPlugin.h"
#include "singleband/core/JoxStateChunk.h"
#include "tests/singleband/TestSupport.h"

#include "public.sdk/source/common/memorystream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace {

using namespace joxcore;
namespace fs = std::filesystem;

constexpr int kValuesEnd = kNumParams * 8; // 200: where the tag starts
constexpr int kIndexPos = kValuesEnd + 8;  // 208
constexpr int kNamePos = kIndexPos + 4;    // 212

class JoxState : public ::testing::Test {
protected:
    std::unique_ptr<JoxPlugin> make() { return std::make_unique<JoxPlugin>(iplug::InstanceInfo{}); }

    // Sets every parameter to a value other than its default (its maximum, or its minimum).
    static void setAllOffDefault(JoxPlugin& plug)
    {
        for (int i = 0; i < kNumParams; ++i) {
            iplug::IParam& p = *plug.GetParam(i);
            p.Set(p.GetDefault() == p.GetMax() ? p.GetMin() : p.GetMax());
            plug.OnParamChange(i);
        }
    }
    static iplug::IByteChunk save(const JoxPlugin& plug)
    {
        iplug::IByteChunk chunk;
        EXPECT_TRUE(plug.SerializeState(chunk));
        return chunk;
    }
    static iplug::IByteChunk prefix(const iplug::IByteChunk& chunk, int length)
    {
        iplug::IByteChunk out;
        if (length > 0)
            out.PutBytes(chunk.GetData(), length);
        return out;
    }
    void writePreset(const std::string& file, const std::string& name)
    {
        sbtest::writeFile(home.presetFolder("Jox") + "/" + file + ".joxpreset", "name=" + name + "\n");
    }

    sbtest::TempDataHome home;
};

TEST_F(JoxState, RoundTripsIntoANewInstance)
{
    writePreset("u1", "Mine");
    auto a = make();
    setAllOffDefault(*a);
    a->GetPresetManager().SelectPreset(a->GetPresetManager().FindByName("Mine"));
    a->GetPresetManager().SetModified(true);
    a->SetEditorSize(1000, 630);
    const iplug::IByteChunk chunk = save(*a);
    ASSERT_EQ(chunk.Size(), kNamePos + 4 + 4 + 1 + 8);
    EXPECT_EQ(std::memcmp(chunk.GetData() + kValuesEnd, "JDWK", 4), 0);

    auto b = make();
    EXPECT_EQ(b->UnserializeState(chunk, 0), chunk.Size());
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(b->GetParam(i)->Value(), a->GetParam(i)->Value()) << kParamTable[i].name;
    EXPECT_EQ(b->GetPresetManager().GetCurrentName(), "Mine");
    EXPECT_TRUE(b->GetPresetManager().IsModified());
    EXPECT_EQ(b->GetEditorWidth(), 1000);
    EXPECT_EQ(b->GetEditorHeight(), 630);
    EXPECT_EQ(b->GetCompressor().snapshot().outputGainDb, static_cast<float>(a->GetParam(kOutputGain)->Value()));
    EXPECT_TRUE(save(*b).IsEqual(chunk));

    // A clean mark travels too (with the preset's own settings), and a dimension outside
    // 100..8000 is stored as its default.
    const Preset mine = b->GetPresetManager().GetPreset(b->GetPresetManager().GetCurrentIndex());
    for (int i = 1; i < kNumPresetValues; ++i)
        b->GetParam(i)->Set(mine.values[static_cast<std::size_t>(i)]);
    b->GetPresetManager().SetModified(false);
    b->SetEditorSize(9000, 700);
    const iplug::IByteChunk clean = save(*b);
    auto c = make();
    c->SetEditorSize(1200, 756);
    c->UnserializeState(clean, 0);
    EXPECT_FALSE(c->GetPresetManager().IsModified());
    EXPECT_EQ(c->GetEditorWidth(), 920);
    EXPECT_EQ(c->GetEditorHeight(), 700);
}

TEST_F(JoxState, FindsThePresetByNameThenByIndex)
{
    writePreset("m", "Moved");
    writePreset("v", "Vanishing");
    auto a = make();
    auto& list = a->GetPresetManager();
    list.SelectPreset(list.FindByName("Moved"));
    const iplug::IByteChunk moved = save(*a);
    list.SelectPreset(list.FindByName("Vanishing"));
    const iplug::IByteChunk vanishing = save(*a);
    ASSERT_EQ(list.FindByName("Moved"), 26);

    // A preset added before it: found by name at its new index.
    writePreset("a", "Added");
    auto b = make();
    b->UnserializeState(moved, 0);
    EXPECT_EQ(b->GetPresetManager().GetCurrentIndex(), 27);
    EXPECT_EQ(b->GetPresetManager().GetCurrentName(), "Moved");

    // A preset that is gone: the stored index (27, now "Vanishing"'s neighbour) is not taken;
    // none is current, the name is kept and marked modified, and it is saved again as it was.
    fs::remove(home.presetFolder("Jox") + "/v.joxpreset");
    auto c = make();
    c->GetPresetManager().SelectPreset(3);
    c->UnserializeState(vanishing, 0);
    EXPECT_EQ(c->GetPresetManager().GetCurrentIndex(), -1);
    EXPECT_EQ(c->GetPresetManager().GetCurrentName(), "Vanishing");
    EXPECT_TRUE(c->GetPresetManager().IsModified());
    const iplug::IByteChunk again = save(*c);
    std::int32_t storedIndex = 0;
    std::string storedName;
    again.Get(&storedIndex, kIndexPos);
    again.GetStr(storedName, kNamePos);
    EXPECT_EQ(storedIndex, -1);
    EXPECT_EQ(storedName, "Vanishing");

    // A chunk that ends right after the name leaves the mark cleared.
    auto d = make();
    d->GetPresetManager().SetModified(true);
    d->UnserializeState(prefix(moved, moved.Size() - 9), 0);
    EXPECT_EQ(d->GetPresetManager().GetCurrentName(), "Moved");
    EXPECT_FALSE(d->GetPresetManager().IsModified());
}

TEST_F(JoxState, EveryTruncationLoadsWhatIsThereAndKeepsTheRest)
{
    writePreset("u", "User One");
    auto source = make();
    setAllOffDefault(*source);
    source->GetPresetManager().SelectPreset(source->GetPresetManager().FindByName("User One"));
    source->GetPresetManager().SetModified(true);
    source->SetEditorSize(1111, 700);
    const iplug::IByteChunk full = save(*source);

    auto target = make();
    const int userIndex = target->GetPresetManager().FindByName("User One");
    for (int length = 0; length <= full.Size(); ++length) {
        SCOPED_TRACE(length);
        // Reset the target to its own distinct state.
        for (int i = 0; i < kNumParams; ++i) {
            target->GetParam(i)->SetToDefault();
            target->OnParamChange(i);
        }
        target->GetParam(kOutputGain)->Set(5.0);
        target->OnParamChange(kOutputGain);
        target->GetPresetManager().SelectPreset(3);
        target->GetPresetManager().SetModified(false);
        target->SetEditorSize(800, 504);

        const int result = target->UnserializeState(prefix(full, length), 0);
        if (length == 0) {
            EXPECT_EQ(result, -1);
        } else {
            EXPECT_GE(result, 0);
            EXPECT_LE(result, length);
        }
        const int valuesRead = length == 0 ? 0 : std::min<int>(kNumParams, length / 8);
        for (int i = 0; i < kNumParams; ++i) {
            if (i == kOutputGain)
                continue;
            const double expected = i < valuesRead ? source->GetParam(i)->Value() : target->GetParam(i)->GetDefault();
            ASSERT_EQ(target->GetParam(i)->Value(), expected) << kParamTable[i].name;
        }
        const bool tagged = length >= kValuesEnd + 4;
        const double output = tagged ? source->GetParam(kOutputGain)->Value() : length == 0 ? 5.0 : 0.0;
        EXPECT_EQ(target->GetParam(kOutputGain)->Value(), output);
        // The preset is chosen by its name; a cut name leaves only the index, which is not
        // trusted for a user preset whose settings these are not: then none is current.
        const int nameEnd = kNamePos + 4 + 8;
        const int current = length < kNamePos + 4 ? 3 : length < nameEnd ? -1 : userIndex;
        EXPECT_EQ(target->GetPresetManager().GetCurrentIndex(), current);
        // Loading a value of the preset's that differs marks it modified (Bypass is none of
        // them); the settings are not the preset's either way.
        EXPECT_EQ(target->GetPresetManager().IsModified(), valuesRead > 1);
        EXPECT_EQ(target->GetEditorWidth(), length == full.Size() ? 1111 : 800);
    }
}

TEST_F(JoxState, HostileNameLengthsAndValuesAreContained)
{
    auto source = make();
    source->GetPresetManager().SelectPreset(4);
    const Preset kick = source->GetPresetManager().GetPreset(4);
    for (int i = 1; i < kNumPresetValues; ++i)
        source->GetParam(i)->Set(kick.values[static_cast<std::size_t>(i)]); // the preset's own settings
    source->SetEditorSize(1000, 630);
    const iplug::IByteChunk full = save(*source);
    for (int32_t badLength : {-1, -100000, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                              full.Size(), 1 << 20}) {
        SCOPED_TRACE(badLength);
        iplug::IByteChunk chunk = prefix(full, full.Size());
        std::memcpy(chunk.GetData() + kNamePos, &badLength, 4);
        auto target = make();
        target->GetPresetManager().SetModified(true);
        const int result = target->UnserializeState(chunk, 0);
        EXPECT_EQ(result, kNamePos + 4);
        EXPECT_EQ(target->GetPresetManager().GetCurrentIndex(), 4); // by index
        EXPECT_FALSE(target->GetPresetManager().IsModified());
        EXPECT_EQ(target->GetEditorWidth(), 920);
    }

    // Non-finite values keep the parameter's value; the rest of the chunk still loads.
    iplug::IByteChunk chunk = prefix(full, full.Size());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::memcpy(chunk.GetData() + 8 * kThreshold, &nan, 8);
    std::memcpy(chunk.GetData() + 8 * kRatio, &inf, 8);
    auto target = make();
    target->GetParam(kThreshold)->Set(-11);
    target->GetParam(kRatio)->Set(3);
    EXPECT_EQ(target->UnserializeState(chunk, 0), full.Size());
    EXPECT_EQ(target->GetParam(kThreshold)->Value(), -11);
    EXPECT_EQ(target->GetParam(kRatio)->Value(), 3);
    EXPECT_EQ(target->GetEditorWidth(), 1000);

    // Start positions outside the chunk.
    EXPECT_EQ(target->UnserializeState(full, full.Size()), -1);
    EXPECT_EQ(target->UnserializeState(full, -4), -4);
}

TEST_F(JoxState, ATwentyValueChunkFollowedByTheTagKeepsTheOtherValues)
{
    auto source = make();
    setAllOffDefault(*source);
    const iplug::IByteChunk full = save(*source);
    iplug::IByteChunk chunk = prefix(full, 20 * 8);
    chunk.PutBytes(full.GetData() + kValuesEnd, full.Size() - kValuesEnd);
    auto target = make();
    target->UnserializeState(chunk, 0);
    for (int i = 0; i < kNumParams; ++i) {
        const double expected = i < 20 ? source->GetParam(i)->Value() : target->GetParam(i)->GetDefault();
        EXPECT_EQ(target->GetParam(i)->Value(), expected) << kParamTable[i].name;
    }
}

Steinberg::Vst::IComponent* component(JoxPlugin& plug)
{
    return static_cast<Steinberg::Vst::IComponent*>(&plug);
}

// The host's stream holds the chunk and the framework's bypass flag after it.
TEST_F(JoxState, TheBypassTrailerNeverReadsAsPresetFields)
{
    auto source = make();
    source->GetPresetManager().SelectPreset(7);
    const Preset room = source->GetPresetManager().GetPreset(7);
    for (int i = 1; i < kNumPresetValues; ++i)
        source->GetParam(i)->Set(room.values[static_cast<std::size_t>(i)]); // the preset's own settings
    const iplug::IByteChunk full = save(*source);
    // The chunk cut after its version, then the trailer (bypass on), as a host would store it.
    Steinberg::MemoryStream stream;
    Steinberg::int32 written = 0;
    stream.write(const_cast<uint8_t*>(full.GetData()), kIndexPos, &written);
    const int32_t bypassOn = 1;
    stream.write(const_cast<int32_t*>(&bypassOn), 4, &written);
    stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);

    auto target = make();
    target->GetPresetManager().SelectPreset(5);
    target->GetPresetManager().SetModified(false);
    ASSERT_EQ(component(*target)->setState(&stream), Steinberg::kResultOk);
    EXPECT_EQ(target->GetPresetManager().GetCurrentIndex(), 5);
    EXPECT_TRUE(target->GetBypassed());

    // And the full state written by the framework round-trips byte for byte.
    Steinberg::MemoryStream saved;
    ASSERT_EQ(component(*source)->getState(&saved), Steinberg::kResultOk);
    saved.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    auto copy = make();
    ASSERT_EQ(component(*copy)->setState(&saved), Steinberg::kResultOk);
    Steinberg::MemoryStream again;
    ASSERT_EQ(component(*copy)->getState(&again), Steinberg::kResultOk);
    ASSERT_EQ(again.getSize(), saved.getSize());
    EXPECT_EQ(std::memcmp(again.getData(), saved.getData(), static_cast<size_t>(saved.getSize())), 0);
    EXPECT_EQ(copy->GetPresetManager().GetCurrentIndex(), 7);
}

} // namespace
