#include "framework/Timer.h"

#include "framework/OwnThreadSignals.h"

#include <system_error>

namespace iplug {

Timer* Timer::Create(ITimerFunction func, uint32_t intervalMs) {
    if (!func) return nullptr;
    Timer* t = new Timer(std::move(func), intervalMs < 1 ? 1 : intervalMs);
    try {
        t->mThread = OwnThreadSignals::start([t] { t->Run(); });
    } catch (const std::system_error&) {
        delete t;
        return nullptr;
    }
    return t;
}

Timer::Timer(ITimerFunction func, uint32_t intervalMs) : mFunc(std::move(func)), mIntervalMs(intervalMs) {}

Timer::~Timer() { Stop(); }

void Timer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopRequested = true;
    }
    mCv.notify_all();
    if (!mThread.joinable()) return;
    if (mThread.get_id() == std::this_thread::get_id()) {
        // Asked from inside the callback: the loop ends after it; the owner's later Stop joins.
        return;
    }
    mThread.join();
}

void Timer::Run() {
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + std::chrono::milliseconds(mIntervalMs);
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        if (mCv.wait_until(lock, next, [this] { return mStopRequested; })) return;
        lock.unlock();
        try {
            mFunc(*this);
        } catch (...) {
            // A failing tick must not end the host process; the next tick runs as planned.
        }
        lock.lock();
        if (mStopRequested) return;
        next += std::chrono::milliseconds(mIntervalMs);
        const auto now = clock::now();
        if (next < now) next = now + std::chrono::milliseconds(mIntervalMs);  // skip missed ticks
    }
}

} // namespace iplug
