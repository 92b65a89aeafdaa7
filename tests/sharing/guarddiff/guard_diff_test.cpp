// The differential test of the bus fault guard: host scripts (HostScript.h) run in child processes
// without the sharing editions and with both loaded must end alike and leave the same traces, and
// no handler of the host's may see a fault of the bus. The harness's own parts are checked first:
// the host model against what the kernel does, and drawing, comparing and shrinking.
#include "tests/sharing/guarddiff/HostScript.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace guarddiff;

// Children at a time: one per processor the test may run on, and at least four, so that a run
// pinned to one processor also has children wait for the processor (and ends in minutes).
int jobs() { return std::max(4, usableProcessors()); }

// ---------------------------------------------------------------------------------------------
// The host model without the editions, against what the kernel does

constexpr int kExit0 = 0;

// What a script's bare run must end with. endStep is compared only when endSignal is a signal, and
// trace is the exact text that traceText gives, so the order of lines across threads counts here.
struct BareCase {
    const char* name;
    Script script;
    int endSignal;  // the signal that ends the run, or kExit0
    int endStep;    // where a signal ends it
    const char* trace;  // a line each
};

#if !defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs every handler with all signals blocked and delivers sent signals later:
// masks at entry and the steps of sent signals are its own there.

// A run's trace as text, a line each: "<thread>: <line>", in the order the lines came.
std::string traceText(const RunResult& r) {
    std::string out;
    for (const TraceLine& l : r.lines) out += std::string(roleName(l.role)) + ": " + printLine(l) + "\n";
    return out;
}

// Each case's Script has seed 0, the default setup and its steps, which the trace numbers from 0.
// In "a handler that recovers", Install is step 0 and the Fault is step 1, hence "step 1 slot 0".
// {Bus} is the mask at handler entry, so a mask without Bus shows SA_NODEFER at work. A run that a
// signal ends gives that step, for example step 0 for a fault with no handler.
const std::vector<BareCase>& bareCases() {
    static const std::vector<BareCase> cases = {
        {"with no handler a fault ends the process", {0, {}, {Fault(Main)}}, SIGBUS, 0, ""},
        {"a handler that recovers sees the fault with SIGBUS blocked",
         {0, {}, {Install(0, Recover), Fault(Main)}}, kExit0, 0,
         "main: step 1 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"the plain form sees no siginfo",
         {0, {}, {Install(1, Recover, NoFlags), Fault(Main)}}, kExit0, 0,
         "main: step 1 slot 1 plain depth 1 {Bus} fault\n"},
        {"sa_mask adds to the mask at entry and SA_NODEFER leaves SIGBUS out",
         {0, {}, {Install(0, Recover, Info | NoDefer, Usr1), Fault(Main), Install(0, Recover, Info, Usr1 | Usr2),
                  Fault(Main)}}, kExit0, 0,
         "main: step 1 slot 0 info depth 1 {Usr1} fault si_code>0\n"
         "main: step 3 slot 0 info depth 1 {Bus | Usr1 | Usr2} fault si_code>0\n"},
        {"a one-shot handler that returns lets the fault end the process",
         {0, {}, {Install(0, Nothing, Info | ResetHand), Fault(Main)}}, SIGBUS, 1,
         "main: step 1 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"a jump out that keeps the mask leaves SIGBUS blocked: the next fault ends the process",
         {0, {}, {Install(0, JumpOut), Fault(Main, KeepMask), Fault(Main)}}, SIGBUS, 2,
         "main: step 1 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"a jump out that saves the mask recovers fault after fault",
         {0, {}, {Install(0, JumpOut), Fault(Main, SaveMask), Fault(Main, SaveMask), Fault(Main)}}, kExit0, 0,
         "main: step 1 slot 0 info depth 1 {Bus} fault si_code>0\n"
         "main: step 2 slot 0 info depth 1 {Bus} fault si_code>0\n"
         "main: step 3 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"chaining as is calls the replaced handler under the same mask",
         {0, {}, {Install(0, Recover, Info, Usr2), Install(1, ChainAsIs, Info, Usr1), Fault(Main)}}, kExit0, 0,
         "main: step 2 slot 1 info depth 1 {Bus | Usr1} fault si_code>0\n"
         "main: step 2 slot 0 info depth 2 {Bus | Usr1} fault si_code>0\n"},
        {"chaining as a JVM does sets the replaced action's mask",
         {0, {}, {Install(0, Recover, Info, Usr2), Install(1, ChainJvm, Info, Usr1), Fault(Main)}}, kExit0, 0,
         "main: step 2 slot 1 info depth 1 {Bus | Usr1} fault si_code>0\n"
         "main: step 2 slot 0 info depth 2 {Bus | Usr2} fault si_code>0\n"},
        {"a JVM chain uses a one-shot action up: the next fault goes to the default",
         {0, {}, {Install(0, Recover, Info | ResetHand), Install(1, ChainJvm), Fault(Main), Fault(Main)}}, SIGBUS, 3,
         "main: step 2 slot 1 info depth 1 {Bus} fault si_code>0\n"
         "main: step 2 slot 0 info depth 2 {Bus} fault si_code>0\n"
         "main: step 3 slot 1 info depth 1 {Bus} fault si_code>0\n"},
        {"chaining to the default sends a sent signal again, which ends the process",
         {0, {}, {Install(0, ChainAsIs), Kill()}}, SIGBUS, 1,
         "main: step 1 slot 0 info depth 1 {Bus} sent\n"},
        {"restoring and sending again reaches the restored handler",
         {0, {}, {Install(0, Recover), Install(1, RestoreReraise), Kill(), Fault(Main)}}, kExit0, 0,
         "main: step 2 slot 1 info depth 1 {Bus} sent\n"
         "main: step 2 slot 0 info depth 1 {Bus} sent\n"
         "main: step 3 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"restoring and returning lets the fault repeat into the restored handler",
         {0, {}, {Install(0, Recover), Install(1, RestoreReturn), Fault(Main)}}, kExit0, 0,
         "main: step 2 slot 1 info depth 1 {Bus} fault si_code>0\n"
         "main: step 2 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"a one-shot handler that puts itself back sees every fault",
         {0, {}, {Install(0, Rearm, Info | ResetHand), Fault(Main), Fault(Main)}}, kExit0, 0,
         "main: step 1 slot 0 info depth 1 {Bus} fault si_code>0\n"
         "main: step 2 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"Restore puts back what an install replaced",
         {0, {}, {Install(0, Recover), Install(1, Nothing), Restore(1), Fault(Main)}}, kExit0, 0,
         "main: step 3 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"a handler that puts itself back in front keeps what it replaced",
         {0, {}, {Install(0, Recover, Info, NoSignals, Reput), Install(1, ChainAsIs), ReputCheck(), Fault(Main),
                  Restore(0), Fault(Main)}}, kExit0, 0,
         "main: step 3 slot 0 info depth 1 {Bus} fault si_code>0\n"
         "main: step 5 slot 1 info depth 1 {Bus} fault si_code>0\n"
         "main: step 5 slot 0 info depth 2 {Bus} fault si_code>0\n"},
        {"an ignored SIGBUS lets a sent one go and a fault still ends the process",
         {0, {}, {Ignore(), Kill(), Tgkill(Main), Fault(Main)}}, SIGBUS, 3, ""},
        {"a Kill while main blocks SIGBUS goes to the processing thread, a Tgkill waits until main lets it through",
         {0, {}, {Install(0, Recover), Mask(Main, Bus), Kill(), Tgkill(Main), Mask(Main, Usr2)}}, kExit0, 0,
         "processing: step 2 slot 0 info depth 1 {Bus} sent\n"
         "main: step 4 slot 0 info depth 1 {Bus | Usr2} sent\n"},
        {"a Kill that every host thread blocks waits until main lets it through",
         {0, {ZavJoxQelFirst, Local, Bus}, {Install(0, Recover), Mask(Main, Bus), Kill(), Mask(Main, Usr2)}}, kExit0, 0,
         "main: step 3 slot 0 info depth 1 {Bus | Usr2} sent\n"},
        {"the alternate stack serves SA_ONSTACK handlers only",
         {0, {}, {AltStack(Main, On), Install(0, Recover), Fault(Main), Install(0, Recover, Info | OnStack), Fault(Main),
                  AltStack(Main, Off), Fault(Main)}}, kExit0, 0,
         "main: step 2 slot 0 info depth 1 {Bus} fault si_code>0\n"
         "main: step 4 slot 0 info depth 1 {Bus} altstack fault si_code>0\n"
         "main: step 6 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"a worker faults under its own mask and takes a signal sent while it idled at its next command",
         {0, {}, {ThreadStart(2), Install(0, Recover), Mask(2, Usr1), Fault(2), Tgkill(2), Fault(2)}}, kExit0, 0,
         "worker 2: step 3 slot 0 info depth 1 {Bus | Usr1} fault si_code>0\n"
         "worker 2: step 5 slot 0 info depth 1 {Bus | Usr1} sent\n"
         "worker 2: step 5 slot 0 info depth 1 {Bus | Usr1} fault si_code>0\n"},
        {"a signal pending on a worker ends with it",
         {0, {}, {ThreadStart(3), Install(0, Recover), Tgkill(3), ThreadEnd(3), ThreadStart(3), Fault(3)}}, kExit0, 0,
         "worker 3: step 5 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"the workers fault one after the other",
         {0, {}, {ThreadStart(4), ThreadStart(2), Install(0, Recover), FaultMany(), Fault(3)}}, kExit0, 0,
         "worker 2: step 3 slot 0 info depth 1 {Bus} fault si_code>0\n"
         "worker 4: step 3 slot 0 info depth 1 {Bus} fault si_code>0\n"},
        {"a signal sent to the processing thread is handled there under its mask",
         {0, {ZavJoxQelFirst, Local, Usr1}, {Install(0, Recover), Tgkill(Processing)}}, kExit0, 0,
         "processing: step 1 slot 0 info depth 1 {Bus | Usr1} sent\n"},
        {"a processing thread that blocks SIGBUS keeps a sent one pending",
         {0, {ZavJoxQelFirst, Local, Bus}, {Install(0, Recover), Tgkill(Processing)}}, kExit0, 0, ""},
    };
    return cases;
}

