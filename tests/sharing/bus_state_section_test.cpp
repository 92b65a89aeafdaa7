// The sharing section of the state chunks: round trip, older section versions, every truncation
// and hostile string lengths. The clients here are not on a bus; the section only moves values.
#include "sharing/BusClient.h"
#include "sharing/BusStateSection.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a client that is not on a bus, with one or six sources. The edition string depends only
// on whether there is a single source.
std::unique_ptr<BusClient> client(int sources) {
    BusClientConfig c;
    c.edition = sources == 1 ? "JoxQel" : "ZavJoxQel";
    c.numSources = sources;
    return std::make_unique<BusClient>(c);
}

// Writes the raw 4 bytes of v, the way the marker, version and counts are put by hand in these
// tests.
void putInt(iplug::IByteChunk& c, int32_t v) { c.Put(&v); }

// A client whose every value differs from what the tests write.
std::unique_ptr<BusClient> old(int sources) {
    auto b = client(sources);
    b->SetInstanceName("Old");
    b->sendOn = false;
    b->latencyCompOn = false;
    std::string ids[6], names[6];
    bool all[6] = {true, true, true, true, true, true};
    // Every one of the six slots gets "old-id" and "old-name", so any field that a read overwrites
    // shows up.
    for (int i = 0; i < 6; ++i) ids[i] = "old-id", names[i] = "old-name";
    b->RestoreSources(ids, all, names, all);
    return b;
}

// Sets values that all differ from old's: name "Mix Bus", both switches on, and on even sources an
// id and "Kick i". Odd sources get empty strings, so empty strings are round-tripped too.
std::unique_ptr<BusClient> filled(int sources) {
    auto a = client(sources);
    a->SetInstanceName("Mix Bus");
    a->sendOn = true;
    a->latencyCompOn = true;
    for (int i = 0; i < sources; ++i) {
        // Source 0 gets "ZavJoxQel_4711_0", source 1 gets "", source 2 gets "ZavJoxQel_4711_2",
        // and so on.
        a->SetSource(i, i % 2 ? "" : "ZavJoxQel_4711_" + std::to_string(i));
    }
    std::string ids[6], names[6];
    bool all[6] = {true, true, true, true, true, true}, none[6] = {};
    for (int i = 0; i < sources; ++i) names[i] = i % 2 ? "" : "Kick " + std::to_string(i);
    a->RestoreSources(ids, none, names, all);
    return a;
}

// Compares only what the section carries: the instance name, both switches, and each source's id
// and name up to a's source count.
void expectSame(const BusClient& a, const BusClient& b) {
    EXPECT_EQ(b.GetInstanceName(), a.GetInstanceName());
    EXPECT_EQ(b.sendOn.load(), a.sendOn.load());
    EXPECT_EQ(b.latencyCompOn.load(), a.latencyCompOn.load());
    for (int i = 0; i < a.NumSources(); ++i) {
        EXPECT_EQ(b.GetSource(i), a.GetSource(i)) << i;
        EXPECT_EQ(b.GetSourceName(i), a.GetSourceName(i)) << i;
    }
}

class SectionTest : public ::testing::TestWithParam<int> {};

// ReadSection returns the offset where the section ends, so equality with chunk.Size() means the
// whole section was consumed and nothing past it.
TEST_P(SectionTest, RoundTripsEveryValue) {
    const int n = GetParam();
    auto a = filled(n), b = old(n);
    iplug::IByteChunk chunk;
    busstate::WriteSection(chunk, *a);
    EXPECT_EQ(busstate::ReadSection(chunk, 0, *b), chunk.Size());
    expectSame(*a, *b);
}

// Version 1 ends after the ids, version 2 adds the latency switch, version 3 the names between.
TEST_P(SectionTest, OlderVersionsKeepWhatTheyDoNotHold) {
    const int n = GetParam();
    // Each version is built by hand: marker, version, name, an int whose 1 becomes sendOn, the
    // ids, then the names from version 3 on and the latency int from version 2 on.
    for (int version = 1; version <= 3; ++version) {
        SCOPED_TRACE(version);
        iplug::IByteChunk chunk;
        putInt(chunk, int32_t(busstate::kSectionMarker));
        putInt(chunk, version);
        chunk.PutStr("New");
        putInt(chunk, 1);
        for (int i = 0; i < n; ++i) chunk.PutStr("id" + std::to_string(i));
        if (version >= 3)
            for (int i = 0; i < n; ++i) chunk.PutStr("name" + std::to_string(i));
        if (version >= 2) putInt(chunk, 1);
        // end is taken before the two trailing ints, which ReadSection must leave unread.
        const int end = chunk.Size();
        putInt(chunk, 1000);  // the editor size follows
        putInt(chunk, 700);
        auto b = old(n);
        EXPECT_EQ(busstate::ReadSection(chunk, 0, *b), end);
        EXPECT_EQ(b->GetInstanceName(), "New");
        EXPECT_TRUE(b->sendOn.load());
        // Version 1 holds no latency value, so old's false stays.
        EXPECT_EQ(b->latencyCompOn.load(), version >= 2);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(b->GetSource(i), "id" + std::to_string(i));
            EXPECT_EQ(b->GetSourceName(i), version >= 3 ? "name" + std::to_string(i) : "old-name");
        }
    }
}

