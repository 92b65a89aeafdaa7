// IParam mapping, texts and locale independence; IByteChunk bounds; Timer stop semantics.
#include "framework/IByteChunk.h"
#include "framework/IParam.h"
#include "framework/Timer.h"
#include "tests/framework/TestGainPlugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>

using iplug::IByteChunk;
using iplug::IParam;

namespace {

// Builds the plug-in directly, without the factory or a host, so every parameter starts at its
// declared default.
struct Params : ::testing::Test {
    tvtest::TestGainPlugin plug{iplug::InstanceInfo{}};
    IParam& p(int i) { return *plug.GetParam(i); }
};

// Round-trips from the plain value, not from n, because stepped parameters map many normalized
// values to one plain value. For example, Steps maps both 0.25 and 0.3 to 2, and only 2 must come
// back unchanged.
TEST_F(Params, NormalizedRoundTripsForEveryKind) {
    for (int i = 0; i < plug.NParams(); ++i) {
        for (double n : {0.0, 0.1, 0.25, 0.5, 0.77, 1.0}) {
            const double v = p(i).FromNormalized(n);
            EXPECT_DOUBLE_EQ(p(i).FromNormalized(p(i).ToNormalized(v)), v) << p(i).GetName() << " n=" << n;
            EXPECT_GE(v, p(i).GetMin());
            EXPECT_LE(v, p(i).GetMax());
        }
        EXPECT_GE(p(i).GetDefault(true), 0.0);
        EXPECT_LE(p(i).GetDefault(true), 1.0);
    }
}

// Worked values: Gain is linear over -24..24, so 0 dB is (0+24)/48 = 0.5. Time is exponential over
// 0.1..100, a ratio of 1000, so 10 ms is log(10/0.1)/log(1000) = log(100)/log(1000). Steps covers
// 1..6, so 3 is (3-1)/5 = 0.4. Mode has three entries, so 1 is 0.5.
TEST_F(Params, ShapesAndDiscreteNormalization) {
    struct Case { int param; double plain; double normalized; };
    const Case cases[] = {
        {tvtest::kGain, 0.0, 0.5},
        {tvtest::kGain, 24.0, 1.0},
        {tvtest::kTime, 10.0, std::log(100.0) / std::log(1000.0)},
        {tvtest::kTime, 0.1, 0.0},
        {tvtest::kMode, 1.0, 0.5},
        {tvtest::kMode, 2.0, 1.0},
        {tvtest::kInvert, 1.0, 1.0},
        {tvtest::kSteps, 3.0, 0.4},
    };
    for (const Case& c : cases) EXPECT_NEAR(p(c.param).ToNormalized(c.plain), c.normalized, 1e-12) << c.param;
    // v = min * (max/min)^n, then step-rounded
    EXPECT_DOUBLE_EQ(p(tvtest::kTime).FromNormalized(0.5), 3.2);
    // The host step count is the number of values minus one: 1 for the bool, 2 for the three-entry
    // enum, 5 for 1..6. Gain reports 0, so it is continuous to the host despite its 0.1 step.
    EXPECT_EQ(p(tvtest::kInvert).GetHostStepCount(), 1);
    EXPECT_EQ(p(tvtest::kMode).GetHostStepCount(), 2);
    EXPECT_EQ(p(tvtest::kSteps).GetHostStepCount(), 5);
    EXPECT_EQ(p(tvtest::kGain).GetHostStepCount(), 0);
}

// Set rounds to the step and then clamps. For example, 1.26 becomes 1.3, 2.5 steps becomes 3, and
// 0.04 ms is clamped up to 0.1. NaN and infinities are refused by both Set and SetNormalized.
TEST_F(Params, SetRoundsToStepClampsAndRefusesNonFinite) {
    struct Case { int param; double in; double out; };
    const Case cases[] = {
        {tvtest::kGain, 1.26, 1.3}, {tvtest::kGain, 100.0, 24.0}, {tvtest::kGain, -30.0, -24.0},
        {tvtest::kSteps, 2.5, 3.0}, {tvtest::kSteps, 0.0, 1.0},   {tvtest::kMode, 7.0, 2.0},
        {tvtest::kTime, 0.04, 0.1}, {tvtest::kInvert, 0.7, 1.0},
    };
    for (const Case& c : cases) {
        p(c.param).Set(c.in);
        EXPECT_NEAR(p(c.param).Value(), c.out, 1e-12) << c.param << " " << c.in;
    }
    // A known value, so that a refused non-finite input shows up as leaving 3.0 in place.
    p(tvtest::kGain).Set(3.0);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        p(tvtest::kGain).Set(bad);
        p(tvtest::kGain).SetNormalized(bad);
        EXPECT_EQ(p(tvtest::kGain).Value(), 3.0);
    }
    // NaN maps to the bottom of the range: normalized 0 and plain -24.
    EXPECT_EQ(p(tvtest::kGain).ToNormalized(std::nan("")), 0.0);
    EXPECT_EQ(p(tvtest::kGain).FromNormalized(std::nan("")), -24.0);
}