// All cases run in one batch and outcomes come back in script order, so index i pairs with
// bareCases()[i]. Only the bare run is checked: this ties the host model to what the kernel does
// before any comparison relies on it.
TEST(GuardDiffHarness, TheBareHostSeesSigbusAsTheKernelDeliversIt) {
    std::vector<Script> scripts;
    for (const BareCase& c : bareCases()) scripts.push_back(c.script);
    const std::vector<Outcome> outcomes = Runner(jobs(), false).run(scripts);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const BareCase& c = bareCases()[i];
        const RunResult& r = outcomes[i].bare;
        SCOPED_TRACE(c.name);
        // A failed ASSERT leaves the whole test body, so once a child did not run the later cases
        // go unchecked too.
        ASSERT_TRUE(r.ran);
        if (c.endSignal == kExit0) {
            EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << describe(r);
        } else {
            // A run ended by a signal must name the expected signal and have reached the expected
            // step; the wait macros read both from the raw status.
            EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.endSignal && r.lastStep == c.endStep)
                << describe(r);
        }
        EXPECT_EQ(traceText(r), c.trace);
    }
}

// In the first case, Install(0, Nothing) at step 0 makes the Fault at step 1 loop before the Load
// at step 2, so nothing is compared: skipped, with comparedBefore -1. In the second, Load is step
// 1, the fault at step 2 is recovered, Nothing takes slot 0 at step 3 and the fault at step 4
// loops, so the runs are compared up to step 4 and must not differ.
TEST(GuardDiffHarness, ABareHostThatLoopsIsComparedUpToTheStepWhereItLoops) {
    // A handler that returns without fixing the fault stays installed: the fault repeats for ever.
    struct Case {
        const char* name;
        Script script;
        int loopsAt;
        bool skipped;
        int comparedBefore;
    };
    const Case cases[] = {
        {"before the editions load: nothing to compare", {0, {}, {Install(0, Nothing), Fault(Main), Load()}}, 1, true, -1},
        {"after they loaded: compared up to that step",
         {0, {}, {Install(0, Recover), Load(), Fault(Main), Install(0, Nothing), Fault(Main), Fault(Main)}}, 4, false, 4},
    };
    std::vector<Script> scripts;
    for (const Case& c : cases) scripts.push_back(c.script);
    const std::vector<Outcome> outcomes = Runner(jobs()).run(scripts);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Case& c = cases[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(o.bare.looped()) << describe(o.bare);
        EXPECT_EQ(o.bare.lastStep, c.loopsAt);
        EXPECT_EQ(o.verdict.skipped, c.skipped);
        EXPECT_EQ(o.verdict.comparedBefore, c.comparedBefore);
        EXPECT_FALSE(o.verdict.differs) << report(c.script, o);
        if (!c.skipped) {
            // The loaded run went as far as the step where the bare one loops.
            EXPECT_TRUE(o.loaded.ran);
            EXPECT_GE(o.loaded.lastStep, c.loopsAt) << describe(o.loaded);
            // Of the loaded run's lines, exactly one comes before step 4: the recovered fault of
            // step 2, the only earlier step that calls a handler.
            EXPECT_EQ(std::count_if(o.loaded.lines.begin(), o.loaded.lines.end(),
                                    [&](const TraceLine& l) { return l.step < c.loopsAt; }),
                      1)
                << report(c.script, o);
        }
    }
}
#endif

// ---------------------------------------------------------------------------------------------
// Drawing, comparing, shrinking

TEST(GuardDiffHarness, ASeedAlwaysDrawsTheSameValidScript) {
    // Covers seeds 1 to 2000, far more than the seeded test runs, so the drawing rules hold well
    // past that range.
    DrawOptions tsan;
    tsan.threadSanitizer = true;
    DrawOptions shortOnes;
    shortOnes.maxLength = 12;
    bool sawLong = false;
    for (uint64_t seed = 1; seed <= 2000; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Script a = draw(seed), b = draw(seed);
        // The same seed drawn twice is compared through printScript, so any difference in setup or
        // arguments shows.
        ASSERT_EQ(printScript(a), printScript(b));
        ASSERT_FALSE(a.steps.empty());
        auto isLoad = [](const Step& s) { return s.kind == StepKind::Load; };
        EXPECT_EQ(std::count_if(a.steps.begin(), a.steps.end(), isLoad), 1);
        // The single Load must sit at index 3 or earlier.
        EXPECT_LE(std::find_if(a.steps.begin(), a.steps.end(), isLoad) - a.steps.begin(), 3);
        // Some seed up to 300, the count the seeded test runs without sanitizers, must draw 200
        // steps or more, so that test meets long scripts.
        if (seed <= 300 && a.steps.size() >= 200) sawLong = true;
        std::set<int> workers;
        for (const Step& s : a.steps) {
            EXPECT_LT(s.slot, kSlots);
            EXPECT_LT(s.thread, kHostThreads);
            if (s.kind == StepKind::ThreadStart) {
                // A worker started twice with no end in between fails here; below, a ThreadEnd
                // must end a started worker, which erase confirms by returning 1.
                EXPECT_TRUE(workers.insert(s.thread).second) << printStep(s);
            }
            if (s.kind == StepKind::ThreadEnd) {
                EXPECT_EQ(workers.erase(s.thread), 1u) << printStep(s);
            }
            if (s.kind == StepKind::Fault || s.kind == StepKind::Mask || s.kind == StepKind::AltStack) {
                // Faults, masks and alternate stacks go only to main or to a worker that is
                // running.
                EXPECT_TRUE(s.thread == Main || workers.count(s.thread)) << printStep(s);
            }
        }
        // With threadSanitizer set, the draw must pass drawable under the same options, send a
        // Tgkill only to main and never fault with KeepMask.
        EXPECT_TRUE(drawable(draw(seed, tsan), tsan));
        for (const Step& s : draw(seed, tsan).steps) {
            if (s.kind == StepKind::Tgkill) {
                EXPECT_EQ(s.thread, Main) << printStep(s);
            }
            if (s.kind == StepKind::Fault) {
                EXPECT_NE(s.guard, KeepMask) << printStep(s);
            }
        }
        // maxLength caps the whole script, Load included.
        EXPECT_LE(draw(seed, shortOnes).steps.size(), 12u);
    }
    EXPECT_TRUE(sawLong) << "the seeds the test runs hold no long script";
}

// The expected text is a comment line that names the seed and setup in words, then the Script in
// the same constructor form the tests write, each step behind its index so a trace's "step N" can
// be found.
TEST(GuardDiffHarness, AScriptPrintsAsItIsWritten) {
    const Script s{42, {JoxQelFirst, Global, Bus}, {Install(3, ChainJvm, Info | ResetHand | OnStack, Usr1 | Usr2, Reput),
                                                    Load(), Mask(2, Everything), Fault(Main, KeepMask), Tgkill(Processing)}};
    EXPECT_EQ(printScript(s),
              "// seed 42: JoxQel loaded first, RTLD_GLOBAL, the processing thread blocks Bus\n"
              "Script{42, Setup{JoxQelFirst, Global, Bus}, {\n"
              "    /*   0 */ Install(3, ChainJvm, Info | ResetHand | OnStack, Usr1 | Usr2, Reput),\n"
              "    /*   1 */ Load(),\n"
              "    /*   2 */ Mask(2, Everything),\n"
              "    /*   3 */ Fault(Main, KeepMask),\n"
              "    /*   4 */ Tgkill(Processing),\n"
              "}}\n");
}

