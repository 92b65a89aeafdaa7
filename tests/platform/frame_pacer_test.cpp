// Frame pacing decisions with an injected clock and injected frame costs.
#include "platform/TvFramePacer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

using tvui::FramePacer;

constexpr double kFast = FramePacer::kFastInterval;
constexpr double kSlow = FramePacer::kSlowInterval;

// An editor loop on a simulated clock: waits until each turn is due, hands over the draw state
// of that moment and "draws" at the given cost (the clock moves on by it).
struct Loop {
    FramePacer pacer;
    double now = 100.0;
    std::vector<double> frameTimes;  // clock at each drawn frame

    void run(double seconds, const std::function<std::uint64_t(double)>& state,
             const std::function<double(size_t)>& cost = [](size_t) { return 0.002; }) {
        const double end = now + seconds;
        while (now < end) {
            const double wait = pacer.untilNextTurn(now);
            EXPECT_LE(wait, FramePacer::kIdleInterval + 1e-12) << "the loop never waits past one idle interval";
            now += wait;
            if (pacer.turn(now, state(now))) {
                const double c = cost(frameTimes.size());
                frameTimes.push_back(now);
                pacer.frameDrawn(c);
                now += c;
            }
            now += 1e-6;  // the loop's own time per turn
        }
    }
    size_t framesIn(double from, double to) const {
        size_t n = 0;
        for (double t : frameTimes) n += t >= from && t < to;
        return n;
    }
};

std::uint64_t constant(double) { return 42; }

