/*
 * Checks the plug-in's state chunk and how it is read back. The chunk holds a 4-byte preset index
 * and one 8-byte double per parameter. An edition tag follows, then a 4-byte field, the editor
 * width and height as 32-bit ints, the preset-name marker and the name as a string. The tests
 * write a chunk from an edited instance and read it into fresh ones in several forms: whole, cut
 * at every length, with patched fields, and in the oldest tagless layout. Each time they check the
 * position UnserializeState returns, which is -1 on failure, and which values it applies. Later
 * tests cover editor size limits and restoring a preset by name after its folder changed.
 */
#include "tests/multiband/PluginFixture.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <limits>

using namespace zavtest;

namespace {
// The edition tag this edition writes after the parameter values.
constexpr uint32_t kKWDB = iplug::FourCC('K', 'W', 'D', 'B');
// Every other offset in these tests counts from here: the 4-byte index plus 8 bytes for each
// parameter.
constexpr int kTagPos = 4 + 8 * kNumMultiBandParams;  // 1308

// Copies the first len bytes of c into a new chunk. len must not exceed c's size. With the full
// size it yields a writable copy for patching.
iplug::IByteChunk Prefix(const iplug::IByteChunk& c, int len) {
    iplug::IByteChunk out;
    out.PutBytes(c.GetData(), len);
    return out;
}
} // namespace

class StateChunk : public PluginTest {
protected:
    // An instance whose values, preset and editor size all differ from a fresh one.
    std::unique_ptr<ZavJoxPlugin> MakeEdited() {
        // Preset 9 comes first, so the later changes move this instance away from it. A restore of
        // this state must therefore come back marked modified.
        auto p = Make();
        p->GetPresetManager()->ApplyPreset(9, p.get());
        Set(*p, kGlobalOutputGain, -7.5);
        Set(*p, kGlobalBalanceAvg, 777);
        SetBand(*p, 5, kBandRelease, 420);
        Set(*p, kWetDryLinkBand1 + 2, 1);
        // 1575 by 960 keeps the default 1050:640 shape, so it passes the size rules unchanged.
        p->SetEditorSize(1575, 960);
        return p;
    }
};

TEST_F(StateChunk, RoundTripIntoANewInstance) {
    auto a = MakeEdited();
    iplug::IByteChunk chunk;
    ASSERT_TRUE(a->SerializeState(chunk));
    // 8 covers the marker plus the name's 4-byte length, and 14 the characters of "Drum Bus
    // Punch".
    ASSERT_EQ(chunk.Size(), kTagPos + 16 + 8 + 14);  // then the marker and the preset's name
    EXPECT_TRUE(chunk.HasTagAt(kTagPos, kKWDB));
    EXPECT_TRUE(chunk.HasTagAt(kTagPos + 16, editions::kPresetNameMarker));
    std::string name;
    // GetStr ends exactly at the chunk's size, so the name is the last thing written.
    EXPECT_EQ(chunk.GetStr(name, kTagPos + 20), chunk.Size());
    EXPECT_EQ(name, "Drum Bus Punch");

    auto b = Make();
    // The return value is the position after the last byte read, which here is the whole chunk.
    EXPECT_EQ(b->UnserializeState(chunk, 0), chunk.Size());
    for (int i = 0; i < kNumMultiBandParams; ++i) EXPECT_EQ(b->GetParam(i)->Value(), a->GetParam(i)->Value()) << i;
    EXPECT_EQ(b->GetPresetManager()->currentIndex, 9);
    EXPECT_TRUE(b->GetPresetManager()->modified);  // band 6's release is not the preset's
    EXPECT_EQ(b->GetEditorWidth(), 1575);
    EXPECT_EQ(b->GetEditorHeight(), 960);
    EXPECT_FLOAT_EQ(b->GetOutputTrimTargetDb(), -7.5f);
    EXPECT_FLOAT_EQ(b->GetCompressor(5).snapshot().releaseMs, 420.0f);
    EXPECT_EQ(b->GetBandCount(), a->GetBandCount());
    // Writing the restored instance again gives the same bytes, so nothing read from the chunk is
    // lost or altered.
    iplug::IByteChunk again;
    b->SerializeState(again);
    EXPECT_TRUE(again.IsEqual(chunk));
}

