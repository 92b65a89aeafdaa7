#pragma once
// Host scripts for the differential test of the bus fault guard.
//
// A script is a list of small host steps around SIGBUS (handlers put in and put back, masks,
// alternate stacks, faults on files of the host's own, signals sent, threads started and ended).
// It runs twice, each time in a child process of its own: once without the sharing editions
// ("bare") and once with both editions' bundles loaded ("loaded"), where the bus segment is cut
// before every step. The host's handlers write trace lines into memory shared with the parent; the
// two runs must end alike and leave the same trace on every thread, and no handler of the host's may
// ever see a fault that is not its own.
//
// The editions touch the bus only once their first housekeeping tick found each other, a second
// after they start: the loaded world lets them play 1.3 s after loading. After each cut it lets the
// processing thread play a turn before the step runs, so the first touch of a lost page comes while
// the guards are in front, not at a moment of the step that timing picks.
//
// A script is drawn from a seed or written out as a list of steps:
//     Script s{0, Setup{}, {Install(0, Recover), Load(), Fault(Main, Unguarded)}};
// printScript writes it in that same form.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace guarddiff {

// What a host handler does after it wrote its trace line.
enum Behaviour : uint8_t {
    Recover,         // a fault: a zero page over the host's page, then return; sent: return
    JumpOut,         // siglongjmp out of the thread's guarded access; elsewhere as Recover
    ChainAsIs,       // calls the action it replaced as it is
    ChainJvm,        // calls the action it replaced as JVMs do (its mask, its one-shot reset)
    RestoreReturn,   // puts the action it replaced back and returns
    RestoreReraise,  // the same, and sends a sent signal again
    Rearm,           // puts itself in again (one-shot handlers), then as Recover
    Nothing,         // returns
};

// sigaction flags of an Install.
enum Flags : uint8_t { NoFlags = 0, Info = 1, ResetHand = 2, NoDefer = 4, OnStack = 8 };
constexpr Flags operator|(Flags a, Flags b) { return Flags(uint8_t(a) | uint8_t(b)); }

// Signal sets: of an Install's sa_mask, of a thread's mask, and of a mask seen in a trace line.
enum Signals : uint8_t { NoSignals = 0, Bus = 1, Usr1 = 2, Usr2 = 4, Everything = 8 };
constexpr Signals operator|(Signals a, Signals b) { return Signals(uint8_t(a) | uint8_t(b)); }

// How a Fault guards its access: not at all, or by sigsetjmp(env, 1) / sigsetjmp(env, 0).
enum Guard : uint8_t { Unguarded, SaveMask, KeepMask };

enum Switch : uint8_t { Off, On };
enum ReputTrait : uint8_t { NoReput, Reput };

// Thread roles. Workers are 2, 3 and 4.
constexpr int Main = 0;
constexpr int Processing = 1;
constexpr int kFirstWorker = 2;
constexpr int kLastWorker = 4;
constexpr int kHostThreads = 5;
constexpr int kOtherThread = 5;  // a thread of the editions' (never the host's)
constexpr int kSlots = 8;        // host handlers

enum class StepKind : uint8_t {
    Install, Restore, Default, Ignore, AltStack, Mask, Fault, FaultMany, Kill, Tgkill,
    ThreadStart, ThreadEnd, ReputCheck, Load, Reload,
};

struct Step {
    StepKind kind = StepKind::Load;
    uint8_t thread = Main;           // AltStack, Mask, Fault, Tgkill, ThreadStart, ThreadEnd
    uint8_t slot = 0;                // Install, Restore
    Behaviour behaviour = Recover;   // Install
    Flags flags = Info;              // Install
    Signals signals = NoSignals;     // Install's sa_mask, Mask's set
    Guard guard = Unguarded;         // Fault
    bool on = false;                 // AltStack: on; Install: reput
};
bool operator==(const Step& a, const Step& b);
inline bool operator!=(const Step& a, const Step& b) { return !(a == b); }

// Steps as a script writes them.
Step Install(int slot, Behaviour behaviour, Flags flags = Info, Signals mask = NoSignals, ReputTrait reput = NoReput);
Step Restore(int slot);
Step Default();
Step Ignore();
Step AltStack(int thread, Switch on);
Step Mask(int thread, Signals set);
Step Fault(int thread, Guard guard = Unguarded);
Step FaultMany();
Step Kill();
Step Tgkill(int thread);
Step ThreadStart(int worker);
Step ThreadEnd(int worker);
Step ReputCheck();
Step Load();
Step Reload();

