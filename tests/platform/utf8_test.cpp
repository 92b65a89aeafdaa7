/*
 * Checks that repairUtf8 replaces ill-formed UTF-8 with U+FFFD and passes well-formed text
 * through, and that isValidUtf8 gives the expected verdict. One table of cases drives both
 * functions, and each repaired output must validate. The cases show that overlong, surrogate and
 * out-of-range sequences get one replacement per byte, while a truncated sequence gets a single
 * one. An embedded NUL is dropped from the output even though the input counts as valid.
 */
#include "platform/TvUtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::string input;
    std::string repaired;
    bool valid;
};

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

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
    // The same output string is reused for every case, so repairUtf8 must replace its contents
    // rather than append to them.
    std::string out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvui::repairUtf8(c.input.data(), c.input.size(), out);
        EXPECT_EQ(out, c.repaired);
        EXPECT_TRUE(tvui::isValidUtf8(out.data(), out.size()));
        EXPECT_EQ(tvui::isValidUtf8(c.input.data(), c.input.size()), c.valid);
    }
}

}  // namespace
