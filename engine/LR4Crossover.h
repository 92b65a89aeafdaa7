#pragma once
// One fourth-order Linkwitz-Riley crossover for up to two channels: two cascaded
// second-order Butterworth low-passes and two cascaded high-passes per channel.
#include "engine/BiquadFilter.h"

struct LR4Crossover {
    BiquadFilter lowpass1[2];   // first low-pass section, index = channel
    BiquadFilter lowpass2[2];   // second low-pass section
    BiquadFilter highpass1[2];  // first high-pass section
    BiquadFilter highpass2[2];  // second high-pass section
    float frequency = 1000.0f;  // crossover frequency in Hz

    // Running state of one section in double precision (transposed direct form II). The
    // splitter runs the sections on these: with float state, rounding inside the recursion of
    // a low crossover at a high sample rate bends the summed response by tenths of a dB.
    struct History {
        double s1 = 0.0, s2 = 0.0;
    };
    History history[4][2];  // [lowpass1, lowpass2, highpass1, highpass2][channel]

    // Stores the rate and frequency in all eight sections and designs them; a frequency
    // outside (0, sampleRate/2) keeps the previous coefficients. Owner's threads (parameter
    // changes); never allocates or locks.
    void setFrequency(double sampleRate, float frequencyHz);

    // Designs the eight sections at their own stored rate, type and frequency, then matches
    // each low-pass/high-pass pair so that low + high is exactly the pair's all-pass.
    // Owner's threads; never allocates or locks.
    void design();

    // Clears the histories of the eight sections. Owner's threads.
    void reset();

    // The all-pass equal to low + high of channel ch, as H(z) = (a2 + a1 z^-1 + z^-2) /
    // (1 + a1 z^-1 + a2 z^-2); false while the crossover was never designed (pass-through).
    // Any thread that may read the crossover.
    bool allpass(int ch, float& a1, float& a2) const {
        a1 = lowpass1[ch].a1;
        a2 = lowpass1[ch].a2;
        return a2 != 0.0f;
    }
};
