#pragma once
// A minimal editor built the way the plug-in editors use the platform layer: its own
// thread with a world, a child view of the host's window, a 60 Hz frame loop on
// update(timeout), a canvas and a presenter. Tests drive it from the host side.
#include "platform/TvEditorSurface.h"
#include "platform/TvX11Errors.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

class EditorHarness {
public:
    static constexpr int kClearR = 20, kClearG = 40, kClearB = 200;  // background of every frame
    // The red marker rectangle, in pixels.
    static constexpr int kMarkX = 10, kMarkY = 10, kMarkW = 50, kMarkH = 30;

    ~EditorHarness() { close(); }

    // Starts the editor thread on a child of parent. Host thread.
    void open(const std::string& display, unsigned long parent, std::optional<tvui::PresenterKind> kind) {
        close();
        display_ = display;
        parent_ = parent;
        kind_ = kind;
        waker_ = tvui::Waker::create();
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }

    // Stops the thread and joins it. Host thread.
    void close() {
        running_ = false;
        if (waker_) waker_->wake();
        if (thread_.joinable()) thread_.join();
    }

    // Waits until frames have been presented beyond the given count; false after about 10 s.
    bool waitFrames(int beyond) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_ > beyond || failed_; }) && !failed_;
    }

    int frames() { std::lock_guard<std::mutex> l(mutex_); return frames_; }
    bool failed() { std::lock_guard<std::mutex> l(mutex_); return failed_; }
    unsigned long viewWindow() const { return viewWindow_.load(); }
    tvui::PresenterKind presenterKind() const { return presenterKind_.load(); }
    unsigned long swallowedErrors() const { return swallowedErrors_.load(); }

    std::vector<tvui::Event> events() {
        std::lock_guard<std::mutex> l(mutex_);
        return events_;
    }

private:
    void run() {
        tvui::EditorSurface surface;
        tvui::EditorSurface::Options options;
        options.className = "TvTest";
        options.displayName = display_;
        options.parent = parent_;
        options.width = 300;
        options.height = 200;
        options.waker = waker_;
        options.presenter.force = kind_;
        const bool created = surface.create(options, [this](tvui::View& v, const tvui::Event& e) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                events_.push_back(e);
            }
            if (e.type == tvui::EventType::keyPress) v.forwardKeyToHost(e.keycode, e.nativeState, true);
        });
        if (!created) return fail();
        presenterKind_ = surface.presenter().kind();
        viewWindow_ = surface.view().nativeWindow();

        double deadline = tvui::World::time();
        while (running_) {
            const double left = deadline - tvui::World::time();
            if (left > 1e-6) {
                surface.world().update(std::min(left, 1.0 / 60.0));
                continue;
            }
            tvui::Canvas& canvas = surface.beginFrame(1.0f);
            canvas.clear(tvui::Color::rgba(kClearR, kClearG, kClearB));
            canvas.beginPath();
            canvas.rect(kMarkX, kMarkY, kMarkW, kMarkH);
            canvas.fillColor(tvui::Color::rgba(255, 0, 0));
            canvas.fill();
            surface.endFrame();
            {
                std::lock_guard<std::mutex> l(mutex_);
                ++frames_;
            }
            cv_.notify_all();
            deadline = tvui::World::time() + 1.0 / 60.0;
            surface.world().update(0);
        }
        swallowedErrors_ = tvui::ownDisplayErrorCount(surface.world().display());
        surface.destroy();
    }

    void fail() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            failed_ = true;
        }
        cv_.notify_all();
    }

    std::string display_;
    unsigned long parent_ = 0;
    std::optional<tvui::PresenterKind> kind_;
    std::shared_ptr<tvui::Waker> waker_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int frames_ = 0;
    bool failed_ = false;
    std::vector<tvui::Event> events_;
    std::atomic<unsigned long> viewWindow_{0};
    std::atomic<tvui::PresenterKind> presenterKind_{tvui::PresenterKind::Headless};
    std::atomic<unsigned long> swallowedErrors_{0};
};

}  // namespace tvtest
