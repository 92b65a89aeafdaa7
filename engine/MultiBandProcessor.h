#pragma once
// Splits up to two channels into one to six bands with a cascade of LR4 crossovers.
// Crossover k sends its low part to band k and passes its high part on; the last band
// gets what remains. Each band below a crossover also passes that crossover's all-pass,
// so the bands stay in phase with each other and their sum is an all-pass of the input.
#include "engine/LR4Crossover.h"
#include "engine/TvAudioBuffer.h"

struct MultiBandProcessor {
    static constexpr int kMaxBands = 6;
    static constexpr int kMaxCrossovers = kMaxBands - 1;
    static constexpr int kMaxChannels = 2;

    double sampleRate = 44100.0;  // sample rate as given to prepare
    int blockSize = 512;          // largest block as given to prepare
    int numChannels = 2;          // channels split, at most 2
    int numBands = 1;             // bands produced, 1..6; written directly by the owner
    LR4Crossover crossovers[kMaxCrossovers];  // crossover k separates band k from the bands above it
    TvAudioBuffer bandBuffers[kMaxBands];     // output of band k; the first numBands are written
    TvAudioBuffer scratchBuffer;              // sized like the band buffers

    // History of one all-pass that aligns a band with a crossover above it.
    struct PhaseAlignState {
        double s1 = 0.0, s2 = 0.0;  // transposed direct form II
    };
    // [band k][crossover j - k - 1][channel], for the crossovers j > k in use.
    PhaseAlignState phaseAlign[kMaxBands - 2][kMaxCrossovers - 1][kMaxChannels];
    // Per channel: the last split's input, or the crossover histories it left, held a value
    // beyond the overflow level or a non-finite one (its bands may carry such values, or
    // smaller ones from it; whatever keeps samples of them should start its next block from
    // silence). Written by split.
    bool overflowed[kMaxChannels] = {};

    // Stores rate and block size, limits the channels to 2, redesigns every crossover at the
    // new rate (44100 when sampleRate <= 0) with cleared histories and sizes the buffers.
    // Owner's non-audio thread (reset); allocates.
    void prepare(double sampleRate, int blockSize, int channels);

    // Fills band buffers 0..numBands-1 from input[c][0..numSamples) for c < numChannels;
    // numSamples <= blockSize. A channel whose input or resulting histories hold a non-finite
    // value or one far beyond any audio level may carry such values in this block's bands; its
    // histories in the crossovers in use are then cleared, so its next block starts from
    // silence, and its `overflowed` flag is set. Audio thread; no allocation, no lock.
    void split(const float* const* input, int numSamples);
};