TEST_F(Params, DisplayTextsAndParsing) {
    std::string s;
    // -0.04 rounds to one decimal without a sign, so it shows "0.0" rather than "-0.0".
    p(tvtest::kGain).GetDisplay(-0.04, false, s);
    EXPECT_EQ(s, "0.0");
    // Normalized 0.75 gives -24 + 0.75 * 48 = 12 dB; the last argument appends the unit label.
    p(tvtest::kGain).GetDisplay(0.75, true, s, true);
    EXPECT_EQ(s, "12.0 dB");
    p(tvtest::kMode).GetDisplay(0.5, true, s);
    EXPECT_EQ(s, "Key");
    p(tvtest::kInvert).GetDisplay(1.0, false, s);
    EXPECT_EQ(s, "on");
    p(tvtest::kSteps).GetDisplay(4.0, false, s, true);
    EXPECT_EQ(s, "4 st");

    // Parsing accepts surrounding spaces and the parameter's own unit, rounds to the step (-3.26
    // becomes -3.3) and clamps (+99 becomes 24). Enum labels match regardless of case, and an
    // index written as digits also works. A decimal comma, NaN, empty text and a foreign unit
    // fail. On failure v must keep the sentinel -777.
    struct Case { int param; const char* text; bool ok; double value; };
    const Case cases[] = {
        {tvtest::kGain, "1.5", true, 1.5},   {tvtest::kGain, " -3.26 dB ", true, -3.3}, {tvtest::kGain, "+99", true, 24.0},
        {tvtest::kGain, "1,5", false, 0.0},  {tvtest::kGain, "abc", false, 0.0},       {tvtest::kGain, "", false, 0.0},
        {tvtest::kGain, "nan", false, 0.0},  {tvtest::kMode, "key", true, 1.0},         {tvtest::kMode, "2", true, 2.0},
        {tvtest::kInvert, "ON", true, 1.0},  {tvtest::kGain, "2 ms", false, 0.0},
    };
    for (const Case& c : cases) {
        double v = -777.0;
        EXPECT_EQ(p(c.param).StringToValue(c.text, v), c.ok) << c.text;
        EXPECT_NEAR(v, c.ok ? c.value : -777.0, 1e-12) << c.text;
    }
}