// The default line matches "main: step N slot 0 info depth 1 {Bus} fault si_code>0" of the bare
// traces; callers change only what a case needs.
TraceLine line(int step, int role, int slot = 0, uint8_t kind = kKindFault | kKindSiCode) {
    TraceLine l;
    l.step = int16_t(step);
    l.role = uint8_t(role);
    l.slot = int8_t(slot);
    l.info = 1;
    l.depth = 1;
    l.mask = Bus;
    l.kind = kind;
    return l;
}

// status is a raw wait status: SIGBUS alone reads as killed by SIGBUS, and kExitLooped << 8 reads
// as an exit with code kExitLooped.
RunResult run(int status, int lastStep, std::vector<TraceLine> lines) {
    RunResult r;
    r.ran = true;
    r.status = status;
    r.lastStep = lastStep;
    r.lines = std::move(lines);
    return r;
}

// A loaded run the parent stopped as it reached the step where its bare run loops.
RunResult stopped(int at, std::vector<TraceLine> lines) {
    // SIGKILL as the status together with stoppedAt marks a run the parent ended, not one the host
    // ended.
    RunResult r = run(SIGKILL, at, std::move(lines));
    r.stoppedAt = at;
    return r;
}

// A script of ten steps whose first Load is step `at` (all compare reads of a script).
Script loadingAt(int at) {
    // For example, loadingAt(3) gives three Fault(Main), the Load, then six Fault(Main). The
    // comparer reads only the Load's index from it.
    Script s;
    for (int i = 0; i < 10; ++i) s.steps.push_back(i == at ? Load() : Fault(Main));
    return s;
}

