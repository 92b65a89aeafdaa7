// Stand-alone driver for a fuzz target where libFuzzer is not used: runs the seeds, then a
// fixed number of deterministic mutations of them (bit flips, interesting bytes and 32-bit
// words, truncations, insertions, erasures, splices).
#include "tests/singleband/fuzz/FuzzSeeds.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Applies one to four edits chosen by rng, so a given generator state always yields the same
// mutated input. Case 2 writes one of the words in native byte order, and case 6 splices a random
// slice of a random seed into the input.
void mutate(std::string& s, std::mt19937& rng, const std::vector<std::string>& seeds)
{
    // Returns an index in [0, n), or 0 when n is 0. The insert and resize cases pass size + 1, so
    // they also work on an empty string.
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t(0) : std::size_t(rng() % n); };
    static const int32_t words[] = {0, 1, -1, 0x7FFFFFFF, static_cast<int32_t>(0x80000000), 8000, 100, 99, 8001,
                                    0x4B57444A, 25, 26, 255};
    static const uint8_t bytes[] = {0, 1, 0x7F, 0x80, 0xFF, '\n', '\r', '=', '#', '\t', '.', ',', 'e', '-'};
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 8) {
        case 0:
            if (!s.empty())
                s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
            break;
        case 1:
            if (!s.empty())
                s[pick(s.size())] = static_cast<char>(bytes[pick(sizeof bytes)]);
            break;
        case 2:
            if (s.size() >= 4) {
                const int32_t w = words[pick(sizeof words / sizeof words[0])];
                // Offsets up to size - 4 keep the 4-byte write inside the string; for a 4-byte
                // string the only offset is 0.
                std::memcpy(&s[pick(s.size() - 3)], &w, 4);
            }
            break;
        case 3: s.resize(pick(s.size() + 1)); break;
        case 4: s.insert(pick(s.size() + 1), std::string(1 + pick(16), static_cast<char>(rng()))); break;
        case 5:
            if (!s.empty()) {
                const std::size_t at = pick(s.size());
                // Erases 1 to size - at bytes starting at at, so the range never runs past the
                // end.
                s.erase(at, 1 + pick(s.size() - at));
            }
            break;
        case 6: {
            const std::string& other = seeds[pick(seeds.size())];
            const std::size_t from = pick(other.size() + 1);
            s.insert(pick(s.size() + 1), other.substr(from, pick(other.size() - from + 1)));
            break;
        }
        default:
            for (int i = 0; i < 8; ++i)
                s.push_back(static_cast<char>(rng()));
            break;
        }
    }
}

void runOne(const std::string& s)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

} // namespace

int main(int argc, char** argv)
{
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    std::vector<std::string> seeds = FuzzSeeds();
    // The empty input is run once and can also be grown by the insert and append cases.
    seeds.push_back(std::string());
    for (const std::string& seed : seeds)
        runOne(seed);
    // A fixed generator seed makes each run repeat the same inputs. A non-numeric argument makes
    // strtol return 0, which runs only the seeds.
    std::mt19937 rng(20261213u);
    for (long i = 0; i < iterations; ++i) {
        std::string input = seeds[rng() % seeds.size()];
        mutate(input, rng, seeds);
        runOne(input);
    }
    // Reaching this line means no input aborted or crashed the process.
    std::printf("%ld mutated inputs over %zu seeds: no fault\n", iterations, seeds.size());
    return 0;
}
