/*
 * Turns the input and output sample streams from two single-producer rings into smoothed
 * log-frequency spectra, crest factors, waterfalls, level histories and spectral balance for
 * display. Each process call drains each ring in hops through runHops, which slides a windowed
 * frame, runs the FFT and smooths a per-bin dB spectrum. updateDisplay then folds the FFT bins
 * into display bins through the binLo/binHi table. buildBinTable rebuilds that table whenever the
 * rate changes, under binTableLock, which process also holds while it reads the table.
 */
#include "engine/SpectralAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Averaging coefficient of crest and balance for one processed call (about 33 ms apart).
float averagingCoefficient(float averagingMs) {
    // The coefficient is 33 / averagingMs, kept between about 0.01 and 1; for example, 300 ms
    // gives 0.11, and anything at or below 33 ms gives 1 (no smoothing).
    return std::clamp(33.0f / averagingMs, 0.00999999f, 1.0f);
}

constexpr float kLn10 = 2.302585093f;

} // namespace

// Zeroes the ring counters without ordering, so no producer or reader may be running during the
// call.
void SpectralAnalyzer::init() {
    std::fill(std::begin(inputRing.data), std::end(inputRing.data), 0.0f);
    std::fill(std::begin(outputRing.data), std::end(outputRing.data), 0.0f);
    for (SpscRingBuffer* r : {&inputRing, &outputRing}) {
        r->writeCount.store(0, std::memory_order_relaxed);
        r->readCount.store(0, std::memory_order_relaxed);
    }
    sampleRate = 44100.0f;
    fft = &FftwRealForward::get(kFftSize);
    frameSkip = 0;
    window[0] = 0.0f;
    for (int i = 1; i < kFftSize; ++i)
        window[i] = (1.0f - std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(i) / kFftSize)) / 16384.0f;
    std::fill(std::begin(fftIn), std::end(fftIn), 0.0f);
    std::fill(std::begin(fftOut), std::end(fftOut), 0.0f);
    std::fill(std::begin(spectrumIn), std::end(spectrumIn), 0.0f);
    std::fill(std::begin(spectrumOut), std::end(spectrumOut), 0.0f);
    for (float* a : {displayIn, displayOut, peakIn, peakOut}) std::fill(a, a + kDisplayBins, kFloorDb);
    std::fill(std::begin(displayDiff), std::end(displayDiff), 0.0f);
    std::fill(std::begin(peakHoldIn), std::end(peakHoldIn), 0);
    std::fill(std::begin(peakHoldOut), std::end(peakHoldOut), 0);
    for (auto* w : {waterfallIn, waterfallOut, waterfallDiff})
        for (int r = 0; r < kWaterfallRows; ++r) std::fill(w[r], w[r] + kDisplayBins, 0.0f);
    waterfallPos = 0;
    for (float* a : {levelIn, levelOut, levelDiff}) std::fill(a, a + kLevelHistory, 0.0f);
    levelPos = 0;
    for (float* a : {balanceAvgIn, balanceAvgOut, balanceAvgDiff, balanceIn, balanceOut})
        std::fill(a, a + kDisplayBins, 0.0f);
    crestIn = crestOut = 0.0f;
    averagingMs = 300.0f;
    updateCount = 0;
    std::lock_guard<std::mutex> lock(binTableLock);
    buildBinTable(44100.0f);
}

void SpectralAnalyzer::setSampleRate(float rate) {
    std::lock_guard<std::mutex> lock(binTableLock);
    buildBinTable(rate);
}

// sampleRate is written by buildBinTable under the same lock.
float SpectralAnalyzer::displayTopHz() {
    std::lock_guard<std::mutex> lock(binTableLock);
    return std::min(20000.0f, sampleRate * 0.5f);
}