// The cases fix three things. Runs differ by their end (how and at which step) and by each
// thread's own lines, not by how threads interleave. A bare run that loops or hangs before or at
// the first Load is skipped. One that loops or hangs later is compared only up to that step.
TEST(GuardDiffHarness, TheComparerTellsEndsThreadsAndForeignFaultsApart) {
    // looped and hung are wait statuses of exits with the harness's own codes, built the same way
    // the kernel stores an exit code.
    const int exit0 = 0, bySigbus = SIGBUS, looped = kExitLooped << 8, hung = kExitHung << 8;
    struct Case {
        const char* name;
        RunResult bare, loaded;
        bool skipped, differs;
        const char* reason;  // part of the first reason
        int loadAt = 0;      // the script's first Load
    };
    TraceLine foreign = line(3, Processing);
    foreign.foreign = 1;
    TraceLine onStack = line(2, Main);
    onStack.altStack = 1;
    // In the late-loop cases, a loaded run stopped at step 5 with other lines at step 5 is still
    // alike, so lines at the loop step are not compared. A changed line at step 3 does differ, and
    // a loaded run that ends, loops or hangs before step 5 differs by its end.
    const Case cases[] = {
        {"alike", run(exit0, 4, {line(1, Main), line(2, 2)}), run(exit0, 4, {line(1, Main), line(2, 2)}), false, false, ""},
        {"threads interleave differently",
         run(exit0, 4, {line(1, Main), line(1, 2), line(2, Main)}), run(exit0, 4, {line(1, 2), line(1, Main), line(2, Main)}),
         false, false, ""},
        {"ended by a signal at another step", run(bySigbus, 4, {}), run(bySigbus, 3, {}), false, true, "ends"},
        {"one exits, one is killed", run(exit0, 4, {}), run(bySigbus, 4, {}), false, true, "ends"},
        {"a line differs", run(exit0, 4, {line(2, Main)}), run(exit0, 4, {onStack}), false, true, "thread main"},
        {"a line is missing", run(exit0, 4, {line(2, 3), line(3, 3)}), run(exit0, 4, {line(2, 3)}), false, true, "thread worker 3"},
        {"a foreign fault", run(exit0, 4, {}), run(exit0, 4, {foreign}), false, true, "thread processing"},
        {"a bare run that loops before the editions load", run(looped, 2, {}), run(exit0, 4, {}), true, false, "", 3},
        {"a bare run that loops at the first Load", run(looped, 2, {}), run(exit0, 4, {}), true, false, "", 2},
        {"a bare run that hangs before the editions load", run(hung, 1, {}), run(exit0, 4, {}), true, false, "", 3},
        // A bare run that loops or hangs later is compared up to that step.
        {"a late bare loop, alike before it", run(looped, 5, {line(1, Main), line(5, Main)}),
         stopped(5, {line(1, Main), line(5, Main, 3), line(5, 2)}), false, false, ""},
        {"a late bare loop, the loaded run ends at that step", run(looped, 5, {line(1, Main)}),
         run(bySigbus, 5, {line(1, Main)}), false, false, ""},
        {"a late bare hang, the loaded run went through", run(hung, 5, {}), run(exit0, 9, {line(6, Main)}), false, false, ""},
        {"a late bare loop, a line before it differs", run(looped, 5, {line(1, Main), line(3, Main)}),
         stopped(5, {line(1, Main), line(3, Main, 1)}), false, true, "thread main"},
        {"a late bare loop, the loaded run ends before it", run(looped, 5, {}), run(bySigbus, 3, {}), false, true, "ends"},
        {"a late bare loop, the loaded run loops before it", run(looped, 5, {}), run(looped, 4, {}), false, true, "ends"},
        {"a late bare loop, the loaded run hangs before it", run(looped, 5, {}), run(hung, 2, {}), false, true, "ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict v = compare(loadingAt(c.loadAt), c.bare, c.loaded);
        EXPECT_EQ(v.skipped, c.skipped);
        EXPECT_EQ(v.differs, c.differs);
        if (c.differs) {
            ASSERT_FALSE(v.reasons.empty());
            EXPECT_NE(v.reasons.front().find(c.reason), std::string::npos) << v.reasons.front();
        }
    }
    // The foreign fault must also give a reason about the host's pages somewhere among the
    // reasons, not necessarily the first one.
    const Verdict v = compare(loadingAt(0), run(exit0, 4, {}), run(exit0, 4, {foreign}));
    EXPECT_TRUE(std::any_of(v.reasons.begin(), v.reasons.end(),
                            [](const std::string& r) { return r.find("outside the host's pages") != std::string::npos; }));
}

// A line of `slot` at `step` on main, at `depth`, with `mask` blocked at entry.
TraceLine call(int step, int slot, int depth, Signals mask = Bus) {
    TraceLine l = line(step, Main, slot);
    l.depth = uint8_t(depth);
    l.mask = uint8_t(mask);
    return l;
}

TraceLine onAltStack(TraceLine l) {
    l.altStack = 1;
    return l;
}

// How the runs of a script with a rule neutralised came out.
enum class Reruns { AlikeTwice, NotRun, Skipped, OneDiffers, ShortOfTheParting, LateBareLoop };

// Each outcome gets its verdict from compare, as real reruns would. end is the last step's index,
// for example 4 for a five-step script. OneDiffers makes the second rerun reach slot 1 instead of
// slot 0. For jvmOverOneShot (Load at step 1), ShortOfTheParting stops at step 2, short of step 4
// where its runs part, while LateBareLoop stops at 5, past every step.
std::vector<Outcome> reruns(Reruns kind, const Script& script) {
    const int exit0 = 0, looped = kExitLooped << 8;
    auto outcome = [&](RunResult bare, RunResult loaded) {
        Outcome o{std::move(bare), std::move(loaded), {}};
        o.verdict = compare(script, o.bare, o.loaded);
        return o;
    };
    const int end = int(script.steps.size()) - 1;
    const Outcome alike = outcome(run(exit0, end, {call(end, 0, 1)}), run(exit0, end, {call(end, 0, 1)}));
    switch (kind) {
    case Reruns::AlikeTwice: return {alike, alike};
    case Reruns::NotRun: return {};
    case Reruns::Skipped: {
        const Outcome skipped = outcome(run(looped, 0, {}), run(exit0, end, {}));
        return {skipped, skipped};
    }
    case Reruns::OneDiffers: return {alike, outcome(run(exit0, end, {call(end, 0, 1)}), run(exit0, end, {call(end, 1, 1)}))};
    case Reruns::ShortOfTheParting: return {alike, outcome(run(looped, firstLoad(script) + 1, {}), stopped(firstLoad(script) + 1, {}))};
    case Reruns::LateBareLoop: return {alike, outcome(run(looped, end + 1, {call(end, 0, 1)}), stopped(end + 1, {call(end, 0, 1)}))};
    }
    // Reached only for a value outside the enum.
    return {};
}

// The classifier against runs written by hand: a difference is stated only when a rule's
// neutralised reruns ran in both worlds and came out alike, the trace shows the rule's condition,
// and the runs first part in the handler or step the rule names; a loaded host that loops where the
// bare one ends never is.
TEST(GuardDiffHarness, TheClassifierStatesOnlyWhatARuleProves) {
    const int exit0 = 0, bySigbus = SIGBUS, looped = kExitLooped << 8;
    struct Case {
        const char* name;
        Script script;
        RunResult bare, loaded;
        const char* rule;
        Reruns reruns;
        bool stated;
        const char* why;  // part of the verdict's reason
    };
    // A JVM chainer in front of ours, a one-shot handler behind: the bare JVM uses it up at step 3,
    // so step 4 goes to the default and ends the process; the loaded one calls it again.
    const Script jvmOverOneShot{0, {}, {Install(0, Recover, Info | ResetHand), Load(), Install(1, ChainJvm), Fault(Main),
                                        Fault(Main)}};
    // In the bare run, step 3 reaches slot 1 and then slot 0 behind it at depth 2; at step 4 only
    // slot 1 runs and SIGBUS ends the run, because slot 0 was used up. calledAgain reaches slot 0
    // again at step 4 and exits 0.
    const RunResult usedUp = run(bySigbus, 4, {call(3, 1, 1), call(3, 0, 2), call(4, 1, 1)});
    const RunResult calledAgain = run(exit0, 4, {call(3, 1, 1), call(3, 0, 2), call(4, 1, 1), call(4, 0, 2)});
    // A loaded run that loops at step 4, with 32 lines alternating between slot 0 at depth 1 and
    // slot 1 at depth 2, where the bare run ended.
    RunResult loopsThrough = run(looped, 4, {call(3, 1, 1), call(3, 0, 2)});
    for (int i = 0; i < 32; ++i) loopsThrough.lines.push_back(call(4, i % 2, 1 + i % 2));
    // The same as jvmOverOneShot, but slot 0 has no ResetHand, so the rule's condition fails.
    const Script jvmOverPlain{0, {}, {Install(0, Recover), Load(), Install(1, ChainJvm), Fault(Main), Fault(Main)}};
    // ChainAsIs in place of ChainJvm, so no JVM-style chainer stands where the runs part.
    const Script plainOverOneShot{0, {}, {Install(0, Recover, Info | ResetHand), Load(), Install(1, ChainAsIs), Fault(Main),
                                          Fault(Main)}};
    // A JVM chainer that went back in front of ours (ReputCheck at step 3): the handler behind runs
    // with the chainer's mask (Usr1) where it would run with its own (Usr2).
    const Script jvmPutBack{0, {}, {Install(0, Recover, Info, Usr2), Load(), Install(1, ChainJvm, Info, Usr1, Reput),
                                    ReputCheck(), Fault(Main)}};
    // The same handlers with no Reput and no ReputCheck, so the chainer never goes back in front.
    const Script jvmNeverPutBack{0, {}, {Install(0, Recover, Info, Usr2), Load(), Install(1, ChainJvm, Info, Usr1),
                                         Fault(Main), Fault(Main)}};
    // In ownMask, slot 0 behind the chainer runs under its own Usr2; in chainersMask, under the
    // chainer's Usr1.
    const RunResult ownMask = run(exit0, 4, {call(4, 1, 1, Bus | Usr1), call(4, 0, 2, Bus | Usr2)});
    const RunResult chainersMask = run(exit0, 4, {call(4, 1, 1, Bus | Usr1), call(4, 0, 2, Bus | Usr1)});
    // The same mask as chainersMask, but slot 0 also runs on the alternate stack, so more than the
    // mask differs.
    const RunResult chainersMaskOnAltStack = run(exit0, 4, {call(4, 1, 1, Bus | Usr1), onAltStack(call(4, 0, 2, Bus | Usr1))});
    // A chaining handler put in before loading (step 1) and again after (step 3): the bare one
    // keeps slot 1 and chains to it, the loaded one keeps ours, which goes on to the default.
    const Script putInAgain{0, {}, {Install(1, Recover), Install(0, ChainAsIs), Load(), Install(0, ChainAsIs, Info, Usr1),
                                    Fault(Main), Install(2, Recover), Fault(Main)}};
    // Slot 0 is first put in at step 2, after the Load at step 1, so it was never put in before
    // loading.
    const Script putInAfterLoading{0, {}, {Install(1, Recover), Load(), Install(0, ChainAsIs), Install(0, ChainAsIs, Info, Usr1),
                                           Fault(Main), Install(2, Recover), Fault(Main)}};
    // Slot 0 (Reput) put in before loading with Usr1, again after with Usr2; slot 1 puts back the
    // bare world's older slot 0, and the ReputCheck at step 5 leaves it there in the bare world.
    const Script putsItselfBack{0, {}, {Install(0, Recover, Info, Usr1, Reput), Load(), Install(1, Recover),
                                        Install(0, Recover, Info, Usr2, Reput), Restore(1), ReputCheck(), Fault(Main)}};
    // The same as putsItselfBack, plus Ignore() at step 6 after the ReputCheck, so the fault at
    // step 7 meets what the host put in last.
    const Script putsItselfBackThenDefault{0, {}, {Install(0, Recover, Info, Usr1, Reput), Load(), Install(1, Recover),
                                                   Install(0, Recover, Info, Usr2, Reput), Restore(1), ReputCheck(),
                                                   Ignore(), Fault(Main)}};
    // For putInAgain, the bare run has slot 0 under Usr1 at step 4 chain to slot 1 at depth 2,
    // then slot 2 alone at step 6. The loaded run's slot 0 goes on to the default, and SIGBUS ends
    // it at step 4.
    const RunResult chainsToWhatItHeld = run(exit0, 6, {call(4, 0, 1, Bus | Usr1), call(4, 1, 2, Bus | Usr1), call(6, 2, 1)});
    const RunResult chainsToTheDefault = run(bySigbus, 4, {call(4, 0, 1, Bus | Usr1)});
    // Alike at step 4, but slot 2's line at step 6 is on the alternate stack, so the first
    // difference belongs to slot 2.
    const RunResult chainsAlikeThenSlot2 = run(exit0, 6, {call(4, 0, 1, Bus | Usr1), call(4, 1, 2, Bus | Usr1), onAltStack(call(6, 2, 1))});
    // Slot 1 saves a copy of ours at step 2; slot 0 goes back in front of ours at steps 3 and 5;
    // the copy slot 1 puts back at step 6 is taken for the one slot 0 holds (seed 9198 shrunk).
    const Script heldCopy{0, {}, {Install(0, Recover, Info, NoSignals, Reput), Load(), Install(1, Recover), ReputCheck(),
                                  ThreadStart(2), Install(0, Recover), Restore(1), Fault(Main)}};
    // No Reput handler and no ReputCheck, so nothing goes back in front after slot 1 saves its
    // copy.
    const Script noHolder{0, {}, {Install(0, Recover), Load(), Install(1, Recover), ThreadStart(2), ThreadStart(3),
                                  ThreadStart(4), Restore(1), Fault(Main)}};
    // The same as heldCopy, except that an Install(3) at step 6 follows the Restore(1) at step 5.
    const Script changedAfterRestore{0, {}, {Install(0, Recover, Info, NoSignals, Reput), Load(), Install(1, Recover),
                                             ReputCheck(), Install(0, Recover), Restore(1), Install(3, Recover), Fault(Main)}};
    // Slots 0 and 3 go back in front at the ReputCheck of step 3, 3 over 0; slot 0 puts its copy
    // back at step 4: the bare run reaches slot 3, the loaded run slot 0 (seed 2635 shrunk).
    const Script twoBack{0, {}, {Load(), Install(0, Recover, Info, NoSignals, Reput), Install(3, Recover, Info, NoSignals, Reput),
                                 ReputCheck(), Restore(0), Fault(Main)}};
    // Slot 3 has no Reput, so only slot 0 goes back in front at the check.
    const Script oneBack{0, {}, {Load(), Install(0, Recover, Info, NoSignals, Reput), Install(3, Recover), ReputCheck(),
                                 Restore(0), Fault(Main)}};
    const RunResult reachesTheSecond = run(exit0, 5, {call(5, 3, 1)});
    const RunResult reachesTheFirst = run(exit0, 5, {call(5, 0, 1)});
    // Slot 0 put in before loading, put back in front by Restore(2) at step 3 over slot 2, put in
    // again at step 4, its copy put back at step 5: the loaded run reaches slot 2 (seed 3233 shrunk).
    const Script putBackOverAnother{0, {}, {Install(0, Recover), Install(2, Recover), Load(), Restore(2), Install(0, Recover),
                                            Restore(0), Fault(Main)}};
    // For putBackOverAnother, the loaded run reaches slot 2 at step 6, while the bare run reaches
    // no handler and SIGBUS ends it at step 6.
    const RunResult reachesTheOneBefore = run(exit0, 6, {call(6, 2, 1)});
    const RunResult reachesNone = run(bySigbus, 6, {});
    // A SIGBUS sent at step 3 to the processing thread, which blocks it; at step 4 slot 2 puts slot
    // 0 back in front and the thread's access lets it through to slot 0 (seed 5818 shrunk).
    const Script toProcessing{0, {ZavJoxQelFirst, Local, Everything},
                              {Install(0, Recover), Install(2, RestoreReturn), Load(), Tgkill(Processing), Kill()}};
    // The same steps with Setup{} in place of one whose processing thread blocks Everything; the
    // judge must find that thread letting SIGBUS through.
    const Script toProcessingThatTakesIt{0, {}, {Install(0, Recover), Install(2, RestoreReturn), Load(), Tgkill(Processing), Kill()}};
    // These lines have kind 0, without the fault bits, as a sent signal gives. The bare run has
    // slot 2 on main at step 4; the loaded run also has slot 0 on the processing thread.
    const RunResult waitsThere = run(exit0, 4, {line(4, Main, 2, 0)});
    const RunResult takenThere = run(exit0, 4, {line(4, Main, 2, 0), line(4, Processing, 0, 0)});
    // For heldCopy, whose fault is step 7: the bare run reaches slot 0 and the loaded run reaches
    // slot 1.
    const RunResult reachesTheHolder = run(exit0, 7, {call(7, 0, 1)});
    const RunResult reachesWhatItReplaced = run(exit0, 7, {call(7, 1, 1)});
    // A JVM chainer used a one-shot handler up at step 3 and the host puts its copy back at step 4:
    // the bare run puts back the default, the loaded run ours, which reaches the handler.
    const Script jvmCopyPutBack{0, {}, {Install(0, Recover, Info | ResetHand), Load(), Install(1, ChainJvm), Fault(Main),
                                        Restore(1), Fault(Main)}};
    const Script asIsCopyPutBack{0, {}, {Install(0, Recover, Info | ResetHand), Load(), Install(1, ChainAsIs), Fault(Main),
                                         Restore(1), Fault(Main)}};
    // In the bare run, the copy put back at step 4 is the used-up one, so the fault at step 5
    // reaches no handler and SIGBUS ends the run. In the loaded run the copy is ours and reaches
    // slot 0 at step 5.
    const RunResult restoredUsedUp = run(bySigbus, 5, {call(3, 1, 1), call(3, 0, 2)});
    const RunResult restoredOurs = run(exit0, 5, {call(3, 1, 1), call(3, 0, 2), call(5, 0, 1)});
    // A SIGBUS sent to the process at step 4 while every host thread blocks it (main from step 2,
    // the processing thread throughout): one of the editions' threads takes it; without the
    // editions it waits for main to let it through at step 5.
    const Script killWhileBlocked{0, {ZavJoxQelFirst, Local, Bus}, {Install(0, Recover), Load(), Mask(Main, Bus),
                                                                   ThreadStart(2), Kill(), Mask(Main, NoSignals)}};
    // Main blocks Usr1 instead of Bus, so main itself can take the Kill of step 4.
    const Script killWhileMainTakes{0, {ZavJoxQelFirst, Local, Bus}, {Install(0, Recover), Load(), Mask(Main, Usr1),
                                                                     ThreadStart(2), Kill(), Mask(Main, NoSignals)}};
    // A sent-signal line of slot 0 at step 4 on a thread that is none of the host's.
    TraceLine takenByEditions = line(4, kOtherThread, 0, 0);
    // Main takes the signal at step 5, once it clears its mask.
    const RunResult takenLater = run(exit0, 5, {line(5, Main, 0, 0)});
    const RunResult takenByAnEditionsThread = run(exit0, 5, {takenByEditions});

    const Case cases[] = {
        {"a JVM chainer never uses up a one-shot handler behind ours", jvmOverOneShot, usedUp, calledAgain, "JVM one-shot",
         Reruns::AlikeTwice, true, "alike in 2 of 2 runs with Setup{ZavJoxQelFirst, Local, NoSignals, JvmKeepsOneShot}"},
        {"the same, its reruns not made", jvmOverOneShot, usedUp, calledAgain, "JVM one-shot", Reruns::NotRun, false, "not run again"},
        {"the same, its reruns skipped: the bare host loops by itself", jvmOverOneShot, usedUp, calledAgain, "JVM one-shot",
         Reruns::Skipped, false, "skipped"},
        {"the same, one of its reruns differs", jvmOverOneShot, usedUp, calledAgain, "JVM one-shot", Reruns::OneDiffers, false,
         "differed in 1 of 2"},
        {"the same, a rerun compared only up to a step short of where the runs part", jvmOverOneShot, usedUp, calledAgain,
         "JVM one-shot", Reruns::ShortOfTheParting, false, "short of step 4"},
        {"the same, a rerun compared up to a step past where the runs part", jvmOverOneShot, usedUp, calledAgain,
         "JVM one-shot", Reruns::LateBareLoop, true, "alike in 2 of 2"},
        {"the loaded host loops where the bare one ends", jvmOverOneShot, usedUp, loopsThrough, "JVM one-shot",
         Reruns::AlikeTwice, false, "never stated: the loaded host looped"},
        {"the handler behind the JVM chainer was never one-shot", jvmOverPlain, usedUp, calledAgain, "JVM one-shot",
         Reruns::AlikeTwice, false, "was not one-shot"},
        {"no JVM chainer in the chain where the runs part", plainOverOneShot, usedUp, calledAgain, "JVM one-shot",
         Reruns::AlikeTwice, false, "no ChainJvm handler"},

        {"a JVM chainer back in front of ours applies its own mask", jvmPutBack, ownMask, chainersMask, "JVM mask",
         Reruns::AlikeTwice, true, "went back in front of ours at step 3 (ReputCheck())"},
        {"a JVM chainer that never went back in front of ours", jvmNeverPutBack, ownMask, chainersMask, "JVM mask",
         Reruns::AlikeTwice, false, "never went back in front of ours"},
        {"the handler behind the JVM chainer differs in more than its mask", jvmPutBack, ownMask, chainersMaskOnAltStack,
         "JVM mask", Reruns::AlikeTwice, false, "differs in its mask only"},
        {"the same handler behind it, its reruns skipped", jvmPutBack, ownMask, chainersMask, "JVM mask", Reruns::Skipped,
         false, "skipped"},

        {"a handler put in before loading and again after chains to ours, which goes on to the default", putInAgain,
         chainsToWhatItHeld, chainsToTheDefault, "blind host", Reruns::AlikeTwice, true,
         "slot 0 (put in at step 1 before the editions loaded at step 2, put in again at step 3: "
         "Install(0, ChainAsIs, Info, Usr1)) chains to what it kept at step 4 on thread main"},
        {"what it kept reaches a handler in the loaded run only (an older build's fault)", putInAgain, chainsToTheDefault,
         run(bySigbus, 4, {call(4, 0, 1, Bus | Usr1), call(4, 0, 2, Bus | Usr1 | Usr2)}), "blind host", Reruns::AlikeTwice,
         false, "is not what a handler put in before the editions loaded and put in again after makes differ"},
        {"a handler put in before loading puts itself back with its new mask where it would stay as it was", putsItselfBack,
         run(exit0, 6, {call(6, 0, 1, Bus | Usr1)}), run(exit0, 6, {call(6, 0, 1, Bus | Usr2)}), "blind host",
         Reruns::AlikeTwice, true, "put itself back at step 5; its line at step 6 on thread main differs"},
        {"the same line, but the host put something else in after the ReputCheck", putsItselfBackThenDefault,
         run(exit0, 7, {call(7, 0, 1, Bus | Usr1)}), run(exit0, 7, {call(7, 0, 1, Bus | Usr2)}), "blind host",
         Reruns::AlikeTwice, false, "makes differ"},
        {"the handler that differs was first put in after loading", putInAfterLoading, chainsToWhatItHeld, chainsToTheDefault,
         "blind host", Reruns::AlikeTwice, false, "is not what a handler put in before the editions loaded and put in again after makes differ"},
        {"the first difference is another handler's", putInAgain, chainsToWhatItHeld, chainsAlikeThenSlot2, "blind host",
         Reruns::AlikeTwice, false, "is not what a handler put in before the editions loaded and put in again after makes differ"},
        {"the loaded host loops where the bare one is killed", putInAgain, chainsToTheDefault,
         run(looped, 4, {call(4, 0, 1, Bus | Usr1), call(4, 0, 1, Bus | Usr1)}), "blind host", Reruns::AlikeTwice, false,
         "never stated"},

        {"a copy of ours saved a multiple of four installs before the held one is taken for it", heldCopy, reachesTheHolder,
         reachesWhatItReplaced, "held copy", Reruns::AlikeTwice, true,
         "slot 1 saved a copy of ours at step 2 and put it back at step 6, after slot 0 went back in front of ours at step 5"},
        {"the same, neutralised by one tick more before the holder went back in front", heldCopy, reachesTheHolder,
         reachesWhatItReplaced, "held copy", Reruns::AlikeTwice, true, "Setup{ZavJoxQelFirst, Local, NoSignals, JvmFull, Careful, 5}"},
        {"no handler went back in front of ours after the copy was saved", noHolder, reachesTheHolder, reachesWhatItReplaced,
         "held copy", Reruns::AlikeTwice, false, "did not go back in front of ours"},
        {"another step changed the action after the copy was put back", changedAfterRestore, reachesTheHolder,
         reachesWhatItReplaced, "held copy", Reruns::AlikeTwice, false, "no Restore"},

        {"two handlers back in front at one check, the first puts its copy back", twoBack, reachesTheSecond,
         reachesTheFirst, "two back in front", Reruns::AlikeTwice, true, "Setup{ZavJoxQelFirst, Local, NoSignals, JvmFull, Careful, -1, false, 3}"},
        {"only one handler asks to go back in front at that check", oneBack, reachesTheSecond, reachesTheFirst,
         "two back in front", Reruns::AlikeTwice, false, "did not put itself back at the ReputCheck of step 3"},
        {"a handler put in again whose copy, put back, reaches the one the host had put it back over", putBackOverAnother,
         reachesNone, reachesTheOneBefore, "blind host", Reruns::AlikeTwice, true, "the loaded run reaches slot 2 through what it kept"},
        {"... never the handler itself", putBackOverAnother, reachesNone, run(exit0, 6, {call(6, 0, 1)}), "blind host",
         Reruns::AlikeTwice, false, "is not what a handler put in before the editions loaded"},
        {"a JVM chainer's used-up copy put back reaches the default, ours the one-shot handler", jvmCopyPutBack,
         restoredUsedUp, restoredOurs, "JVM one-shot", Reruns::AlikeTwice, true, "its copy was put back at step 4"},
        {"the copy of a chainer that calls as it is put back", asIsCopyPutBack, restoredUsedUp, restoredOurs,
         "JVM one-shot", Reruns::AlikeTwice, false, "nor did one that called what it replaced put it back before"},

        {"a SIGBUS sent to the processing thread, which blocks it, reaches a host handler there", toProcessing, waitsThere,
         takenThere, "access", Reruns::AlikeTwice, true, "Setup{ZavJoxQelFirst, Local, Everything, JvmFull, Careful, -1, false, -1, true}"},
        {"... not when the processing thread lets SIGBUS through", toProcessingThatTakesIt, waitsThere, takenThere, "access",
         Reruns::AlikeTwice, false, "the processing thread lets SIGBUS through"},
        {"a SIGBUS sent while every host thread blocks it, taken by an editions' thread", killWhileBlocked, takenLater,
         takenByAnEditionsThread, "editions' thread", Reruns::AlikeTwice, true,
         "Setup{ZavJoxQelFirst, Local, Bus, JvmFull, Careful, -1, true}"},
        {"a SIGBUS sent while main lets it through", killWhileMainTakes, run(exit0, 5, {line(4, Main, 0, 0)}),
         takenByAnEditionsThread, "editions' thread", Reruns::AlikeTwice, false, "takes it later than the Kill of step 4"},
        {"a host thread took a SIGBUS sent after the Kill", killWhileBlocked,
         run(exit0, 5, {line(4, Main, 0, 0), line(5, Main, 0, 0)}), run(exit0, 5, {line(4, Main, 0, 0), line(5, kOtherThread, 0, 0)}),
         "editions' thread", Reruns::AlikeTwice, false, "a host handler took a sent signal at step 4 in the bare run"},
        {"a host handler on an editions' thread for a fault", killWhileBlocked, takenLater,
         run(exit0, 5, {line(4, kOtherThread, 0, kKindFault | kKindSiCode)}), "editions' thread", Reruns::AlikeTwice,
         false, "is not a host handler's for a sent signal on an editions' thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The verdict comes from compare, as the Runner would give it, and must differ: judge is
        // only ever asked about a difference.
        Outcome o{c.bare, c.loaded, {}};
        o.verdict = compare(c.script, o.bare, o.loaded);
        ASSERT_TRUE(o.verdict.differs);
        // The rule is looked up by name, so a name that matches no rule fails the ASSERT instead
        // of passing unnoticed.
        const auto rule = std::find_if(statedRules().begin(), statedRules().end(),
                                       [&](const StatedRule& r) { return std::string(r.name) == c.rule; });
        ASSERT_NE(rule, statedRules().end());
        const RuleVerdict v = judge(*rule, c.script, o, reruns(c.reruns, c.script));
        EXPECT_EQ(v.stated, c.stated) << v.why;
        EXPECT_NE(v.why.find(c.why), std::string::npos) << v.why;
        // No other rule states it either.
        for (const StatedRule& other : statedRules()) {
            if (&other == &*rule) continue;
            EXPECT_FALSE(judge(other, c.script, o, reruns(Reruns::AlikeTwice, c.script)).stated && !c.stated)
                << other.name << " states it";
        }
    }
}

// Expected result: Install(5, ChainJvm, Info, NoSignals) then Fault(3, Unguarded) under
// Setup{ZavJoxQelFirst, Local, NoSignals}. There is no Load and no ThreadStart(3), because only
// the check decides what stays; the flags, mask, Reput and guard all drop to the forms shown.
TEST(GuardDiffHarness, TheShrinkerKeepsTheDifferenceWithTheFewestStepsAndPlainestArguments) {
    // Differs while a JVM-style handler goes in before worker 3 faults, in any setup.
    auto differs = [](const Script& s) {
        bool jvm = false;
        for (const Step& st : s.steps) {
            if (st.kind == StepKind::Install && st.behaviour == ChainJvm) jvm = true;
            if (jvm && st.kind == StepKind::Fault && st.thread == 3) return true;
        }
        return false;
    };
    // Answers a batch in order, one bool for each script.
    const BatchCheck check = [&](const std::vector<Script>& batch) {
        std::vector<bool> out;
        for (const Script& s : batch) out.push_back(differs(s));
        return out;
    };
    // 15 steps. The Fault(3) at step 2 comes before the ChainJvm at step 3, so the first fault
    // that satisfies the check is Fault(3, KeepMask) at step 10.
    const Script s{11, {JoxQelFirst, Global, Everything},
                   {Install(0, Recover), Load(), Fault(3), Install(5, ChainJvm, NoDefer | OnStack, Usr1, Reput),
                    Fault(Main), ThreadStart(3), Mask(3, Bus), Install(2, ChainAsIs), Fault(2), Kill(), Fault(3, KeepMask),
                    Restore(0), Fault(3, SaveMask), Reload(), ReputCheck()}};
    ASSERT_TRUE(differs(s));
    ShrinkBudget budget;
    // Candidates are checked three at a time.
    budget.batch = 3;
    const Script shrunk = shrink(s, check, budget);
    EXPECT_EQ(printScript(shrunk), "// seed 11: ZavJoxQel loaded first, RTLD_LOCAL, the processing thread blocks NoSignals\n"
                                   "Script{11, Setup{ZavJoxQelFirst, Local, NoSignals}, {\n"
                                   "    /*   0 */ Install(5, ChainJvm, Info, NoSignals),\n"
                                   "    /*   1 */ Fault(3, Unguarded),\n"
                                   "}}\n");
}

// ---------------------------------------------------------------------------------------------
// Without and with the editions

// Named scripts of hosts as they are met; more go here as they are found.
struct NamedScript {
    const char* name;
    Script script;
};

// Long scripts whose handlers keep the host alive, so that anything the guard kept per handler,
// per one-shot use or per thread would run out.
Script reinstalledReporter() {
    // One Load, then 100 pairs of a one-shot Install and a Kill that uses it up, then a fault: 202
    // steps, with the handler put back before every signal.
    Script s{0, {}, {Load()}};
    for (int i = 0; i < 100; ++i) {
        s.steps.push_back(Install(0, Recover, Info | ResetHand));
        s.steps.push_back(Kill());
    }
    s.steps.push_back(Fault(Main));
    return s;
}

Script distinctHandlers() {
    // Every slot gets 16 installs, one for each pair of the four flag sets and four masks, each a
    // Recover that passes nothing on; a fault and a sent signal then meet the last one.
    Script s{0, {}, {Load()}};
    const Flags flags[] = {Info, Info | NoDefer, Info | OnStack, Info | NoDefer | OnStack};
    const Signals masks[] = {NoSignals, Usr1, Usr2, Usr1 | Usr2};
    for (int slot = 0; slot < kSlots; ++slot)
        for (const Flags f : flags)
            for (const Signals m : masks) s.steps.push_back(Install(slot, Recover, f, m));
    s.steps.push_back(Fault(Main));
    s.steps.push_back(Kill());
    return s;
}

Script jumpedThreads() {
    // Each of the 40 rounds starts every worker from kFirstWorker to kLastWorker, faults it with
    // SaveMask so the JumpOut handler jumps out, then ends them all. Last, slot 1 chains as is to
    // that handler and main faults.
    Script s{0, {}, {Install(0, JumpOut, Info | NoDefer), Load()}};
    for (int round = 0; round < 40; ++round) {
        for (int w = kFirstWorker; w <= kLastWorker; ++w) {
            s.steps.push_back(ThreadStart(w));
            s.steps.push_back(Fault(w, SaveMask));
        }
        for (int w = kFirstWorker; w <= kLastWorker; ++w) s.steps.push_back(ThreadEnd(w));
    }
    s.steps.push_back(Install(1, ChainAsIs));
    s.steps.push_back(Fault(Main, SaveMask));
    return s;
}

const std::vector<NamedScript>& namedScripts() {
    // Built once. Each script has seed 0 and the default setup unless one is given.
    static const std::vector<NamedScript> scripts = {
    {"a host that recovers its own faults goes on doing so with the editions loaded",
     {0, {}, {Install(0, Recover), Fault(Main), Load(), Fault(Main), ThreadStart(2), Fault(2), FaultMany(), Fault(Main),
              Fault(Main), Fault(Main)}}},
    {"a one-shot crash reporter put in before loading sees one fault and the process ends",
     {0, {}, {Install(0, Nothing, Info | ResetHand), Load(), Fault(Main), Fault(Main), Fault(Main), Fault(Main)}}},
    {"a guard that jumps out of faults, saving the mask",
     {0, {}, {Install(0, JumpOut, Info | NoDefer), Load(), Fault(Main, SaveMask), Fault(Main, SaveMask), Fault(Main),
              Fault(Main, SaveMask)}}},
    {"a JVM put in after loading chains to the host's handler it replaced",
     {0, {}, {Install(0, Recover), Load(), Install(1, ChainJvm, Info, Usr1), Fault(Main), Fault(Main), Fault(Main),
              Fault(Main)}}},
    {"a scoped save and restore around loading",
     {0, {JoxQelFirst, Global, NoSignals}, {Install(0, Recover), Install(1, Recover, Info | OnStack), Load(), Restore(1),
                                            Fault(Main), Fault(Main), Fault(Main), Fault(Main)}}},
    {"a crash reporter that restores what it replaced and sends the signal again",
     {0, {}, {Install(0, Recover), Load(), Install(1, RestoreReraise), Kill(), Fault(Main), Fault(Main), Fault(Main)}}},
    {"a reporter that keeps putting itself back in front",
     {0, {}, {Install(0, Recover), Load(), Install(1, ChainAsIs, Info, NoSignals, Reput), ReputCheck(), Fault(Main),
              ReputCheck(), Fault(Main), ReputCheck(), Fault(Main)}}},
    {"workers with alternate stacks fault one after the other",
     {0, {}, {ThreadStart(2), ThreadStart(3), AltStack(2, On), Install(0, Recover, Info | OnStack), Load(), FaultMany(),
              ThreadEnd(2), ThreadStart(2), FaultMany(), FaultMany()}}},
    {"a signal sent to the processing thread while the editions play",
     {0, {}, {Install(0, Recover), Load(), Tgkill(Processing), Tgkill(Processing), Tgkill(Processing), Tgkill(Processing)}}},
    {"the editions loaded again while the host recovers its faults",
     {0, {}, {Install(0, Recover), Load(), Fault(Main), Reload(), Fault(Main), Fault(Main), Fault(Main)}}},
    {"a guard's jump out of the chain, then a handler that chains to the guard faults at the same place",
     {0, {}, {Install(0, JumpOut, Info | NoDefer), Load(), Fault(Main, SaveMask), Install(1, ChainAsIs),
              Fault(Main, SaveMask), Fault(Main, SaveMask)}}},
    {"a chaining reporter that puts itself back in front, a fault of the host's own",
     {0, {}, {Install(0, Recover), Load(), Install(1, ChainAsIs, Info, NoSignals, Reput), ReputCheck(), Fault(Main),
              ReputCheck(), Fault(Main)}}},
    {"a reporter that puts itself back in front and puts back what it replaced as it returns",
     {0, {}, {Load(), Install(1, RestoreReturn, Info, NoSignals, Reput), ReputCheck(), Fault(Main)}}},
    {"a handler blocking SIGUSR1 chains to the guard: the handler behind runs with SIGUSR1 blocked",
     {0, {}, {Install(0, Recover), Load(), Install(1, ChainAsIs, Info, Usr1), Fault(Main), Kill()}}},
    {"a JVM chains with the guard's mask to a handler that jumps out keeping the mask, then a sent SIGBUS",
     {0, {}, {Install(0, JumpOut, Info | NoDefer), Load(), Install(1, ChainJvm), Fault(Main, KeepMask), Kill()}}},
    {"a handler without SA_ONSTACK on a thread with an alternate stack",
     {0, {}, {AltStack(Main, On), Install(0, Recover), Load(), Fault(Main), Kill()}}},
    {"a one-shot reporter behind a chaining handler, and the guard's level it held put back",
     {0, {}, {Install(0, Recover, Info | ResetHand), Load(), Install(1, ChainAsIs), Fault(Main), Restore(1), Fault(Main),
              Fault(Main)}}},
    {"SIGBUS ignored behind a chaining handler, sent twice",
     {0, {}, {Ignore(), Load(), Install(1, ChainAsIs), Kill(), Kill(), Tgkill(Main)}}},
    {"a host that blocks every signal in main while loading, and a processing thread that blocks them all",
     {0, {ZavJoxQelFirst, Local, Everything}, {Install(0, Recover), Mask(Main, Everything), Load(), Tgkill(Main),
                                              Mask(Main, NoSignals), Fault(Main), Fault(Main)}}},
    {"a SIGBUS sent to main while every host thread blocks it waits through the editions' work",
     {0, {JoxQelFirst, Global, Bus}, {Install(0, Recover), Mask(Main, Bus), Load(), Tgkill(Main), Reload(), Fault(2),
                                      Mask(Main, NoSignals)}}},
    {"a handler on the alternate stack, then one put in twice that restores what it replaced as it returns",
     {0, {ZavJoxQelFirst, Local, NoSignals}, {Install(0, Recover, Info | OnStack), AltStack(Main, On), Load(),
                                             Install(5, Recover, Info, Usr2), Install(5, RestoreReturn, Info, NoSignals),
                                             Fault(Main)}}},
    {"a reporter put in before loading puts back what it replaced, which is put in again and restores the default",
     {0, {}, {Install(1, Recover), Install(0, RestoreReraise), Load(), Fault(Main), Install(1, Recover), Restore(1),
              Fault(Main)}}},
    {"a host's chain that comes round: a handler calls a JVM-style one that calls one that calls the first, until the "
     "one-shot handler between the two JVM-style ones is used up",
     {0, {}, {Load(), Install(7, Recover), Install(0, ChainJvm, Info | ResetHand), Install(2, ChainJvm), ThreadStart(3),
              Install(7, ChainAsIs), FaultMany()}}},
    {"a handler behind a chaining one puts back the copy of ours it holds while the chaining one runs, and a fault "
     "repeats through them",
     {0, {}, {Load(), Install(1, Recover, Info | ResetHand), Install(2, ChainJvm), Install(0, RestoreReraise),
              Install(1, ChainJvm), Fault(Main)}}},
    {"a one-shot chaining handler back in front of a JVM-style one that calls it again through its own copy",
     {0, {}, {Load(), Install(1, ChainAsIs, Info | ResetHand, NoSignals, Reput), Install(7, ChainJvm), ReputCheck(),
              Fault(Main)}}},
    {"a one-shot reporter put back after every sent signal that used it up, a hundred times", reinstalledReporter()},
    {"handler after handler, each of another form, mask or flags, none passing anything on", distinctHandlers()},
    {"threads that fault under a guard that jumps out, started and ended again and again", jumpedThreads()},
    };
    return scripts;
}

// named and scripts grow together, so outcome i belongs to named[i]. A script passes only if its
// bare run was not skipped and the two runs do not differ.
TEST(GuardDiff, NamedHostScriptsRunAlikeWithoutAndWithBothEditions) {
    // Under ThreadSanitizer only those whose steps it lets run (see DrawOptions).
    std::vector<const NamedScript*> named;
    std::vector<Script> scripts;
    for (const NamedScript& n : namedScripts()) {
        // A script that drawable refuses under the default options is left out without a report.
        if (!drawable(n.script)) continue;
        named.push_back(&n);
        scripts.push_back(n.script);
    }
    const std::vector<Outcome> outcomes = Runner(jobs()).run(scripts);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(named[i]->name);
        EXPECT_FALSE(outcomes[i].verdict.skipped) << describe(outcomes[i].bare);
        EXPECT_FALSE(outcomes[i].verdict.differs) << "\n" << report(scripts[i], outcomes[i]);
    }
}

TEST(GuardDiff, ScriptsTheReadmeStatesAreClassedByTheirRule) {
    // Scripts whose difference a statement of the README explains (seeds beyond the seeded test's,
    // and sweeps' finds shrunk): each is alike, or stated by that rule (never a difference no rule
    // states, nor another rule's).
    struct Case {
        const char* name;
        Script script;
        const char* rule;
        // The rule's condition holds, but run with it neutralised the bare host loops by itself,
        // so the difference cannot be proved: it must still never be a loop or hang of the loaded
        // host's.
        bool unprovable = false;
    };
    // Seed 9198 with a processing thread that lets SIGBUS through: a signal sent to it then reaches a
    // host handler at once in both worlds, not at whichever access of the loaded world's comes first.
    const Script copyFourInstallsBefore = [] {
        // Seed 9198 as drawn, with only the processing thread's mask changed to NoSignals.
        Script s = draw(9198);
        s.setup.processingMask = NoSignals;
        return s;
    }();
    const Case cases[] = {
        {"a copy saved a multiple of four installs before the held one", copyFourInstallsBefore, "held copy"},
        {"two handlers back in front at one check, the first puts its copy back (seed 2635 shrunk)",
         {0, {}, {Load(), Install(0, Recover, Info, NoSignals, Reput), Install(3, Recover, Info, NoSignals, Reput),
                  ReputCheck(), Restore(0), Fault(Main)}},
         "two back in front"},
        {"a handler put in before loading, put back over another, put in again, its copy put back (seed 3233 shrunk)",
         {0, {}, {Install(0, Recover), Install(2, Recover), Load(), Restore(2), Install(0, Recover), Restore(0), Fault(Main)}},
         "blind host"},
        {"a handler put in before loading, put back over another that returns from faults, put in again, puts back what "
         "it kept (seed 10049, which looped before)",
         {0, {}, {Install(2, ChainAsIs, Info, Usr1 | Usr2, Reput), Install(7, Nothing), Load(), Restore(7), Restore(7),
                  Install(2, RestoreReraise), Fault(Main)}},
         "blind host"},
        {"a later fault reaches a one-shot handler a JVM-style one used up (seed 6638 shrunk)",
         {0, {}, {Install(2, Recover, Info | ResetHand), Load(), ThreadStart(2), Install(1, ChainJvm), Kill(), FaultMany()}},
         "JVM one-shot"},
        {"the same on another thread (seed 8335 shrunk)",
         {0, {}, {Install(3, Recover, Info | ResetHand), ThreadStart(4), Load(), Install(1, ChainJvm), FaultMany(), Fault(Main)}},
         "JVM one-shot"},
        {"a JVM-style handler put in again applies its own mask (seed 10900 shrunk)",
         {0, {}, {Load(), Install(1, Recover), Install(0, Recover, Info, Usr1), Install(0, ChainJvm), Kill()}}, "JVM mask"},
        {"the same after a ReputCheck, on the processing thread (seed 8061 shrunk)",
         {0, {}, {Load(), Install(0, Recover, Info | NoDefer), Install(4, ChainJvm, Info, NoSignals, Reput), ReputCheck(),
                  Tgkill(Processing)}},
         "JVM mask"},
        {"a handler put in before loading puts back what it kept as it runs (seed 11015 shrunk)",
         {0, {}, {Install(2, Recover), Install(0, Recover), Load(), Install(0, RestoreReturn), Fault(Main)}}, "blind host"},
        {"a SIGBUS sent to the processing thread, which blocks it, while a host's handler is in front (seed 5818 shrunk)",
         {0, {ZavJoxQelFirst, Local, Everything},
          {Install(0, Recover), Install(2, RestoreReturn), Load(), Tgkill(Processing), Kill()}},
         "access"},
        {"a SIGBUS sent while every host thread blocks it (seed 46 shrunk)",
         {0, {ZavJoxQelFirst, Local, Everything}, {Load(), Install(2, Recover), Mask(Main, Bus), Kill(), Fault(Main)}},
         "editions' thread"},
        {"a JVM-style handler without SA_SIGINFO in front of a one-shot handler that puts back a handler that chains to "
         "the first, then a fault (seed 8372, which looped before)",
         {0, {}, {Load(), Install(0, Recover, NoFlags), Install(2, ChainAsIs), Install(1, RestoreReturn, Info | ResetHand),
                  Install(0, ChainJvm, NoFlags), Tgkill(Main), Fault(Main)}},
         "JVM one-shot", true},
    };
    const Runner runner(jobs());
    std::vector<Script> scripts;
    for (const Case& c : cases) scripts.push_back(c.script);
    const std::vector<Outcome> outcomes = runner.run(scripts);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Two reruns for each rule, the same count as kReruns in bus_guard_diff.
        const Classification c = classify(runner, scripts[i], outcomes[i], 2);
        if (cases[i].unprovable) {
            // For an unprovable row, neverStated must find nothing in the outcome, and the why
            // must show that the rule was tried and that its rerun's bare host looped.
            EXPECT_EQ(neverStated(outcomes[i]), "") << report(scripts[i], outcomes[i]);
            EXPECT_NE(c.why.find(std::string(cases[i].rule) + ": run again with"), std::string::npos) << c.why;
            EXPECT_NE(c.why.find("the bare host loops"), std::string::npos) << c.why;
            continue;
        }
        // A row passes only as Alike or Stated, and a Stated row only under its own rule.
        EXPECT_TRUE(c.kind == Classification::Alike || c.kind == Classification::Stated)
            << c.why << "\n" << report(scripts[i], outcomes[i]);
        if (c.kind == Classification::Stated) {
            EXPECT_EQ(c.rule, cases[i].rule) << c.why;
            std::printf("%s: stated: %s: %s\n", cases[i].name, c.rule.c_str(), c.why.c_str());
        }
    }
}

