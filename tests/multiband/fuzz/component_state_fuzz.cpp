// Fuzz target: IComponent::setState of a ZavJox instance with arbitrary bytes, handed over by a
// host stream that reads in pieces of varying size, and a getState/setState round trip after it.
#include "multiband/core/ZavJoxPlugin.h"
#include "tests/support/fuzz/FuzzSeeds.h"

#include "public.sdk/source/common/memorystream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using namespace Steinberg;

// Read size of each stream mode (low three bits of the first input byte).
constexpr int32 kPieces[8] = {16384, 1, 3, 4, 7, 100, 4096, 16383};

// A host's stream over the input bytes. Bit 3 of the mode ends the data with kResultFalse (as
// hosts answer a read past the end) instead of a zero-byte read; an endless stream never ends.
class HostStream : public IBStream {
public:
    HostStream(const uint8_t* data, size_t size, uint8_t mode, bool endless = false)
        : mData(data), mSize(size), mMode(mode), mEndless(endless)
    {
    }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytesRead)
            *numBytesRead = 0;
        if (!buffer || numBytes < 0)
            return kInvalidArgument;
        int32 n = std::min(numBytes, kPieces[mMode & 7]);
        if (mEndless) {
            std::memset(buffer, 0x5A, static_cast<size_t>(numBytes));
            n = numBytes;
        } else {
            n = static_cast<int32>(std::min<size_t>(static_cast<size_t>(n), mSize - mPos));
            if (n == 0 && (mMode & 8))
                return kResultFalse;
            if (n > 0)
                std::memcpy(buffer, mData + mPos, static_cast<size_t>(n));
            mPos += static_cast<size_t>(n);
        }
        if (numBytesRead)
            *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten)
            *numBytesWritten = 0;
        return kResultFalse;
    }
    tresult PLUGIN_API seek(int64, int32, int64* result) override
    {
        if (result)
            *result = static_cast<int64>(mPos);
        return kResultFalse;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos)
            *pos = static_cast<int64>(mPos);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
    uint8_t mMode;
    bool mEndless;
};

zavcore::ZavJoxPlugin& plugin()
{
    static zavcore::ZavJoxPlugin* plug = [] {
        // An empty data folder: the machine's own presets stay out of the run.
        const std::string empty = "/tmp/component-state-fuzz-" + std::to_string(::getpid()) + "-none";
        ::setenv("XDG_DATA_HOME", empty.c_str(), 1);
        return new zavcore::ZavJoxPlugin(iplug::InstanceInfo{});
    }();
    return *plug;
}

Vst::IComponent* component()
{
    return static_cast<Vst::IComponent*>(&plugin());
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string stateBytes()
{
    MemoryStream stream;
    check(component()->getState(&stream) == kResultOk);
    return std::string(stream.getData(), static_cast<size_t>(stream.getSize()));
}

} // namespace

std::vector<std::string> FuzzSeeds()
{
    zavcore::ZavJoxPlugin& plug = plugin();
    std::vector<std::string> seeds;
    int mode = 0;
    for (int preset : {0, 11}) {
        plug.GetPresetManager()->ApplyPreset(preset, &plug);
        const std::string state = stateBytes();
        seeds.push_back(std::string(1, static_cast<char>(mode++)) + state);
        seeds.push_back(std::string(1, static_cast<char>(mode++ | 8)) + state.substr(0, state.size() / 2));
    }
    seeds.push_back(std::string(1, '\0') + std::string("\x01\x00\x00", 3));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        // The first empty input stands for a stream that never ends (once: it reads 64 MiB):
        // the size cap has to stop it.
        static bool endlessDone = false;
        if (!endlessDone) {
            endlessDone = true;
            HostStream endless(nullptr, 0, 0, true);
            check(component()->setState(&endless) == kResultFalse);
        }
        return 0;
    }
    HostStream stream(data + 1, size - 1, data[0]);
    const tresult result = component()->setState(&stream);
    check(result == kResultOk || result == kResultFalse);
    if (size - 1 < 4)
        check(result == kResultFalse);
    zavcore::ZavJoxPlugin& plug = plugin();
    if (result == kResultOk) {
        int32_t bypass = 0;
        std::memcpy(&bypass, data + size - 4, 4);
        check(plug.GetBypassed() == (bypass != 0));
    }
    for (int i = 0; i < plug.NParams(); ++i) {
        const iplug::IParam& p = *plug.GetParam(i);
        check(std::isfinite(p.Value()) && p.Value() >= p.GetMin() && p.Value() <= p.GetMax());
    }

    // The state as it now stands goes back in and comes out the same.
    const std::string saved = stateBytes();
    MemoryStream reload(const_cast<char*>(saved.data()), static_cast<TSize>(saved.size()));
    check(component()->setState(&reload) == kResultOk);
    check(stateBytes() == saved);
    return 0;
}