TEST_F(StateChunk, EveryTruncationLength) {
    auto a = MakeEdited();
    iplug::IByteChunk full;
    a->SerializeState(full);
    const auto fresh = Make();
    auto b = Make();
    // Output 3 differs from both the fresh 0 dB and the edited -7.5 dB. The test can then tell
    // whether the output gain was untouched, reset or read.
    Set(*b, kGlobalOutputGain, 3);
    iplug::IByteChunk baseline;
    b->SerializeState(baseline);
    for (int len = 0; len <= full.Size(); ++len) {
        SCOPED_TRACE(len);
        // Restoring the baseline first keeps one length's partial read from affecting the next.
        ASSERT_EQ(b->UnserializeState(baseline, 0), baseline.Size());  // back to a fresh instance with Output 3
        const iplug::IByteChunk cut = Prefix(full, len);
        // values counts the whole 8-byte values that fit after the index. For example, len 20
        // gives (20 - 4) / 8 = 2, so only parameters 0 and 1 are read.
        const int values = len < 4 ? 0 : std::min((len - 4) / 8, int(kNumMultiBandParams));
        int want;
        // A cut inside a part stops the read just before that part. For example, len kTagPos + 10
        // returns kTagPos + 8, because the width and height are not both present.
        if (len < 4) want = -1;
        else if (len < kTagPos + 4) want = 4 + 8 * values;  // no tag: the list ends where the data ends
        else if (len < kTagPos + 8) want = kTagPos + 4;
        else if (len < kTagPos + 16) want = kTagPos + 8;
        else if (len < full.Size()) want = kTagPos + 16;  // the preset's name is read only whole
        else want = full.Size();
        EXPECT_EQ(b->UnserializeState(cut, 0), want);
        const int checked[] = {kBandCount, BandParamIndex(5, kBandRelease), kWetDryLinkBand1 + 2};
        for (int idx : checked) {
            // Values past the cut keep the fresh defaults that the baseline restore put back.
            const double expect = idx < values ? a->GetParam(idx)->Value() : fresh->GetParam(idx)->Value();
            EXPECT_EQ(b->GetParam(idx)->Value(), expect) << idx;
        }
        // Output: from the chunk when read; reset to 0 dB only when the tag is missing.
        const double out = b->GetParam(kGlobalOutputGain)->Value();
        // Under 4 bytes nothing is applied and 3 stays. A cut before the tag resets the output
        // gain to 0 dB. Once the tag is there, the -7.5 in the chunk has been read.
        if (len < 4) EXPECT_EQ(out, 3.0);
        else if (len < kTagPos + 4) EXPECT_EQ(out, 0.0);
        else EXPECT_EQ(out, -7.5);
        // The editor size is applied only when both 32-bit fields are present. Otherwise the fresh
        // 1050 stays.
        EXPECT_EQ(b->GetEditorWidth(), len >= kTagPos + 16 ? 1575 : 1050);
        // The preset index is applied whenever its 4 bytes exist. With fewer, the fresh index 0
        // stays.
        EXPECT_EQ(b->GetPresetManager()->currentIndex, len >= 4 ? 9 : 0);
    }
}