#if defined(__SANITIZE_THREAD__)
// Seed counts by build: 30 under ThreadSanitizer, 60 under AddressSanitizer and 300 otherwise.
// Seeds start at 1, so a plain build runs seeds 1 to 300, the range whose long scripts the draw
// test's sawLong checks.
constexpr int kSeeds = 30;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSeeds = 60;
#else
constexpr int kSeeds = 300;
#endif
constexpr uint64_t kFirstSeed = 1;

// Fails only on differences that no rule states; skipped scripts and stated differences are only
// printed.
TEST(GuardDiff, SeededHostScriptsRunAlikeWithoutAndWithBothEditions) {
    std::vector<Script> scripts;
    for (int i = 0; i < kSeeds; ++i) scripts.push_back(draw(kFirstSeed + uint64_t(i)));
    const Runner runner(jobs());
    // The bundles are checked before any run, so a missing build fails with a hint about the
    // environment variable rather than as a list of differences.
    ASSERT_EQ(bundlesMissing(runner.bundles()), "") << "set " << kBundlesEnv << " to a folder of both editions' bundles";
    const std::vector<Outcome> outcomes = runner.run(scripts);
    std::vector<std::size_t> differing;
    std::vector<Classification> classes(outcomes.size());
    int skipped = 0, compareShort = 0;
    std::string stated;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].verdict.skipped) ++skipped;
        if (outcomes[i].verdict.comparedBefore >= 0) ++compareShort;
        if (!outcomes[i].verdict.differs) continue;
        // A difference the README states is proved by a rule of the table (the script run again with
        // that rule neutralised, and the trace showing the rule where the runs part); any other
        // fails the test.
        classes[i] = classify(runner, scripts[i], outcomes[i], 2);
        if (classes[i].kind == Classification::Stated)
            stated += "  seed " + std::to_string(scripts[i].seed) + ": " + classes[i].rule + ": " + classes[i].why + "\n";
        else
            differing.push_back(i);
    }
    std::printf("bundles %s: %d scripts skipped (the bare host loops before the editions load), %d compared up to the "
                "step where the bare host loops or hangs\n",
                runner.bundles().c_str(), skipped, compareShort);
    if (!stated.empty()) std::printf("differences the README states:\n%s", stated.c_str());
    if (differing.empty()) return;
    std::string list;
    for (const std::size_t i : differing) {
        list += "  seed " + std::to_string(scripts[i].seed) + ": " + outcomes[i].verdict.reasons.front() + "\n";
        // Splits why into lines, each indented six spaces under its seed. A find that returns npos
        // becomes the size, so "a\nb" gives "a" and then "b", and the loop ends at from = 4.
        for (std::size_t from = 0; from < classes[i].why.size();) {
            const std::size_t end = std::min(classes[i].why.find('\n', from), classes[i].why.size());
            list += "      " + classes[i].why.substr(from, end - from) + "\n";
            from = end + 1;
        }
    }
    // The first one shrunk, to read.
    const std::size_t first = differing.front();
    ShrinkBudget budget;
    budget.batch = runner.jobs();
    // Shrinking here gets seconds = 40, whereas bus_guard_diff's shrinkAndReport keeps the
    // budget's default.
    budget.seconds = 40;
    const Script shrunk = shrink(scripts[first], differsLike(runner, outcomes[first].verdict), budget);
    // ADD_FAILURE records the failure with the whole list and the shrunk report, and points to
    // bus_guard_diff --seed for the full traces.
    ADD_FAILURE() << differing.size() << " of " << scripts.size() << " scripts differ as the README does not state ("
                  << skipped << " more skipped: their bare host loops or hangs before the editions load):\n"
                  << list << "\nseed " << scripts[first].seed << " (" << scripts[first].steps.size()
                  << " steps) shrunk:\n"
                  << report(shrunk, rerun(runner, shrunk, runner.jobs()))
                  << "bus_guard_diff --seed " << scripts[first].seed << " prints its whole traces.\n";
}

} // namespace