enum EditionOrder : uint8_t { ZavJoxQelFirst, JoxQelFirst };
enum Scope : uint8_t { Local, Global };
// How a ChainJvm handler treats the action it replaced: as JVMs do (JvmFull), or, to tell the
// differences the guard states from any other, without using up a one-shot action
// (JvmKeepsOneShot), or without setting its mask (JvmKeepsMask), or calling it as it is (JvmAsIs).
enum JvmRule : uint8_t { JvmFull, JvmKeepsOneShot, JvmAsIs, JvmKeepsMask };

// How a handler puts itself in again: looking at what is installed (Careful, as install code
// written to run more than once does: it keeps what it replaced when it finds itself installed,
// and one that puts itself back does so when it finds another in front), or, to tell the
// differences the guard states from any other, blind to it (Blind: it keeps what it replaced the
// first time and puts itself back at every check).
enum SaveRule : uint8_t { Careful, Blind };

// What a script fixes once: the editions' load order and scope (loaded world), the mask of the
// processing thread, the JVM-style chaining rule and the rule of putting a handler in again (both
// worlds), a housekeeping tick of the guard's more before one step (loaded world), where a Kill
// sends SIGBUS, ticks inside one ReputCheck (loaded world), and where a Tgkill(Processing) sends
// SIGBUS. Scripts are drawn with the last six at their defaults; only the classifier changes them, to neutralise one difference the README
// states.
struct Setup {
    EditionOrder order = ZavJoxQelFirst;
    Scope scope = Local;
    Signals processingMask = NoSignals;
    JvmRule jvm = JvmFull;
    SaveRule save = Careful;
    // Loaded world: the guard's ensure is called once more before this step (as a housekeeping tick
    // falling there would, which puts the guard in again as a fresh variant); -1: no tick more. The
    // host does the same in both worlds. A copy of the guard's handler saved at this step is one
    // install further from every copy saved before it.
    int tickBefore = -1;
    // Both worlds: every Kill sends SIGBUS to main (tgkill) instead of to the process.
    bool killsToMain = false;
    // Loaded world: at the ReputCheck of this step the guard's ensure runs after each handler that
    // puts itself back, as housekeeping ticks falling between them would; -1: never.
    int tickInsideReputCheck = -1;
    // Both worlds: every Tgkill(Processing) sends SIGBUS to main instead.
    bool processingSendsToMain = false;
};

struct Script {
    uint64_t seed = 0;  // 0 for a written script
    Setup setup;
    std::vector<Step> steps;
};

// ---------------------------------------------------------------------------------------------
// Drawing scripts

struct DrawOptions {
    int maxLength = 600;  // steps
    // ThreadSanitizer runs a SIGBUS handler at once, also while the receiving thread is inside the
    // sanitizer's own locks, and runs every handler with all signals blocked: signals sent to
    // threads other than the main thread (which sends to itself from plain code) could deadlock it,
    // and a guard that keeps the mask always leaves everything blocked. Neither is drawn then.
#if defined(__SANITIZE_THREAD__)
    bool threadSanitizer = true;
#else
    bool threadSanitizer = false;
#endif
};

// The script of `seed`: most have 10 to 60 steps, a few several hundred in which the handlers keep
// the host alive. The same seed always gives the same script.
Script draw(uint64_t seed, const DrawOptions& options = {});
// Whether every step of `s` is of a kind `options` lets draw (a written script may hold others).
bool drawable(const Script& s, const DrawOptions& options = {});

// ---------------------------------------------------------------------------------------------
// Running

// One line a host handler wrote as it was called (or a note of main's).
struct TraceLine {
    int16_t step = 0;
    int8_t slot = 0;         // -1: a note
    uint8_t info = 0;        // called in the SA_SIGINFO form
    uint8_t depth = 0;       // host handler calls active on the thread, this one included
    uint8_t role = 0;        // Main .. kLastWorker, kOtherThread
    uint8_t mask = 0;        // Signals blocked at entry (Bus, Usr1, Usr2)
    uint8_t altStack = 0;    // running on the alternate stack
    uint8_t kind = 0;        // kKind* bits
    uint8_t foreign = 0;     // a fault (si_code > 0) outside every page of the host's own
};
constexpr uint8_t kKindFault = 1;   // the thread was inside its own access of a cut page
constexpr uint8_t kKindSiCode = 2;  // SA_SIGINFO and si_code > 0
bool operator==(const TraceLine& a, const TraceLine& b);  // every field but foreign
inline bool operator!=(const TraceLine& a, const TraceLine& b) { return !(a == b); }