// Switches the process to a locale with a decimal comma (built into a private folder if the
// system has none); false when that is impossible here.
bool useCommaLocale() {
    // Tries an installed comma locale first; otherwise compiles one with localedef into a fresh
    // temporary folder.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
    char dir[] = "/tmp/tvlocXXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    // LOCPATH must be set before the second setlocale so the C library searches the folder that
    // was just built.
    setenv("LOCPATH", dir, 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// Under a decimal-comma locale, text from getParamStringByValue must parse back through
// getParamValueByString to the same plain value. Values are compared through FromNormalized
// because stepped parameters accept several normalized values. The plug-in's own display text
// keeps a decimal point.
TEST(ParamLocale, HostTextRoundTripUnderDecimalComma) {
    if (!useCommaLocale()) GTEST_SKIP() << "no locale with a decimal comma available";
    char probe[16];
    // Confirms the C library itself now formats with a comma, so the round trip really runs under
    // that locale.
    std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");
    tvtest::TestGainPlugin plug{iplug::InstanceInfo{}};
    Steinberg::Vst::IEditController* ec = &plug;
    for (int i = 0; i < plug.NParams(); ++i) {
        for (double n : {0.0, 0.3, 0.5, 1.0}) {
            Steinberg::Vst::String128 text = {};
            ASSERT_EQ(ec->getParamStringByValue(Steinberg::Vst::ParamID(i), n, text), Steinberg::kResultOk);
            Steinberg::Vst::ParamValue back = -1.0;
            ASSERT_EQ(ec->getParamValueByString(Steinberg::Vst::ParamID(i), text, back), Steinberg::kResultOk);
            const IParam& prm = *plug.GetParam(i);
            EXPECT_DOUBLE_EQ(prm.FromNormalized(back), prm.FromNormalized(n)) << prm.GetName() << " " << n;
        }
    }
    std::string s;
    plug.GetParam(tvtest::kGain)->GetDisplay(1.5, false, s);
    EXPECT_EQ(s, "1.5");
    // Puts the process back on the C locale for the tests that follow.
    std::setlocale(LC_ALL, "C");
}

// Put and PutStr return the new size, and Get and GetStr return the position after the read. A
// string is a 4-byte length plus its bytes, so "abc" runs from 4 to 4+4+3 = 11. The double then
// ends at 19.
TEST(ByteChunk, LittleEndianPutsAndGets) {
    IByteChunk c;
    const int32_t word = 0x01020304;
    const double d = -2.5;
    EXPECT_EQ(c.Put(&word), 4);
    EXPECT_EQ(c.PutStr("abc"), 11);
    EXPECT_EQ(c.Put(&d), 19);
    EXPECT_EQ(c.GetData()[0], 0x04);
    EXPECT_EQ(c.GetData()[3], 0x01);
    EXPECT_EQ(c.GetData()[4], 3);  // string length, low byte first
    int32_t w = 0;
    std::string s;
    double back = 0.0;
    EXPECT_EQ(c.Get(&w, 0), 4);
    EXPECT_EQ(c.GetStr(s, 4), 11);
    EXPECT_EQ(c.Get(&back, 11), 19);
    EXPECT_EQ(w, word);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(back, d);
    // HasTagAt compares the 32-bit word at a position; offset 16 lies inside the double, so it
    // does not match.
    EXPECT_TRUE(c.HasTagAt(0, 0x01020304u));
    EXPECT_FALSE(c.HasTagAt(16, 0x01020304u));
}

// Each chunk holds a 4-byte length followed by payload bytes. A valid read returns 4 + 3 = 7, and
// an empty string returns 4. Every bad position or length, including those near the int32 maximum
// where pos + len would overflow, returns -1 and leaves the target string as "keep".
TEST(ByteChunk, ReadsOutsideTheDataFailWithoutTouchingTheTarget) {
    auto withLength = [](int32_t len, int payload) {
        IByteChunk c;
        c.Put(&len);
        for (int i = 0; i < payload; ++i) {
            const uint8_t b = 'x';
            c.Put(&b);
        }
        return c;
    };
    struct Case { const char* what; IByteChunk chunk; int pos; int expect; };
    const Case cases[] = {
        {"valid", withLength(3, 3), 0, 7},
        {"empty string", withLength(0, 0), 0, 4},
        {"negative position", withLength(3, 3), -1, -1},
        {"position past end", withLength(3, 3), 8, -1},
        {"huge position", withLength(3, 3), 0x7FFFFFFF, -1},
        {"negative length", withLength(-1, 3), 0, -1},
        {"length past end", withLength(4, 3), 0, -1},
        {"huge length", withLength(0x7FFFFFFF, 3), 0, -1},
        {"short length field", IByteChunk{}, 0, -1},
    };
    for (const Case& c : cases) {
        std::string s = "keep";
        EXPECT_EQ(c.chunk.GetStr(s, c.pos), c.expect) << c.what;
        if (c.expect < 0) {
            EXPECT_EQ(s, "keep") << c.what;
        }
    }
    IByteChunk c = withLength(3, 3);
    int64_t big = 7;
    // Worked value: the chunk holds 7 bytes, and an int64 needs 8.
    EXPECT_EQ(c.Get(&big, 0), -1);  // 8 bytes from 0 do not fit in 7
    EXPECT_EQ(big, 7);
    int32_t v = 9;
    // Position 4 leaves 3 bytes, which is short of the 4 an int32 needs; 0x7FFFFFFE + 4 would
    // overflow int32.
    EXPECT_EQ(c.Get(&v, 4), -1);
    EXPECT_EQ(c.Get(&v, 0x7FFFFFFE), -1);
    EXPECT_EQ(v, 9);
    // A null source or negative length is refused, and Size stays at 7.
    EXPECT_EQ(c.PutBytes(nullptr, 4), -1);
    EXPECT_EQ(c.PutBytes("x", -1), -1);
    EXPECT_EQ(c.Size(), 7);
}

// Each callback sleeps 20 ms, which makes the window for stopping mid-callback wide. Waiting for
// two calls and then for inCallback guarantees that Stop arrives while a callback runs.
TEST(Timer, RunsOnItsOwnThreadAndStopWaitsForTheCallback) {
    std::atomic<int> calls{0};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> otherThread{false};
    const auto testThread = std::this_thread::get_id();
    iplug::Timer* t = iplug::Timer::Create(
        [&](iplug::Timer&) {
            inCallback = true;
            otherThread = std::this_thread::get_id() != testThread;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++calls;
            inCallback = false;
        },
        1);
    ASSERT_NE(t, nullptr);
    while (calls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!inCallback.load()) std::this_thread::yield();
    // Stop returns only after the running callback has finished, so inCallback is already false on
    // the next line.
    t->Stop();  // a callback was running: Stop waits for it
    EXPECT_FALSE(inCallback.load());
    const int after = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // No further callback runs in the 40 ms after Stop.
    EXPECT_EQ(calls.load(), after);
    EXPECT_TRUE(otherThread.load());
    // Deleting the timer stops it a second time.
    delete t;  // a second stop is harmless
}

} // namespace
