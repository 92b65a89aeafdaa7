#pragma once
// Linear twice-oversampling round trip (half-band interpolation up, half-band decimation down)
// with no stage in between. A band that does not run the engine's oversampled Tube path is sent
// through it while another band does, so every band has the same delay (20.5 samples) and the
// same response, and the band sum stays flat.
#include <cstdint>

namespace zavcore {

class BandAligner {
public:
    // Clears the histories of both channels. Audio or host thread (owner).
    void reset();
    // Filters n samples of channel (0 or 1; higher channels share channel 1's state) in place. Audio thread.
    void process(float* samples, int n, int channel);

private:
    struct ChannelState {
        float up[64] = {};
        float down[64] = {};
        uint32_t upCount = 0;
        uint32_t downCount = 0;
    };
    ChannelState state_[2];
};

} // namespace zavcore
