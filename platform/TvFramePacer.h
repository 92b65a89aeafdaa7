#pragma once
// Frame pacing of an editor loop. Each loop turn the editor hands the pacer a cheap signal of
// what it would draw (a hash or version of its draw state); a frame is drawn only when that
// signal changed, the window was exposed or resized, or an animation runs. Turns come at 60 Hz,
// or at 30 Hz while frames cost more than half of the 60 Hz interval; after half a second without
// a frame they come at 20 Hz until something changes (an idle editor then costs almost nothing).
// Input is never paced: the loop waits for window events until the next turn is due, handles them
// as they come and tells the pacer, whose next turn then comes as soon as the frame rate allows.
// Every turn first takes the events already queued, also when it is due at once because the last
// frame cost more than the interval: an overrun makes the next frame later, never the input.
//
// Pure logic: the clock and the frame costs are passed in, so tests can drive it. One pacer
// belongs to one editor thread.
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tvui {

class FramePacer {
public:
    static constexpr double kFastInterval = 1.0 / 60.0;  // seconds between turns
    static constexpr double kSlowInterval = 1.0 / 30.0;  // while frames are expensive
    // A frame costing more than this share of the fast interval switches to the slow interval.
    static constexpr double kSlowShare = 0.5;
    // Consecutive cheap frames that switch back to the fast interval.
    static constexpr int kCheapFramesToRecover = 8;
    static constexpr double kIdleInterval = 1.0 / 20.0;  // between turns of an idle editor
    // Consecutive turns without a frame that make the editor idle.
    static constexpr int kIdleTurns = 30;

    // Seconds from now until the next turn is due; 0 when it is due. Editor thread.
    double untilNextTurn(double now) const;
    // One loop turn at `now` with the editor's draw-state signal: true when a frame must be drawn
    // now. Schedules the next turn. Editor thread.
    bool turn(double now, std::uint64_t drawState);
    // Reports the cost in seconds of the frame drawn after the last turn that returned true. Editor thread.
    void frameDrawn(double seconds);

    // The window was exposed, or something the draw-state signal does not cover changed: the next
    // turn draws. Editor thread.
    void invalidate() { pending_ = true; }
    // The view's size or scale changed: the next turn draws and frame costs are judged afresh. Editor thread.
    void resized();
    // While an animation runs every turn draws. Editor thread.
    void setAnimating(bool running) { animating_ = running; }
    // Window events were handled at `now`: the next turn comes as soon as the frame interval
    // allows, also when idle. Editor thread.
    void inputArrived(double now);

    // Current interval between frames in seconds. Editor thread.
    double interval() const { return slow_ ? kSlowInterval : kFastInterval; }
    // True while turns come at the idle rate. Editor thread.
    bool idle() const { return quietTurns_ >= kIdleTurns; }
    // True while frames are paced at 30 Hz. Editor thread.
    bool slow() const { return slow_; }

private:
    bool started_ = false;      // a turn has been made
    double nextTurn_ = 0.0;     // clock time the next turn is due
    double lastTurn_ = 0.0;
    int quietTurns_ = 0;        // turns since the last frame
    bool haveState_ = false;    // lastState_ holds the signal of the last drawn frame
    std::uint64_t lastState_ = 0;
    bool pending_ = true;       // expose, resize or invalidate since the last frame
    bool animating_ = false;
    bool slow_ = false;
    int cheapFrames_ = 0;
};

// Builds a draw-state signal for FramePacer::turn: FNV-1a over the values an editor draws.
// Quantize values to what the display resolves before adding them. Any thread.
class StateHasher {
public:
    // Adds the bytes of a trivially copyable value (floats: their bit pattern).
    template <class T>
    StateHasher& add(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>, "hash plain values");
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) hash_ = (hash_ ^ b) * 0x100000001b3ull;
        return *this;
    }
    // The signal so far.
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

}  // namespace tvui
