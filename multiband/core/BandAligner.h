#pragma once
// Keeps the bands of the multiband sum in time with each other. A band's engine path is
// 0, 12 (the 4x master path with an active stage) or 20.5 samples (the 2x Tube path) late;
// while any band is late, every other band is delayed to the same total through two
// stages: the linear twice-oversampling round trip (half-band up and down with no stage in
// between: 20.5 samples and the Tube path's response) and a plain delay of the master
// path's 12 samples.
#include <cstdint>

#include "engine/CompressorMath.h"

namespace zavcore {

class BandAligner {
public:
    // Clears the histories of both stages and both channels. Audio or host thread (owner).
    void reset();
    // Delays n samples of channel (0 or 1; higher channels share channel 1's state) in place
    // through the stages asked for. A stage that was not used by the previous call starts
    // from silence, and so does every stage of the channel after a call whose samples or
    // resulting histories held a value beyond the overflow level or a non-finite one. Call once
    // per channel and block with the same stage choice. Audio thread.
    void process(float* samples, int n, int channel, bool halfBand, bool masterDelay);
    // Clears the histories of both stages of one channel, so its next block starts from
    // silence (after a block whose source overflowed). Audio thread (owner).
    void clearChannel(int channel);
    // The stages that bring a band whose own path is ownDelay half samples late to the
    // block's total, given whether any band runs the 2x path (41 half samples) and whether
    // any runs the 4x path with an active stage (24 half samples). Any thread.
    static void stagesFor(int ownDelay, bool anyTube2x, bool anyMaster4x, bool& halfBand, bool& masterDelay);

private:
    struct ChannelState {
        float up[64] = {};
        float down[64] = {};
        uint32_t upCount = 0;
        uint32_t downCount = 0;
        float line[compdsp::kMasterDelay] = {};
        int linePos = 0;
    };
    void halfBandRoundTrip(ChannelState& s, float* samples, int n);
    ChannelState state_[2];
    bool halfBandOn_[2] = {};
    bool delayOn_[2] = {};
};

} // namespace zavcore