// How a child ended.
constexpr int kExitLooped = 90;      // more than 64 host handler calls in one step
constexpr int kExitHung = 91;        // a step ran longer than 10 s
constexpr int kExitNoEditions = 92;  // the loaded world could not load the editions
constexpr int kExitHarness = 93;     // the harness itself failed (no fault page, no thread)

struct RunResult {
    bool ran = false;
    int status = 0;           // wait status
    bool killedLate = false;  // the parent ended it after its time limit
    int lastStep = -1;        // the step running when it ended
    int stoppedAt = -1;       // the parent ended it as it reached this step, where its bare run looped or hung
    bool overflow = false;    // more lines than the shared buffer holds
    std::vector<TraceLine> lines;
    bool looped() const;
    bool hung() const;
};

struct Verdict {
    bool skipped = false;     // the bare run loops or hangs by itself before the editions are loaded
    bool differs = false;
    int comparedBefore = -1;  // the runs were compared up to this step only (the bare run loops or hangs there); -1: whole
    std::vector<std::string> reasons;
};

struct Outcome {
    RunResult bare, loaded;
    Verdict verdict;
};

// The index of the first Load step of `s`, its length when it has none.
int firstLoad(const Script& s);

// Compares the runs of one script: their ends, the trace of every thread, and that no host handler
// saw a fault outside the host's pages. A bare run that loops or hangs at a step after the first
// Load is compared up to that step (the traces before it, and the loaded run must not end, loop or
// hang before it); one that does so at the first Load or earlier leaves nothing to compare: the
// script is skipped.
Verdict compare(const Script& script, const RunResult& bare, const RunResult& loaded);

// The environment variable that names the folder of the bundles the loaded world loads.
constexpr const char* kBundlesEnv = "TV_GUARD_DIFF_BUNDLES";
// The folder of the bundles to load (it holds JoxQel.vst3 and ZavJoxQel.vst3): the one
// TV_GUARD_DIFF_BUNDLES names when it is set, else the build's own vst3 folder. Any thread.
std::string defaultBundles();
// The bundle of `edition` ("JoxQel", "ZavJoxQel") in `folder`. Any thread.
std::string bundleIn(const std::string& folder, const char* edition);
// Why the editions' bundles in `folder` cannot be loaded (a bundle or its shared object is
// missing); empty when both are there. Any thread.
std::string bundlesMissing(const std::string& folder);

// The processors this process may run on (its affinity mask, e.g. one under taskset -c 0): as many
// children at a time as that keeps each run's timing as it is on an idle machine. Any thread.
int usableProcessors();

// Runs scripts in child processes, `jobs` at a time (each script takes two: bare and loaded).
// Scripts start in order; `done` hears of each as its runs end (in no particular order) and
// returning false stops starting new ones (those running end first). Call from a process that has
// no other threads and never loaded the editions. With `loadedWorld` false only the bare runs are
// made. The loaded world loads the bundles in `bundles`.
class Runner {
public:
    explicit Runner(int jobs, bool loadedWorld = true, std::string bundles = defaultBundles())
        : jobs_(jobs < 1 ? 1 : jobs), loadedWorld_(loadedWorld), bundles_(std::move(bundles)) {}
    std::vector<Outcome> run(const std::vector<Script>& scripts,
                             const std::function<bool(std::size_t, const Outcome&)>& done = {}) const;
    int jobs() const { return jobs_; }
    const std::string& bundles() const { return bundles_; }

private:
    int jobs_;
    bool loadedWorld_;
    std::string bundles_;
};

// ---------------------------------------------------------------------------------------------
// Shrinking

// Whether each of a batch of scripts still differs.
using BatchCheck = std::function<std::vector<bool>(const std::vector<Script>&)>;

struct ShrinkBudget {
    int batch = 4;          // candidates checked at once
    double seconds = 300;   // no new batch after that
};