TEST_F(StateChunk, HostileFields) {
    auto a = MakeEdited();
    iplug::IByteChunk good;
    a->SerializeState(good);
    // Copies the good chunk and overwrites n bytes at pos, leaving its size unchanged.
    auto patch = [&](int pos, const void* bytes, int n) {
        iplug::IByteChunk c = Prefix(good, good.Size());
        std::memcpy(c.GetData() + pos, bytes, static_cast<std::size_t>(n));
        return c;
    };
    {
        SCOPED_TRACE("editor width out of range: both size fields consumed, neither applied");
        const int32_t w = 99;
        auto b = Make();
        // The return value still reaches the end, so a rejected width does not stop the reading.
        // The height that follows is dropped with it, and the fresh 1050 by 640 stays.
        EXPECT_EQ(b->UnserializeState(patch(kTagPos + 8, &w, 4), 0), good.Size());
        EXPECT_EQ(b->GetEditorWidth(), 1050);
        EXPECT_EQ(b->GetEditorHeight(), 640);
    }
    {
        SCOPED_TRACE("non-finite values keep the current ones");
        const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
        auto b = Make();
        Set(*b, kCrossover2, 555);
        // A NaN goes in crossover 2's slot and an infinity in the output gain's slot, while every
        // other value stays valid.
        iplug::IByteChunk c = patch(4 + 8 * kCrossover2, &nan, 8);
        std::memcpy(c.GetData() + 4 + 8 * kGlobalOutputGain, &inf, 8);
        EXPECT_EQ(b->UnserializeState(c, 0), good.Size());
        EXPECT_EQ(b->GetParam(kCrossover2)->Value(), 555);
        EXPECT_EQ(b->GetParam(kGlobalOutputGain)->Value(), 0.0);
        // The band count comes after both bad slots and still matches the source, so one bad value
        // does not end the list.
        EXPECT_EQ(b->GetParam(kBandCount)->Value(), a->GetParam(kBandCount)->Value());
    }
    // Each of these indices lies outside the preset list, so the instance keeps its current preset
    // 4.
    for (int32_t index : {25, -3, std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(index);
        auto b = Make();
        b->GetPresetManager()->ApplyPreset(4, b.get());
        iplug::IByteChunk c = Prefix(good, kTagPos + 16);  // a chunk that holds the index only
        std::memcpy(c.GetData(), &index, 4);
        // The chunk ends after the size fields with no name part, and is still read to its end.
        EXPECT_EQ(b->UnserializeState(c, 0), c.Size());
        EXPECT_EQ(b->GetPresetManager()->currentIndex, 4);
    }
    {
        SCOPED_TRACE("negative start and a start past the end");
        auto b = Make();
        // A start before the chunk, at its end, or far past it fails with -1 before anything is
        // read.
        EXPECT_EQ(b->UnserializeState(good, -1), -1);
        EXPECT_EQ(b->UnserializeState(good, good.Size()), -1);
        EXPECT_EQ(b->UnserializeState(good, std::numeric_limits<int>::max()), -1);
    }
    {
        SCOPED_TRACE("values in range are clamped and step-rounded");
        const double big = 1e300;
        auto b = Make();
        // 1e300 in the band count's slot is clamped to the parameter's maximum of 6, and the
        // plug-in's band count follows it.
        EXPECT_EQ(b->UnserializeState(patch(4 + 8 * kBandCount, &big, 8), 0), good.Size());
        EXPECT_EQ(b->GetParam(kBandCount)->Value(), 6);
        EXPECT_EQ(b->GetBandCount(), 6);
    }
}

TEST_F(StateChunk, ChunkWithoutTagResetsOutputAndKeepsTheRest) {
    auto a = MakeEdited();
    iplug::IByteChunk old;
    const int32_t index = 2;
    // Only the index and the values are written, with no edition tag after them.
    old.Put(&index);
    a->SerializeParams(old);  // the oldest layout: index and values only
    auto b = Make();
    Set(*b, kGlobalOutputGain, 5);
    b->SetEditorSize(800, 488);
    EXPECT_EQ(b->UnserializeState(old, 0), old.Size());
    // With no tag in the chunk, the output gain goes to 0 dB both as a parameter and as the trim
    // target, even though this instance had 5.
    EXPECT_EQ(b->GetParam(kGlobalOutputGain)->Value(), 0.0);
    EXPECT_FLOAT_EQ(b->GetOutputTrimTargetDb(), 0.0f);
    EXPECT_EQ(b->GetParam(kGlobalBalanceAvg)->Value(), 777);
    // The oldest layout holds no editor size, so the 800 set before the read stays.
    EXPECT_EQ(b->GetEditorWidth(), 800);
    EXPECT_EQ(b->GetPresetManager()->currentIndex, 2);
}

TEST_F(StateChunk, EditionTagsAndSizesWritten) {
    // The other edition is built directly with a default InstanceInfo rather than through the
    // fixture.
    ZavJoxQelPlugin qel{iplug::InstanceInfo{}};
    iplug::IByteChunk c;
    qel.SetEditorSize(50, 9000);  // never written out of range
    qel.SerializeState(c);
    // This edition writes its own tag where the other writes KWDB.
    EXPECT_TRUE(c.HasTagAt(kTagPos, iplug::FourCC('K', 'W', 'D', 'H')));
    int32_t w = 0, h = 0;
    const int sizePos = c.Size() - 8 - 12;  // before the marker and the name "Init"
    EXPECT_TRUE(c.HasTagAt(sizePos + 8, editions::kPresetNameMarker));
    c.Get(&w, sizePos);
    c.Get(&h, sizePos + 4);
    // The stored size stays at the default 1050 by 640, not a clamped form of the 50 by 9000
    // request.
    EXPECT_EQ(w, 1050);
    EXPECT_EQ(h, 640);
}

TEST_F(StateChunk, EditorSizeRules) {
    auto p = Make();
    struct Case { int w, h, wantW, wantH; bool unchanged; };
    // Each case gives the requested size, the constrained result, and whether
    // ConstrainEditorResize reports it already valid. Sizes stay between 525 by 320 and 4200 by
    // 2560, and the height follows the width at 1050:640. For example, 1575 wide gives 1575 * 640
    // / 1050 = 960.
    const Case cases[] = {{300, 200, 525, 320, false},    {524, 320, 525, 320, false}, {5000, 3000, 4200, 2560, false},
                          {1575, 900, 1575, 960, false}, {1050, 640, 1050, 640, true}, {4200, 2560, 4200, 2560, true}};
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        EXPECT_EQ(p->ConstrainEditorResize(w, h), c.unchanged) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.wantW);
        EXPECT_EQ(h, c.wantH);
    }
    // A zero or negative width or height is ignored, so the size stays at 1050 by 640.
    p->OnParentWindowResize(0, 500);
    p->OnParentWindowResize(700, -1);
    EXPECT_EQ(p->GetEditorWidth(), 1050);
    EXPECT_EQ(p->GetEditorHeight(), 640);
    p->OnParentWindowResize(1575, 960);
    EXPECT_EQ(p->GetEditorWidth(), 1575);
}

