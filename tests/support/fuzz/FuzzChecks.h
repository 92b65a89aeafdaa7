#pragma once
// Checks shared by the fuzz targets of the state readers. A failed check aborts, so the fuzzer
// keeps the input that led to it.
#include "framework/IByteChunk.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tvfuzz {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The bytes of a chunk, as a seed.
inline std::string bytes(const iplug::IByteChunk& chunk)
{
    return std::string(reinterpret_cast<const char*>(chunk.GetData()), static_cast<std::size_t>(chunk.Size()));
}

// A chunk holding the fuzzer's input.
inline iplug::IByteChunk chunkOf(const uint8_t* data, size_t size)
{
    iplug::IByteChunk chunk;
    if (size > 0)
        chunk.PutBytes(data, static_cast<int>(size));
    return chunk;
}

// Every parameter of plug holds a finite value inside its range.
template <class Plugin>
void checkParamsInRange(Plugin& plug)
{
    for (int i = 0; i < plug.NParams(); ++i) {
        const iplug::IParam& p = *plug.GetParam(i);
        check(std::isfinite(p.Value()) && p.Value() >= p.GetMin() && p.Value() <= p.GetMax());
    }
}

// Whatever plug holds saves, reloads in full, and saves again to the same chunk.
template <class Plugin>
void checkSavesAndReloads(Plugin& plug)
{
    iplug::IByteChunk saved;
    check(plug.SerializeState(saved));
    check(plug.UnserializeState(saved, 0) == saved.Size());
    iplug::IByteChunk again;
    plug.SerializeState(again);
    check(again.IsEqual(saved));
}

} // namespace tvfuzz