// A shortest form of `script` that still differs: drops chunks of steps and single steps while the
// difference stays, and tries simpler arguments for each step and the setup.
Script shrink(const Script& script, const BatchCheck& differs, const ShrinkBudget& budget = {});
// A check that runs the candidates through `runner` and counts those that differ the way `found`
// does (its first reason names the same end, thread or world), so that shrinking a difference never
// wanders off to another that depends on timing.
BatchCheck differsLike(const Runner& runner, const Verdict& found);

// A script run again `times` at once: how many runs differed, and one that differed (else the first).
struct Rerun {
    int runs = 0, differed = 0;
    Outcome shown;
};
Rerun rerun(const Runner& runner, const Script& script, int times);

// ---------------------------------------------------------------------------------------------
// Differences the README states
//
// The README lists what still differs with the editions loaded. A difference counts as stated only
// when one rule of the table below proves it is that one:
//   (a) the script run again with the rule neutralised in both worlds (a host that chains or puts
//       itself in again another way, or one tick more) ran in both worlds, never skipped and never
//       compared short of where the runs first part, and came out alike every time;
//   (b) the trace shows the rule's condition: the handler it is about is put in, put in again or
//       chained through as the rule says, where the runs part;
//   (c) the first line in which the runs part belongs to the handler or the step the rule names.
// A loaded run that loops or hangs where the bare one does not, or a host handler that sees a fault
// of the bus, is never stated.

// Where two runs of one script first part: the earliest step at which a thread's trace or the ends
// differ.
struct Parting {
    struct Line {
        int role = 0;
        std::size_t index = 0;  // in the thread's trace
        bool inBare = false, inLoaded = false;
        TraceLine bare, loaded;
    };
    int step = -1;            // -1: the runs do not part
    bool ends = false;        // a run ended there, and the other did not end alike
    std::vector<Line> lines;  // the first differing line of each thread that parts at `step`
};
// Where the runs of `o` part (compared as o.verdict says). Any thread.
Parting partingOf(const Outcome& o);

// What a rule finds in one differing script.
struct Finding {
    bool holds = false;  // (b) and (c) hold
    std::string why;     // what the trace shows (one line), or why the rule does not apply
    Setup neutral;       // the setup that neutralises the rule in both worlds
};

// A difference the README states, told by a neutralisation and a condition on the trace.
struct StatedRule {
    const char* name;
    const char* statement;  // what the README says, in short
    Finding (*find)(const Script& script, const Outcome& o, const Parting& at);
};
// The table of rules, one for each statement of the README that the traces can show.
const std::vector<StatedRule>& statedRules();

// Why a difference can never be stated (a loaded host loops or hangs where the bare one does not, a
// host handler saw a fault of the bus); empty when it may be. Any thread.
std::string neverStated(const Outcome& o);

struct RuleVerdict {
    bool stated = false;
    std::string why;  // one line: what proves it, or what is missing
};
// Whether `rule` states the difference of `o`, given the runs of the script made with the rule
// neutralised (`reruns`, of the setup the rule's finding gives). Any thread.
RuleVerdict judge(const StatedRule& rule, const Script& script, const Outcome& o, const std::vector<Outcome>& reruns);

struct Classification {
    enum Kind { Alike, Skipped, Stated, Differs } kind = Alike;
    std::string rule;  // Stated: the rule's name
    std::string why;   // Stated: what proves it; Differs: what each rule lacks
};
// Classifies the outcome of `script`: a difference is stated when a rule of the table states it
// (its neutralised script is run `times` at once through `runner`). Call as Runner::run.
Classification classify(const Runner& runner, const Script& script, const Outcome& o, int times);

// ---------------------------------------------------------------------------------------------
// Printing

std::string printStep(const Step& s);
std::string printSetup(const Setup& s);
// One step a line, as it would be written in a test.
std::string printScript(const Script& s);
std::string printLine(const TraceLine& l);
std::string describe(const RunResult& r);
// Both traces per thread side by side, differing lines marked.
std::string printTraces(const RunResult& bare, const RunResult& loaded);
// The script, the statuses, the reasons and the traces.
std::string report(const Script& s, const Outcome& o);
// The same for a script run again, with how often it differed.
std::string report(const Script& s, const Rerun& r);
const char* roleName(int role);

} // namespace guarddiff
