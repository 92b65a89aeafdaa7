#pragma once
// Periodic callback on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace iplug {

class Timer {
public:
    using ITimerFunction = std::function<void(Timer& t)>;

    // Starts a timer that calls func every intervalMs milliseconds (at least 1) on its own thread,
    // which takes none of the host's signals (OwnThreadSignals); nullptr when the thread cannot be
    // started. The caller owns the result. Any thread but audio.
    static Timer* Create(ITimerFunction func, uint32_t intervalMs);

    // Stops the timer; when it returns no callback runs or will run. Never call it from the
    // callback itself (it then only asks the loop to end). Any thread but audio.
    void Stop();
    // Stops, then frees. Any thread but audio and the timer's own.
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Interval in milliseconds. Any thread.
    uint32_t GetInterval() const { return mIntervalMs; }

private:
    Timer(ITimerFunction func, uint32_t intervalMs);
    void Run();

    ITimerFunction mFunc;
    uint32_t mIntervalMs;
    std::mutex mMutex;
    std::condition_variable mCv;
    bool mStopRequested = false;
    std::thread mThread;
};

} // namespace iplug