void SpectralAnalyzer::buildBinTable(float rate) {
    const float sr = rate > 0.0f ? rate : 44100.0f;
    sampleRate = sr;
    const double half = sr * 0.5;
    // 1.30103 is log10 20, so display edges are evenly spaced in log frequency from 20 Hz up to 20
    // kHz (three decades), or up to Nyquist when Nyquist is lower.
    const double step = half < 20000.0 ? (std::log10(half) - 1.30103) / kDisplayBins : 3.0 / kDisplayBins;
    const double binWidth = static_cast<double>(sr) / kFftSize;
    // Converts a display edge in Hz into a fractional FFT bin index.
    auto edgeInBins = [&](int k) { return std::pow(10.0, 1.30103 + k * step) / binWidth; };
    double lower = edgeInBins(0);
    for (int k = 0; k < kDisplayBins; ++k) {
        const double upper = edgeInBins(k + 1);
        // Clamped before the integer conversion: past FFT bin 2048 a display bin is empty anyway.
        const int lo = std::max(1, static_cast<int>(std::min(lower, static_cast<double>(kFftBins))));
        const int hi = static_cast<int>(std::min(std::ceil(upper), static_cast<double>(kFftBins)));
        binLo[k] = lo;
        // lo is at least 1 because bin 0 holds DC together with Nyquist. Every display bin gets at
        // least one FFT bin unless lo has reached kFftBins, in which case updateDisplay shows the
        // floor.
        binHi[k] = hi > lo ? hi : std::min(lo + 1, kFftBins);
        lower = upper;
    }
}

bool SpectralAnalyzer::runHops(SpscRingBuffer& ring, float* frameSamples, float& crest, float* spectrum) {
    const uint32_t written = ring.writeCount.load(std::memory_order_acquire);
    uint32_t read = ring.readCount.load(std::memory_order_relaxed);  // only this thread writes it
    // The counters are free-running uint32, so written - read is correct across wraparound. A
    // backlog beyond kMaxUnread is skipped, keeping only the newest samples.
    if (written - read > static_cast<uint32_t>(kMaxUnread)) {
        read = written - static_cast<uint32_t>(kMaxUnread);
        ring.readCount.store(read, std::memory_order_release);
    }
    const float a = averagingCoefficient(averagingMs);
    bool ran = false;
    while (written - read >= static_cast<uint32_t>(kHop)) {
        // Frame: the last 4096 samples read.
        std::memmove(frameSamples, frameSamples + kHop, sizeof(float) * kHop);
        const uint32_t pos = read & SpscRingBuffer::kMask;
        const uint32_t first = std::min<uint32_t>(kHop, SpscRingBuffer::kSize - pos);
        std::memcpy(frameSamples + kHop, ring.data + pos, sizeof(float) * first);
        // This second copy covers the part of the hop that wraps past the end of the ring, and
        // copies nothing when the hop does not wrap.
        std::memcpy(frameSamples + kHop + first, ring.data, sizeof(float) * (kHop - first));
        read += kHop;
        ring.readCount.store(read, std::memory_order_release);
        ran = true;

        // Crest factor of the frame.
        double sumSquares = 0.0;
        float peak = 0.0f;
        for (int i = 0; i < kFftSize; ++i) {
            const float s = frameSamples[i];
            sumSquares += static_cast<double>(s) * s;
            peak = std::max(peak, std::fabs(s));
        }
        const double rms = std::sqrt(sumSquares / kFftSize);
        // Peak over RMS in dB; a full-scale sine gives about 3.01 dB, and a silent frame counts as
        // 0.
        const float c = rms > 1e-10 ? static_cast<float>(20.0 * std::log10(peak / rms)) : 0.0f;
        crest = (1.0f - a) * crest + a * c;

        // Windowed transform. Magnitudes are taken at twice the unnormalised DFT (the scale the
        // display levels are defined on); bin 0 pairs DC with Nyquist. The spectrum is floored
        // at -100 dB, so silence and signals below the floor settle at the same value.
        for (int i = 0; i < kFftSize; ++i) frame[i] = frameSamples[i] * window[i];
        fft->execute(frame, bins);
        const float dc = bins[0].real(), nyquist = bins[kFftBins].real();
        // Bin 0 combines the powers of DC and Nyquist; every later bin overwrites this value with
        // its own power.
        float magSquared = 4.0f * (dc * dc + nyquist * nyquist);
        for (int i = 0; i < kFftBins; ++i) {
            if (i > 0) magSquared = 4.0f * std::norm(bins[i]);
            // At a steady value s, s = 0.3 s + 7 log10 P gives s = 10 log10 P, so each bin settles
            // at the power in dB. The 1e-10 floor settles at -100 dB.
            spectrum[i] = 0.3f * spectrum[i] + 7.0f * std::log10(std::max(magSquared, 1e-10f));
        }
    }
    return ran;
}

