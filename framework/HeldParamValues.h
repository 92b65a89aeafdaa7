#pragma once
// The value each parameter was last handed to the plug-in with, so that a write of the value it
// already holds (the framework's initialize sweep, a host echoing or re-sending values) can be told
// apart from a change.
#include <atomic>
#include <cmath>
#include <memory>

namespace iplug {

class HeldParamValues {
public:
    // Normalized values closer than this are one value: a value that went through a host's
    // normalized form (some keep it in single precision) may come back different in its last
    // bits; any edit a user or host makes is far larger.
    static constexpr double kSame = 1e-6;

    // Room for count parameters, all held at 0 until Hold sets them. Host thread, construction.
    explicit HeldParamValues(int count)
        : mCount(count > 0 ? count : 0), mValues(std::make_unique<std::atomic<double>[]>(std::size_t(mCount)))
    {
    }

    // Holds `normalized` for parameter index without telling whether it changed. Any thread, lock-free.
    void Hold(int index, double normalized)
    {
        if (index >= 0 && index < mCount)
            mValues[index].store(normalized, std::memory_order_relaxed);
    }

    // True when `normalized` differs from the value held for parameter index, which it then
    // becomes; a value within kSame of it leaves the held value as it is, so that steps too small
    // to count still add up to a change. An index outside the table always counts as a change.
    // Any thread, lock-free.
    bool Changed(int index, double normalized)
    {
        if (index < 0 || index >= mCount)
            return true;
        if (std::fabs(mValues[index].load(std::memory_order_relaxed) - normalized) <= kSame)
            return false;
        mValues[index].store(normalized, std::memory_order_relaxed);
        return true;
    }

private:
    int mCount;
    std::unique_ptr<std::atomic<double>[]> mValues;
};

} // namespace iplug