// Cut anywhere, the section is refused whole (nothing taken) unless every field but the latency
// switch is there.
TEST_P(SectionTest, EveryTruncationIsTakenWholeOrNotAtAll) {
    const int n = GetParam();
    auto a = filled(n);
    iplug::IByteChunk full;
    busstate::WriteSection(full, *a);
    auto untouched = old(n);
    // Every prefix length from 0 up to the full size is tried, so no cut point is skipped.
    for (int len = 0; len <= full.Size(); ++len) {
        SCOPED_TRACE(len);
        iplug::IByteChunk cut;
        cut.PutBytes(full.GetData(), len);
        auto b = old(n);
        const int r = busstate::ReadSection(cut, 0, *b);
        EXPECT_LE(r, len);
        // The latency switch is the last 4 bytes. For a 100-byte section, cuts 0 to 7 return a
        // non-negative value and change nothing, cuts 8 to 95 are refused, cuts 96 to 99 return 96
        // with latency off, and 100 returns 100.
        const bool whole = len >= full.Size() - 4;
        EXPECT_EQ(r < 0, len >= 8 && !whole) << "a cut name, switch or source string refuses the section";
        if (whole) {
            EXPECT_EQ(r, len == full.Size() ? len : full.Size() - 4) << "a cut latency switch is not read";
            EXPECT_EQ(b->GetInstanceName(), "Mix Bus");
            EXPECT_TRUE(b->sendOn.load());
            for (int i = 0; i < n; ++i) EXPECT_EQ(b->GetSource(i), a->GetSource(i)) << i;
            EXPECT_EQ(b->latencyCompOn.load(), len == full.Size());
        } else {
            expectSame(*untouched, *b);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SectionTest, ::testing::Values(1, 6));

// Each case puts a version-3 section whose name field has the given length prefix and number of
// bytes. Lengths beyond the data must be refused with the client left as it was. A long text is
// read whole but stored cut to 63 characters, and text after an embedded NUL is dropped.
TEST(SectionStrings, HostileLengthsAreRefusedAndLongTextsCut) {
    struct Case {
        const char* what;
        int32_t length;
        int bytes;
        int expectEnd;
        const char* expectName;
    };
    const std::string longName(1000, 'L');
    const Case cases[] = {
        {"negative", -1, 16, -1, "Old"},
        {"largest int", 0x7FFFFFFF, 16, -1, "Old"},
        {"one past the data", 17, 16, -1, "Old"},
        {"long text", 1000, 1000, 12 + 1000, nullptr},
        {"embedded NUL", 8, 8, 12 + 8, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iplug::IByteChunk chunk;
        putInt(chunk, int32_t(busstate::kSectionMarker));
        putInt(chunk, 3);
        putInt(chunk, c.length);
        // Only the embedded-NUL case has length 8, so only it gets "ab", a NUL, then five more
        // bytes; the others get c.bytes copies of 'L'.
        std::string bytes = c.length == 8 ? std::string("ab\0cdefg", 8) : std::string(size_t(c.bytes), 'L');
        chunk.PutBytes(bytes.data(), int(bytes.size()));
        const bool readable = c.expectEnd >= 0;
        if (readable) {  // the rest of the section, so that it reads whole
            // These are the send switch, the one id and the one name, since the client built below
            // has one source.
            putInt(chunk, 1);
            chunk.PutStr("new-id");
            chunk.PutStr("new-name");
        }
        auto b = old(1);
        std::string read;
        // The name field starts at offset 8, after marker and version. For the long text it ends
        // at 8 + 4 + 1000 = 1012, and −1 means it was refused.
        EXPECT_EQ(busstate::ReadBoundedString(chunk, 8, read), c.expectEnd);
        EXPECT_EQ(busstate::ReadSection(chunk, 0, *b) < 0, !readable);
        // Refused cases keep "Old", the long text gives 63 'L's, and the embedded NUL gives "ab".
        EXPECT_EQ(b->GetInstanceName(), c.expectName ? std::string(c.expectName) : std::string(63, 'L'));
        EXPECT_EQ(b->GetSource(0), readable ? "new-id" : "old-id");
        EXPECT_EQ(b->sendOn.load(), readable);
    }
    // A string read never runs from a position outside the data.
    iplug::IByteChunk tiny;
    putInt(tiny, 0);
    std::string out = "keep";
    // The tiny chunk is 4 bytes. At positions 1 and 4 there is no room for a 4-byte length, and −1
    // and 0x7FFFFFFF lie outside, so each read returns −1 without touching out.
    for (int pos : {-1, 1, 4, 0x7FFFFFFF}) EXPECT_EQ(busstate::ReadBoundedString(tiny, pos, out), -1);
    EXPECT_EQ(out, "keep");
}

} // namespace