void SpectralAnalyzer::updateDisplay(const float* spectrum, float* display, float* peak, int* peakHold) {
    // Each FFT bin's power once per call; low display bins share FFT bins.
    for (int j = 1; j < kFftBins; ++j) power[j] = std::exp(spectrum[j] * (kLn10 / 10.0f));
    for (int k = 0; k < kDisplayBins; ++k) {
        const int lo = binLo[k];
        const int hi = std::min(binHi[k], kFftBins);
        float t = kFloorDb;
        if (lo < kFftBins && lo < hi) {
            float sum = 0.0f, maxDb = kFloorDb;
            for (int j = lo; j < hi; ++j) {
                sum += power[j];
                maxDb = std::max(maxDb, spectrum[j]);
            }
            const float p = sum / static_cast<float>(hi - lo);
            // The target mixes the level of the mean power across the group with the loudest bin
            // of the group.
            t = 7.0f * std::log10(std::sqrt(p) + 1e-10f) + 0.3f * maxDb;
        }
        float d = display[k];
        // The display rises quickly (70 % of the step per call) and falls slowly (10 % per call).
        d = t > d ? 0.3f * d + 0.7f * t : 0.9f * d + 0.1f * t;
        display[k] = d;
        // A new peak is held for 30 calls and then falls 0.5 dB per call, never below kFloorDb.
        if (d > peak[k]) {
            peak[k] = d;
            peakHold[k] = 30;
        } else if (peakHold[k] > 0) {
            --peakHold[k];
        } else {
            peak[k] = std::max(peak[k] - 0.5f, kFloorDb);
        }
    }
}

void SpectralAnalyzer::process() {
    // Only every second call does any work.
    if (frameSkip == 0) {
        frameSkip = 1;
        return;
    }
    frameSkip = 0;

    const bool inputRan = runHops(inputRing, fftIn, crestIn, spectrumIn);
    const bool outputRan = runHops(outputRing, fftOut, crestOut, spectrumOut);
    // When neither ring had a full hop, all outputs keep their previous values.
    if (!inputRan && !outputRan) return;
    ++updateCount;
    // The lock is held only while binLo/binHi are read, because setSampleRate may rebuild them
    // from another thread.
    std::unique_lock<std::mutex> tableLock(binTableLock);
    if (inputRan) updateDisplay(spectrumIn, displayIn, peakIn, peakHoldIn);
    if (outputRan) updateDisplay(spectrumOut, displayOut, peakOut, peakHoldOut);
    tableLock.unlock();

    for (int k = 0; k < kDisplayBins; ++k) displayDiff[k] = displayIn[k] - displayOut[k];

    std::copy(displayIn, displayIn + kDisplayBins, waterfallIn[waterfallPos]);
    std::copy(displayOut, displayOut + kDisplayBins, waterfallOut[waterfallPos]);
    std::copy(displayDiff, displayDiff + kDisplayBins, waterfallDiff[waterfallPos]);
    // waterfallPos and levelPos are ring indices that point at the oldest row, which is the next
    // one overwritten.
    waterfallPos = (waterfallPos + 1) % kWaterfallRows;

    float powIn = 0.0f, powOut = 0.0f, positiveDiff = 0.0f, meanIn = 0.0f, meanOut = 0.0f;
    for (int k = 0; k < kDisplayBins; ++k) {
        powIn += std::exp(displayIn[k] * (kLn10 / 10.0f));
        powOut += std::exp(displayOut[k] * (kLn10 / 10.0f));
        positiveDiff += std::max(displayDiff[k], 0.0f);
        meanIn += displayIn[k];
        meanOut += displayOut[k];
    }
    levelIn[levelPos] = 10.0f * std::log10(std::sqrt(powIn / kDisplayBins) + 1e-10f);
    levelOut[levelPos] = 10.0f * std::log10(std::sqrt(powOut / kDisplayBins) + 1e-10f);
    // Averages only the bins where the input stands above the output; the others count as 0.
    levelDiff[levelPos] = positiveDiff / kDisplayBins;
    levelPos = (levelPos + 1) % kLevelHistory;

    // Balance is each bin's dB relative to the mean across bins, so it shows spectral shape
    // independent of overall level.
    meanIn /= kDisplayBins;
    meanOut /= kDisplayBins;
    const float a = averagingCoefficient(averagingMs);
    for (int k = 0; k < kDisplayBins; ++k) {
        balanceIn[k] = displayIn[k] - meanIn;
        balanceOut[k] = displayOut[k] - meanOut;
        // This one-pole average uses the same coefficient as the crest factor, applied once per
        // update.
        balanceAvgIn[k] = a * balanceIn[k] + (1.0f - a) * balanceAvgIn[k];
        balanceAvgOut[k] = a * balanceOut[k] + (1.0f - a) * balanceAvgOut[k];
        balanceAvgDiff[k] = balanceAvgOut[k] - balanceAvgIn[k];
    }
}