TEST(FramePacer, DrawsOnlyWhenTheDrawStateChangedOrTheWindowNeedsIt) {
    Loop loop;
    loop.run(10.0, constant);
    EXPECT_EQ(loop.frameTimes.size(), 1u) << "an idle editor draws its first frame only";

    struct Step {
        const char* what;
        std::function<void(FramePacer&)> poke;
        size_t frames;
    };
    const Step steps[] = {
        {"exposed", [](FramePacer& p) { p.invalidate(); }, 1},
        {"resized", [](FramePacer& p) { p.resized(); }, 1},
        {"exposed twice before a turn", [](FramePacer& p) { p.invalidate(); p.invalidate(); }, 1},
        {"nothing", [](FramePacer&) {}, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const size_t before = loop.frameTimes.size();
        s.poke(loop.pacer);
        loop.run(1.0, constant);
        EXPECT_EQ(loop.frameTimes.size() - before, s.frames);
    }

    // One frame per change of the signal; a signal that changes every turn draws at 60 Hz.
    const size_t before = loop.frameTimes.size();
    const double t0 = loop.now;
    loop.run(1.0, [&](double t) { return t < t0 + 0.5 ? 1u : 2u; });
    EXPECT_EQ(loop.frameTimes.size() - before, 2u);
    std::uint64_t counter = 0;
    const double t1 = loop.now;
    loop.run(1.0, [&](double) { return ++counter; });
    EXPECT_NEAR(double(loop.framesIn(t1, t1 + 1.0)), 60.0, 3.0);  // the first change is seen by an idle turn
}

TEST(FramePacer, AnimationDrawsEveryTurnUntilItStops) {
    Loop loop;
    loop.run(0.1, constant);
    loop.pacer.setAnimating(true);
    const double t0 = loop.now;
    loop.run(0.5, constant);
    EXPECT_NEAR(double(loop.framesIn(t0, t0 + 0.5)), 30.0, 1.0);
    loop.pacer.setAnimating(false);
    const size_t before = loop.frameTimes.size();
    loop.run(1.0, constant);
    EXPECT_EQ(loop.frameTimes.size(), before);
}

TEST(FramePacer, ExpensiveFramesPaceAt30HzUntilFramesAreCheapAgain) {
    struct Case {
        const char* what;
        double cost;  // seconds per frame
        bool slow;
    };
    const Case cases[] = {
        {"cheap", 0.004, false},
        {"exactly half the interval", 0.5 * kFast, false},
        {"just over half", 0.5 * kFast + 0.0002, true},
        {"over a whole interval", 0.025, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loop loop;
        std::uint64_t counter = 0;
        loop.run(2.0, [&](double) { return ++counter; }, [&](size_t) { return c.cost; });
        EXPECT_EQ(loop.pacer.slow(), c.slow);
        const double rate = double(loop.framesIn(loop.now - 1.0, loop.now));
        EXPECT_NEAR(rate, c.slow ? 30.0 : 60.0, 1.5);
    }

    // Recovery needs a run of cheap frames; one expensive frame among them starts the count again.
    FramePacer p;
    p.turn(0.0, 1);
    p.frameDrawn(0.012);
    ASSERT_TRUE(p.slow());
    EXPECT_DOUBLE_EQ(p.interval(), kSlow);
    for (int i = 0; i < FramePacer::kCheapFramesToRecover - 1; ++i) p.frameDrawn(0.003);
    p.frameDrawn(0.011);
    for (int i = 0; i < FramePacer::kCheapFramesToRecover - 1; ++i) p.frameDrawn(0.003);
    EXPECT_TRUE(p.slow());
    p.frameDrawn(0.003);
    EXPECT_FALSE(p.slow());
    EXPECT_DOUBLE_EQ(p.interval(), kFast);

    // A new size or scale is judged afresh.
    p.frameDrawn(0.02);
    ASSERT_TRUE(p.slow());
    p.resized();
    EXPECT_FALSE(p.slow());
}

TEST(FramePacer, AnIdleEditorTurnsAt20HzAndInputOrAChangeBringsBack60Hz) {
    Loop loop;
    loop.run(1.0, constant);
    EXPECT_TRUE(loop.pacer.idle());
    // Turns of the idle editor: count them over a second.
    int turns = 0;
    FramePacer& p = loop.pacer;
    double t = loop.now;
    for (const double end = t + 1.0; t < end; ++turns) {
        t += p.untilNextTurn(t);
        EXPECT_FALSE(p.turn(t, 42));
        t += 1e-6;
    }
    EXPECT_NEAR(double(turns), 20.0, 1.0);

    // Input at any moment: the next turn is due at once (the last turn was long enough ago).
    const double input = t + 0.02;
    p.inputArrived(input);
    EXPECT_FALSE(p.idle());
    EXPECT_EQ(p.untilNextTurn(input), 0.0);
    EXPECT_TRUE(p.turn(input, 43)) << "the input changed the draw state";
    // Right after a turn, input waits for the frame interval, never longer.
    p.inputArrived(input + 0.002);
    EXPECT_NEAR(p.untilNextTurn(input + 0.002), kFast - 0.002, 1e-9);

    // A change seen by an idle turn draws and brings back 60 Hz turns.
    loop.now = input + 0.002;
    loop.run(1.0, constant);
    ASSERT_TRUE(p.idle());
    const double t0 = loop.now;
    std::uint64_t counter = 0;
    loop.run(0.5, [&](double) { return ++counter; });
    EXPECT_NEAR(double(loop.framesIn(t0, t0 + 0.5)), 30.0, 2.0);
}

TEST(FramePacer, TurnsKeepAGridAndNeverCatchUpInABurst) {
    FramePacer p;
    EXPECT_EQ(p.untilNextTurn(5.0), 0.0) << "the first turn is due at once";
    p.turn(5.0, 1);
    EXPECT_NEAR(p.untilNextTurn(5.004), kFast - 0.004, 1e-9);
    // A turn made a little late keeps the grid.
    p.turn(5.0 + kFast + 0.003, 1);
    EXPECT_NEAR(p.untilNextTurn(5.0 + kFast + 0.003), kFast - 0.003, 1e-9);
    // After a stall of many intervals the next turn is one interval later, not a burst of due turns.
    p.turn(9.0, 1);
    EXPECT_NEAR(p.untilNextTurn(9.0), kFast, 1e-9);
    p.turn(9.0 + kFast, 1);
    EXPECT_GT(p.untilNextTurn(9.0 + kFast), 0.0);
}

}  // namespace
