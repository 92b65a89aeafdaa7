// bus_guard_diff: runs seeded host scripts without and with both sharing editions loaded and
// reports the first script whose runs differ in a way the README does not state, shrunk to a
// shortest form that still differs. Every difference is classed as the test classes it: stated
// (with the rule and what proves it) or not.
//
//   bus_guard_diff [--seeds N] [--first S] [--jobs J] [--length L] [--keep-going] [--bundles DIR]
//   bus_guard_diff --seed S [--jobs J] [--length L] [--bundles DIR]
#include "tests/sharing/guarddiff/HostScript.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

using namespace guarddiff;

namespace {

// Settings that parse fills in. A jobs or length of 0 means the option was not given: main then
// takes usableProcessors() for jobs and keeps DrawOptions' own maximum length. The flag single is
// set by --seed and switches main to the one-script path, which never reads seeds, first or
// keepGoing.
struct Options {
    long long seeds = 1000;
    unsigned long long first = 1;
    int jobs = 0;
    int length = 0;
    bool single = false;
    unsigned long long seed = 0;
    bool keepGoing = false;
    std::string bundles = defaultBundles();
};

// Printed on stderr whenever parse fails, after which main exits with status 2 without running
// anything.
void usage() {
    std::fprintf(stderr,
                 "usage: bus_guard_diff [--seeds N] [--first S] [--jobs J] [--length L] [--keep-going] [--bundles DIR]\n"
                 "       bus_guard_diff --seed S [--jobs J] [--length L] [--bundles DIR]\n"
                 "  --seeds N     scripts to run (1000)\n"
                 "  --first S     seed of the first script (1)\n"
                 "  --jobs J      child processes at a time (the processors it may run on)\n"
                 "  --length L    at most L steps a script\n"
                 "  --seed S      run the script of seed S alone and print both traces\n"
                 "  --keep-going  report every script that differs instead of stopping at the first\n"
                 "  --bundles DIR load JoxQel.vst3 and ZavJoxQel.vst3 from DIR (TV_GUARD_DIFF_BUNDLES, else the\n"
                 "                build's own vst3 folder)\n");
}

// Walks argv once from left to right, and a later flag overwrites an earlier one of the same name.
// An unknown flag, a flag without its value or a number that does not parse returns false at once,
// so a command line that was only partly read never runs.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Reads the next argument as a base-10 number and moves i past it, so the value is never
        // taken for a flag; trailing characters such as "12x" fail. The result is cast to the
        // field's own type, so this one lambda serves the long long, unsigned long long and int
        // fields.
        auto value = [&](auto& out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            if (!end || *end) return false;
            out = static_cast<std::remove_reference_t<decltype(out)>>(v);
            return true;
        };
        bool ok = true;
        // The positivity checks come after the cast, so "--seeds 0", "--jobs 0" and "--length 0"
        // are refused, which keeps 0 free to mean that jobs or length was not given.
        if (a == "--seeds") ok = value(o.seeds) && o.seeds > 0;
        else if (a == "--first") ok = value(o.first);
        else if (a == "--jobs") ok = value(o.jobs) && o.jobs > 0;
        else if (a == "--length") ok = value(o.length) && o.length > 0;
        else if (a == "--seed") ok = value(o.seed), o.single = true;
        else if (a == "--keep-going") o.keepGoing = true;
        else if (a == "--bundles" && i + 1 < argc) o.bundles = argv[++i];
        else ok = false;
        if (!ok) return false;
    }
    return true;
}

// A reason with its numbers left out: differences of one kind at other steps read alike.
std::string withoutNumbers(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            if (out.empty() || out.back() != '#') out += '#';
        } else {
            out += c;
        }
    }
    return out;
}

