/*
 * Checks the tvui UTF-8 helpers against tables of byte strings. Repair must replace ill-formed
 * bytes with U+FFFD, drop NUL bytes, and always produce text that validates. Counting, character
 * offsets and byte-limited cuts must treat each stray or invalid byte, and each truncated
 * sequence, as one character, and must never cut inside a character. SCOPED_TRACE names the
 * failing row.
 */
#include "framework/TvUtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::string input;
    std::string repaired;
    bool valid;
};

// The three-byte UTF-8 form of the replacement character.
const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// Overlong, surrogate and out-of-range sequences get one replacement per byte: C0 AF gives two and
// F4 90 80 80 gives four. A sequence truncated at the end or before ASCII gives one replacement in
// total. An embedded NUL is dropped, and the input still counts as valid.
TEST(Utf8, RepairReplacesEachIllFormedSequenceAndKeepsValidText) {
    const Case cases[] = {
        {"ascii", "abc", "abc", true},
        {"valid multibyte", "\xC3\xA9\xE2\x86\x90\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x86\x90\xF0\x9F\x8E\xB5", true},
        {"stray continuation", "a\x80z", "a" + kR + "z", false},
        {"invalid lead bytes", "\xFF\xFE", kR + kR, false},
        {"overlong slash", "\xC0\xAF", kR + kR, false},
        {"overlong three-byte", "\xE0\x80\xAF", kR + kR + kR, false},
        {"surrogate", "\xED\xA0\x80", kR + kR + kR, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kR + kR + kR + kR, false},
        {"truncated at end", "ab\xE2\x86", "ab" + kR, false},
        {"truncated before ascii", "\xF0\x9F\x8Ex", kR + "x", false},
        {"embedded NUL dropped", std::string("a\0b", 3), "ab", true},
    };
    std::string out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvui::repairUtf8(c.input.data(), c.input.size(), out);
        EXPECT_EQ(out, c.repaired);
        EXPECT_TRUE(tvui::isValidUtf8(out.data(), out.size()));
        EXPECT_EQ(tvui::isValidUtf8(c.input.data(), c.input.size()), c.valid);
    }
}

struct MeasureCase {
    const char* name;
    std::string input;
    std::vector<size_t> starts;                    // byte offset of each character
    std::vector<std::pair<size_t, size_t>> cuts;  // {max bytes, cut length}
};

// Each cut pair gives a byte limit and the expected length. In "a", é, "b", the é occupies bytes
// 1-2. A limit of 2 therefore stops after "a" (length 1), and a limit of 3 includes the é (length
// 3). utf8Truncate must give the same prefix as utf8CutLength.
TEST(Utf8, CharacterCountOffsetsAndCutsNeverSplitACharacter) {
    const MeasureCase cases[] = {
        {"empty", "", {}, {{0, 0}, {5, 0}}},
        {"ascii", "abc", {0, 1, 2}, {{0, 0}, {2, 2}, {3, 3}, {99, 3}}},
        {"two-byte", "a\xC3\xA9" "b", {0, 1, 3}, {{1, 1}, {2, 1}, {3, 3}, {4, 4}}},
        {"three- and four-byte", "\xE2\x86\x90\xF0\x9F\x8E\xB5!", {0, 3, 7},
         {{2, 0}, {3, 3}, {6, 3}, {7, 7}, {8, 8}}},
        {"stray continuation is one character", "a\x80z", {0, 1, 2}, {{1, 1}, {2, 2}}},
        {"invalid lead bytes one each", "\xFF\xFEx", {0, 1, 2}, {{1, 1}, {2, 2}}},
        {"truncated sequence at the end is one character", "ab\xE2\x86", {0, 1, 2}, {{3, 2}, {4, 4}}},
        {"truncated sequence before ascii", "\xF0\x9F\x8Ex", {0, 3}, {{2, 0}, {3, 3}, {4, 4}}},
        {"surrogate bytes", "\xED\xA0\x80", {0, 1, 2}, {{1, 1}, {3, 3}}},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char* t = c.input.data();
        const size_t n = c.input.size();
        EXPECT_EQ(tvui::utf8CharCount(t, n), c.starts.size());
        for (size_t i = 0; i < c.starts.size(); ++i) EXPECT_EQ(tvui::utf8CharOffset(t, n, i), c.starts[i]) << "char " << i;
        // Asking for the character just past the last one gives the byte length, and so does any
        // larger index.
        EXPECT_EQ(tvui::utf8CharOffset(t, n, c.starts.size()), n) << "one past the last character";
        EXPECT_EQ(tvui::utf8CharOffset(t, n, c.starts.size() + 7), n);
        for (const auto& [maxBytes, length] : c.cuts) {
            EXPECT_EQ(tvui::utf8CutLength(t, n, maxBytes), length) << "at most " << maxBytes;
            std::string cut = c.input;
            tvui::utf8Truncate(cut, maxBytes);
            EXPECT_EQ(cut, c.input.substr(0, length));
        }
    }
    // A null pointer with a nonzero length counts as empty text.
    EXPECT_EQ(tvui::utf8CharCount(nullptr, 4), 0u);
    EXPECT_EQ(tvui::utf8CutLength(nullptr, 4, 4), 0u);
}

}  // namespace
