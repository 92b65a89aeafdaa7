#pragma once
// Building blocks of the multiband editor's frame signals: a hash over plain values and strings,
// and values quantized to their smallest visible step. Any thread.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace zavui {

// FNV-1a over plain values.
class Hasher {
public:
    // Mixes in the bytes of a plain value. Any thread.
    template <class T>
    Hasher& add(const T& v)
    {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
        for (size_t i = 0; i < sizeof(T); ++i)
            h_ = (h_ ^ b[i]) * 0x100000001b3ull;
        return *this;
    }
    // Mixes in a string's characters and length. Any thread.
    Hasher& add(const std::string& s)
    {
        for (unsigned char c : s)
            h_ = (h_ ^ c) * 0x100000001b3ull;
        return add(s.size());
    }
    // The hash so far. Any thread.
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// v in steps of step (the smallest visible change).
inline std::int32_t Steps(float v, float step)
{
    return std::isfinite(v) ? static_cast<std::int32_t>(std::lround(std::clamp(v, -1e6f, 1e6f) / step)) : 0;
}

} // namespace zavui