// `text` with every line indented, for a list under a seed.
std::string indented(const std::string& text) {
    std::string out = "    ";
    for (char c : text) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

// Runs of a script with a rule neutralised, for each rule that may state a difference.
constexpr int kReruns = 2;

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Shrinks a script that differs and prints it with both runs of the shrunk form.
void shrinkAndReport(const Runner& runner, const Script& script, const Outcome& found) {
    std::printf("seed %llu differs (%zu steps):\n", static_cast<unsigned long long>(script.seed), script.steps.size());
    for (const std::string& why : found.verdict.reasons) std::printf("  - %s\n", why.c_str());
    std::printf("bare:   %s\nloaded: %s\nshrinking...\n", describe(found.bare).c_str(), describe(found.loaded).c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    ShrinkBudget budget;
    budget.batch = runner.jobs();
    const Script shrunk = shrink(script, differsLike(runner, found.verdict), budget);
    std::printf("\nseed %llu shrunk from %zu to %zu steps in %.0f s:\n%s", static_cast<unsigned long long>(script.seed),
                script.steps.size(), shrunk.steps.size(), secondsSince(start),
                report(shrunk, rerun(runner, shrunk, runner.jobs())).c_str());
}

} // namespace

// Exit status is 2 for bad options or bundles that cannot be loaded, 1 when a script differs in a
// way no stated rule proves, and 0 otherwise; stated differences and skipped scripts never make it
// 1.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    if (o.jobs == 0) o.jobs = usableProcessors();
    DrawOptions draw;
    if (o.length > 0) draw.maxLength = o.length;
    // bundlesMissing gives an empty string when both bundles can be loaded and a message
    // otherwise; this is checked before any child runs, so no script is charged with a loading
    // failure.
    if (const std::string missing = bundlesMissing(o.bundles); !missing.empty()) {
        std::fprintf(stderr, "bus_guard_diff: the bundles in %s cannot be loaded: %s\n", o.bundles.c_str(), missing.c_str());
        return 2;
    }
    std::printf("bundles: %s\n", o.bundles.c_str());
    const Runner runner(o.jobs, true, o.bundles);

    // One-script mode: draws the seed, runs it once and prints both traces, then classifies it
    // with kReruns reruns. Only a Differs result shrinks the script and returns 1.
    if (o.single) {
        const Script s = guarddiff::draw(o.seed, draw);
        const Outcome out = runner.run({s})[0];
        std::printf("%s", report(s, out).c_str());
        const Classification c = classify(runner, s, out, kReruns);
        switch (c.kind) {
        case Classification::Alike: std::printf("alike\n"); break;
        case Classification::Skipped:
            std::printf("skipped: the bare host %s, before anything the editions do\n", describe(out.bare).c_str());
            break;
        case Classification::Stated: std::printf("stated: %s: %s\n", c.rule.c_str(), c.why.c_str()); break;
        case Classification::Differs: std::printf("differs\n%s\n", indented(c.why).c_str()); break;
        }
        if (c.kind == Classification::Differs) {
            std::printf("\n");
            shrinkAndReport(runner, s, out);
        }
        return c.kind == Classification::Differs ? 1 : 0;
    }

    std::vector<Script> scripts;
    // Every script is drawn before any run, with seeds first up to first+seeds-1; for example
    // --first 5 --seeds 3 gives 5, 6 and 7.
    for (long long i = 0; i < o.seeds; ++i) scripts.push_back(guarddiff::draw(o.first + static_cast<unsigned long long>(i), draw));
    const auto start = std::chrono::steady_clock::now();
    long long ran = 0, skipped = 0, compareShort = 0, differed = 0;
    std::map<std::string, std::vector<unsigned long long>> kinds;   // first reason -> seeds
    std::map<std::string, std::vector<unsigned long long>> stated;  // rule of the README -> seeds
    // A value of scripts.size() stands for "none found". std::min below keeps the lowest index, so
    // the script shrunk at the end is the earliest unstated difference even when a chunk holds
    // several.
    std::size_t firstDiffering = scripts.size();
    std::vector<Outcome> outcomes(scripts.size());
    // In chunks: a script that differs is classified (run again with the rule of a difference the
    // README states neutralised, where its trace shows that rule), and only a difference no rule
    // states counts (and stops the run).
    constexpr std::size_t kChunk = 200;
    // Without --keep-going the loop stops after the chunk in which an unstated difference appears,
    // though that whole chunk is still classified. With 1000 seeds and a difference at index 250,
    // chunks [0,200) and [200,400) run and the rest never do.
    for (std::size_t from = 0; from < scripts.size() && (o.keepGoing || firstDiffering == scripts.size()); from += kChunk) {
        const std::vector<Script> chunk(scripts.begin() + long(from),
                                        scripts.begin() + long(std::min(scripts.size(), from + kChunk)));
        const std::vector<Outcome> got = runner.run(chunk);
        for (std::size_t k = 0; k < got.size(); ++k) {
            const std::size_t i = from + k;
            // Kept so that the outcome of the first differing script can be handed to
            // shrinkAndReport after the loop.
            const Outcome& out = outcomes[i] = got[k];
            const unsigned long long seed = scripts[i].seed;
            ++ran;
            if (out.verdict.skipped) {
                ++skipped;
                std::printf("seed %llu skipped: the bare host %s\n", seed, describe(out.bare).c_str());
            } else if (out.verdict.comparedBefore >= 0) {
                ++compareShort;
            }
            if (!out.verdict.differs) continue;
            // classify runs the script again for the rules it tries, which makes this the slow
            // step; only scripts that differ reach it.
            const Classification c = classify(runner, scripts[i], out, kReruns);
            if (c.kind == Classification::Stated) {
                stated[c.rule].push_back(seed);
                std::printf("seed %llu stated: %s: %s\n", seed, c.rule.c_str(), c.why.c_str());
                std::fflush(stdout);
                continue;
            }
            ++differed;
            firstDiffering = std::min(firstDiffering, i);
            if (o.keepGoing) {
                std::printf("seed %llu differs: bare %s, loaded %s\n", seed, describe(out.bare).c_str(),
                            describe(out.loaded).c_str());
                for (const std::string& reason : out.verdict.reasons) std::printf("  - %s\n", reason.c_str());
                std::printf("%s\n", indented(c.why).c_str());
                std::fflush(stdout);
                // Grouped under the first reason with its digits folded, so the summary shows one
                // line per kind of difference with its count and first seed.
                kinds[withoutNumbers(out.verdict.reasons.front())].push_back(seed);
            }
        }
        // Progress goes to stderr so that stdout holds only the report.
        std::fprintf(stderr, "%lld scripts, %.0f s\n", ran, secondsSince(start));
    }
    const double seconds = secondsSince(start);
    if (!stated.empty()) {
        std::printf("\ndifferences the README states, by rule:\n");
        // Printed in the order of statedRules() rather than the map's alphabetical order; a rule
        // that no seed matched is left out.
        for (const StatedRule& rule : statedRules()) {
            const auto seeds = stated.find(rule.name);
            if (seeds == stated.end()) continue;
            std::printf("  %4zu  %s (%s): seeds", seeds->second.size(), rule.name, rule.statement);
            for (const unsigned long long seed : seeds->second) std::printf(" %llu", seed);
            std::printf("\n");
        }
    }
    if (o.keepGoing && !kinds.empty()) {
        std::printf("\nother differences by their first reason:\n");
        for (const auto& [why, seeds] : kinds) std::printf("  %4zu  %s (seed %llu, ...)\n", seeds.size(), why.c_str(), seeds.front());
    }
    // Shrinking comes after the summaries, and in --keep-going mode only the lowest-index unstated
    // difference is shrunk.
    if (firstDiffering < scripts.size()) {
        std::printf("\n");
        shrinkAndReport(runner, scripts[firstDiffering], outcomes[firstDiffering]);
    }
    long long statedCount = 0;
    // The total of seeds across rules; each stated seed was filed under exactly one rule.
    for (const auto& entry : stated) statedCount += static_cast<long long>(entry.second.size());
    std::printf("\n%lld scripts ran in %.0f s: %lld skipped (the bare host loops or hangs before the editions load), "
                "%lld compared up to the step where the bare host loops or hangs, %lld differed as the README states, "
                "%lld differed otherwise\n",
                ran, seconds, skipped, compareShort, statedCount, differed);
    return differed ? 1 : 0;
}
