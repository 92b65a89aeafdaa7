// Names from outside (state chunks, preset files) that a byte-wise or lead-byte count lets
// through, with what each name field keeps of them: a preset name or category (64 characters)
// and an instance or source name (63 bytes, as a bus slot holds it). Ill-formed sequences are
// kept as U+FFFD, one for each span the editors draw as one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tvtest {

struct HostileName {
    std::string what;
    std::string bytes;
    std::string asPresetName;  // at most 64 characters
    std::string asBusName;     // at most 63 bytes
};

inline std::string repeated(const std::string& s, std::size_t n)
{
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Continuation bytes 0x80..0xBF in turn.
inline std::string continuationBytes(std::size_t n)
{
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(0x80 + i % 64);
    return out;
}

// The cases; fileSized keeps the long runs to 30,000 bytes so that a preset file with the name
// and the category stays within the size a preset list reads.
inline std::vector<HostileName> HostileNames(bool fileSized = false)
{
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // 70 characters of 1 to 4 bytes: e acute, left arrow, a note, a letter.
    const std::string mixed4 = "\xC3\xA9\xE2\x86\x90\xF0\x9F\x8E\xB5" "a";
    const std::string seventy = repeated(mixed4, 17) + "\xC3\xA9\xE2\x86\x90";
    std::vector<HostileName> cases;
    if (fileSized) {
        cases.push_back({"30,000 bytes 0x80", std::string(30000, '\x80'), repeated(r, 64), repeated(r, 21)});
        cases.push_back({"A and 30,000 continuation bytes", "A" + continuationBytes(30000), "A" + repeated(r, 63),
                         "A" + repeated(r, 20)});
    } else {
        cases.push_back({"16 MiB of 0x80", std::string(16u << 20, '\x80'), repeated(r, 64), repeated(r, 21)});
        cases.push_back({"64 KiB of 0x80", std::string(64u << 10, '\x80'), repeated(r, 64), repeated(r, 21)});
        cases.push_back({"A and 1 MiB of continuation bytes", "A" + continuationBytes(1u << 20), "A" + repeated(r, 63),
                         "A" + repeated(r, 20)});
    }
    cases.push_back({"invalid lead bytes", "\xFF\xFE\xFD Bad", r + r + r + " Bad", r + r + r + " Bad"});
    cases.push_back({"overlong NUL", "x\xC0\x80y", "x" + r + r + "y", "x" + r + r + "y"});
    cases.push_back({"surrogate", "\xED\xA0\x80z", r + r + r + "z", r + r + r + "z"});
    cases.push_back({"valid 70-character multibyte name", seventy, repeated(mixed4, 16),
                     repeated(mixed4, 6) + "\xC3\xA9"});
    return cases;
}

}  // namespace tvtest
