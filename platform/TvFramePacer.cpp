/*
 * Implements the pacing schedule: turn decides whether to draw and moves the due time on a fixed
 * grid, inputArrived pulls that due time earlier, and frameDrawn and resized switch between the
 * fast and slow intervals.
 */
#include "platform/TvFramePacer.h"

#include <algorithm>
#include <cmath>

namespace tvui {

double FramePacer::untilNextTurn(double now) const {
    // Before the first turn the pacer reports a turn as due at once.
    if (!started_) return 0.0;
    const double left = nextTurn_ - now;
    return left > 0.0 ? left : 0.0;
}

bool FramePacer::turn(double now, std::uint64_t drawState) {
    // Keep a steady grid of turns; after a stall (a slow frame, a busy host) start a new one.
    const bool draw = pending_ || animating_ || !haveState_ || drawState != lastState_;
    if (draw) {
        pending_ = false;
        haveState_ = true;
        lastState_ = drawState;
        quietTurns_ = 0;
    } else if (quietTurns_ < kIdleTurns) {
        ++quietTurns_;
    }
    const double step = idle() ? kIdleInterval : interval();
    // Example at 60 Hz with a turn due at 1.000: a turn at 1.005 keeps the grid and is next due at
    // 1.0167. A turn at 1.020, late by a full step, restarts the grid at 1.0367.
    if (!started_ || !std::isfinite(nextTurn_) || now - nextTurn_ >= step) nextTurn_ = now + step;
    else nextTurn_ += step;
    started_ = true;
    lastTurn_ = now;
    return draw;
}

void FramePacer::inputArrived(double now) {
    quietTurns_ = 0;
    if (!started_) return;
    // Never earlier than one interval after the last turn. Example: last turn 2.000, input at
    // 2.004, idle turn due at 2.05, so the next turn becomes due at 2.0167.
    const double soonest = std::max(now, lastTurn_ + interval());
    if (soonest < nextTurn_) nextTurn_ = soonest;
}

void FramePacer::frameDrawn(double seconds) {
    // Negative and NaN costs are ignored.
    if (!(seconds >= 0.0)) return;
    // The threshold is about 8.3 ms, and eight cheap frames in a row are needed to return to the
    // fast interval.
    if (seconds > kSlowShare * kFastInterval) {
        slow_ = true;
        cheapFrames_ = 0;
    } else if (slow_ && ++cheapFrames_ >= kCheapFramesToRecover) {
        slow_ = false;
        cheapFrames_ = 0;
    }
}

void FramePacer::resized() {
    pending_ = true;
    slow_ = false;
    cheapFrames_ = 0;
}

}  // namespace tvui
