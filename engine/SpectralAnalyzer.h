#pragma once
// Spectrum analyser of a plug-in's input and output. The audio thread pushes mono mixes
// into the two rings; the editor thread runs process(), which takes 2048-sample hops into
// 4096-point Hann-windowed real FFTs and keeps smoothed spectra on 256 logarithmic display
// bins, peak holds, a difference spectrum, waterfalls, level histories, crest factors and
// averaged balance curves. Every array is fixed: nothing allocates after init().
#include "engine/FftwPlans.h"
#include "engine/SpscRingBuffer.h"

#include <complex>
#include <cstdint>
#include <mutex>

struct SpectralAnalyzer {
    static constexpr int kFftSize = 4096;
    static constexpr int kHop = 2048;
    static constexpr int kFftBins = kFftSize / 2;  // 2048
    static constexpr int kDisplayBins = 256;
    static constexpr int kWaterfallRows = 64;
    static constexpr int kLevelHistory = 256;
    static constexpr int kMaxUnread = 6144;        // backlog kept in a ring: three hops
    static constexpr float kFloorDb = -100.0f;     // lowest spectrum and display value

    SpscRingBuffer inputRing;   // mono mix of the plug-in input
    SpscRingBuffer outputRing;  // mono mix of the plug-in output
    float sampleRate = 44100.0f;              // rate the bin table was built for
    const FftwRealForward* fft = nullptr;     // shared 4096-point transform
    int frameSkip = 0;                        // toggles so that process works on every second call
    float window[kFftSize] = {};              // analysis window (Hann / 8192)
    float fftIn[kFftSize] = {};               // last 4096 samples read from the input ring
    float fftOut[kFftSize] = {};              // last 4096 samples read from the output ring
    float spectrumIn[kFftBins] = {};          // smoothed input spectrum, dB per FFT bin
    float spectrumOut[kFftBins] = {};         // smoothed output spectrum, dB per FFT bin
    float displayIn[kDisplayBins] = {};       // input spectrum on the display bins, dB
    float displayOut[kDisplayBins] = {};      // output spectrum on the display bins, dB
    float displayDiff[kDisplayBins] = {};     // displayIn - displayOut
    float peakIn[kDisplayBins] = {};          // peak hold of displayIn
    float peakOut[kDisplayBins] = {};         // peak hold of displayOut
    int peakHoldIn[kDisplayBins] = {};        // hold countdown of peakIn
    int peakHoldOut[kDisplayBins] = {};       // hold countdown of peakOut
    float waterfallIn[kWaterfallRows][kDisplayBins] = {};    // history rows of displayIn
    float waterfallOut[kWaterfallRows][kDisplayBins] = {};   // history rows of displayOut
    float waterfallDiff[kWaterfallRows][kDisplayBins] = {};  // history rows of displayDiff
    int waterfallPos = 0;                     // next waterfall row, 0..63
    float levelIn[kLevelHistory] = {};        // history of the input level
    float levelOut[kLevelHistory] = {};       // history of the output level
    float levelDiff[kLevelHistory] = {};      // history of the mean positive spectral difference
    int levelPos = 0;                         // next level-history entry, 0..255
    float balanceAvgIn[kDisplayBins] = {};    // averaged input balance
    float balanceAvgOut[kDisplayBins] = {};   // averaged output balance
    float balanceAvgDiff[kDisplayBins] = {};  // balanceAvgOut - balanceAvgIn
    float balanceIn[kDisplayBins] = {};       // displayIn minus its mean over the 256 bins
    float balanceOut[kDisplayBins] = {};      // displayOut minus its mean
    float crestIn = 0.0f;                     // smoothed crest factor of the input frames, dB
    float crestOut = 0.0f;                    // smoothed crest factor of the output frames, dB
    float averagingMs = 300.0f;               // averaging time of crest and balance
    int binLo[kDisplayBins] = {};             // first FFT bin of each display bin
    int binHi[kDisplayBins] = {};             // end FFT bin (exclusive) of each display bin
    std::uint64_t updateCount = 0;            // display updates so far (each writes one waterfall row)
    // Guards sampleRate, binLo and binHi: the host thread rebuilds them on a reset while the editor
    // thread's process() reads them. Neither thread is the audio thread.
    std::mutex binTableLock;

    // Work areas of process().
    alignas(64) float frame[kFftSize] = {};                       // windowed copy of a frame
    alignas(64) std::complex<float> bins[kFftSize / 2 + 1] = {};  // its transform
    float power[kFftBins] = {};                                   // 10^(spectrum/10) per FFT bin

    // Sets every field to its initial state, obtains the shared FFT plan, builds the window
    // and the bin table for 44100 Hz. Owner's set-up thread, before any push or process (locks
    // the FFT planner and may allocate on the first use of the plan).
    void init();

    // Rebuilds the display bin table for the host rate (44100 Hz when the rate is not above 0)
    // and stores the rate used; spectra and histories carry on. Host main thread (reset).
    void setSampleRate(float rate);

    // Drains the rings in 2048-sample hops (every second call) and updates every array.
    // Editor thread only (the single consumer); no lock, no allocation.
    void process();

    // Upper edge in Hz of the display bins (20 kHz or half the sample rate). Any thread but audio.
    float displayTopHz();

private:
    void buildBinTable(float rate);
    bool runHops(SpscRingBuffer& ring, float* frameSamples, float& crest, float* spectrum);
    void updateDisplay(const float* spectrum, float* display, float* peak, int* peakHold);
};