// A project restored after the preset folder changed: the stored preset is found by its name, and
// another preset that now has its index is never made current; when it is gone, none is current,
// its name is kept (marked modified) and saving under it replaces no other preset's file.
TEST_F(StateChunk, RestoreFindsThePresetByNameOrSaysItIsGone) {
    // The preset folder under the test's own data home, emptied and refilled for each case.
    const std::string folder = home.presetFolder("ZavJox");
    struct Case {
        const char* what;
        bool edited;       // the settings were changed after choosing Foo
        bool olderChunk;   // written before chunks held the preset's name
        const char* change;  // "delete" Foo's file, "add" a file before it, or nothing
        const char* current;  // then current, nullptr: none
        bool modified;
    };
    const Case cases[] = {
        {"folder unchanged", false, false, "", "Foo", false},
        {"folder unchanged, settings edited", true, false, "", "Foo", true},
        {"a file added before it", false, false, "add", "Foo", false},
        {"its file deleted", false, false, "delete", nullptr, true},
        {"its file deleted, settings edited", true, false, "delete", nullptr, true},
        {"older chunk, folder unchanged", false, true, "", "Foo", false},
        {"older chunk, its file deleted", false, true, "delete", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        // Foo and Goo get different band counts, so the file written later can be told apart from
        // Goo's.
        sbtest::writeFile(folder + "/f.zavjoxpreset", "name=Foo\nbandCount=2\n");
        sbtest::writeFile(folder + "/g.zavjoxpreset", "name=Goo\nbandCount=3\n");
        auto a = Make();
        // Index 20 is the first entry after the factory presets, and it is Foo because f sorts
        // before g.
        a->GetPresetManager()->ApplyPreset(20, a.get());
        ASSERT_EQ(a->GetPresetManager()->GetCurrentName(), "Foo");
        if (c.edited) SetBand(*a, 0, kBandRatio, 7);
        iplug::IByteChunk chunk;
        a->SerializeState(chunk);
        // Cutting just before the name marker gives the layout that carried only the preset's
        // index.
        if (c.olderChunk && chunk.HasTagAt(kTagPos + 16, editions::kPresetNameMarker)) chunk = Prefix(chunk, kTagPos + 16);
        if (std::string(c.change) == "delete") std::filesystem::remove(folder + "/f.zavjoxpreset");
        if (std::string(c.change) == "add") sbtest::writeFile(folder + "/a.zavjoxpreset", "name=Added\n");
        // Goo's text is kept to prove that saving under the lost name leaves Goo's file alone.
        const std::string gooText = sbtest::readFile(folder + "/g.zavjoxpreset");

        auto b = Make();
        auto* list = b->GetPresetManager();
        ASSERT_GE(b->UnserializeState(chunk, 0), 0);
        EXPECT_EQ(static_cast<bool>(list->modified), c.modified);
        if (c.current) {
            ASSERT_GE(list->currentIndex, 0);
            EXPECT_EQ(list->presets[static_cast<std::size_t>(list->currentIndex)].name, c.current);
            continue;
        }
        // Once Foo's file is deleted, Goo holds Foo's old index, but a restore must not make it
        // current.
        EXPECT_EQ(list->currentIndex, -1);  // never Goo, which now has Foo's index
        // Without a stored name, the older chunk cannot keep Foo's name, and the shown name is
        // "Init".
        EXPECT_EQ(list->GetCurrentName(), c.olderChunk ? "Init" : "Foo");
        if (c.olderChunk) continue;
        // Saving under the kept name writes Foo.zavjoxpreset with the restored band count 2 and
        // leaves g.zavjoxpreset unchanged.
        ASSERT_TRUE(list->SaveUserPreset(list->GetCurrentName().c_str(), b.get()));
        EXPECT_EQ(sbtest::readFile(folder + "/g.zavjoxpreset"), gooText);
        EXPECT_NE(sbtest::readFile(folder + "/Foo.zavjoxpreset").find("\nbandCount=2\n"), std::string::npos);
    }
}
