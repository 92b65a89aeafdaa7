/*
 * Runs the compressor engine one block at a time. The setters store each value in an atomic and
 * bump a change counter. Each block, takeSettings or processCompression takes a snapshot, and
 * applySettings recomputes the time coefficients or the key filter only when something they depend
 * on has changed. runBlock applies input gain and keeps a dry copy. runCompression then turns the
 * detector signal into per-sample gains, linked and optionally unlinked. The gains are applied
 * along a Plain, Tube 2x or master 4x path, followed by the base-rate model stages, mid/side
 * decode, the dry delay, the wet/dry mix and output gain. prepare must run first, since it sizes
 * every scratch vector to the block length.
 */
#include "engine/Compressors.h"

#include "engine/FloatMode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

using namespace compdsp;

namespace {

// Each setting is loaded and stored on its own. Ordering between threads comes only from the
// change counters, which are bumped with release and read with acquire.
constexpr auto kRelaxed = std::memory_order_relaxed;

// A NaN fails both comparisons, so it comes back unchanged.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// One-pole coefficient for a time constant in samples; 0 (instant) for no time at all.
float timeCoef(float samples) { return samples > 0.0f ? std::exp(-1.0f / samples) : 0.0f; }

bool isFinite(float v) { return std::isfinite(v); }

// True when some value is NaN or infinite (exponent bits all set); branch-free scan.
bool anyNonFinite(const float* p, int n) {
    // The exponent bits are masked. Adding one to the lowest exponent bit carries into the sign
    // bit only when the exponent is all ones. For example, 1.0f (0x3f800000) gives 0x40000000 with
    // no top bit, while infinity (0x7f800000) gives 0x80000000. OR-ing these across the whole
    // array leaves the top bit set if any value was NaN or infinite.
    uint32_t bad = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, p + i, sizeof bits);
        bad |= ((bits & 0x7f800000u) + 0x00800000u) & 0x80000000u;
    }
    return bad != 0;
}

// Replaces every non-finite value by `fallback`.
void scrub(float* p, int n, float fallback) {
    // The cheap scan runs first, so the usual all-finite array costs no per-element branch or
    // write.
    if (!anyNonFinite(p, n)) return;
    for (int i = 0; i < n; ++i)
        if (!isFinite(p[i])) p[i] = fallback;
}

// Neutral values: a 0 dB envelope and detector level, and a smoothed gain of 1.
void scrubEnvelope(EnvelopeState& e) {
    if (!isFinite(e.envDb)) e.envDb = 0.0f;
    if (!isFinite(e.opticalFast)) e.opticalFast = 0.0f;
    if (!isFinite(e.opticalSlow)) e.opticalSlow = 0.0f;
    if (!isFinite(e.gainSmooth)) e.gainSmooth = 1.0f;
}

// Multipliers on the user's attack and release times for each model.
struct TypeScales {
    float attack;
    float release;
};

// For example, FET at a 10 ms attack runs as 5 ms. Digital and values above 6 fall to the default
// and use the times as set.
TypeScales scalesFor(CompressorType type) {
    switch (type) {
        case CompressorType::Optical: return {1.2f, 1.5f};
        case CompressorType::VCA: return {0.8f, 0.9f};
        case CompressorType::FET: return {0.5f, 0.7f};
        case CompressorType::Tube: return {1.5f, 2.0f};
        case CompressorType::Bus: return {1.3f, 1.7f};
        case CompressorType::DBR: return {0.8f, 0.9f};
        default: return {1.0f, 1.0f};
    }
}

}  // namespace

// The tables are built before any math reads them. Room for eight channel pointers is reserved so
// that chunking in process does not allocate for up to eight channels. current_ starts from the
// setters' defaults, and if sampleRate is not yet positive, updateCoefficients only records those
// settings as its source.
Compressors::Compressors() {
    Tables::ensureTables();
    chunk_.channelPtrs.reserve(8);
    sidechainChunk_.channelPtrs.reserve(8);
    for (auto& m : masterState) m.reset();
    current_ = snapshot();
    updateCoefficients();
}

// ---------------------------------------------------------------- setters

void Compressors::setCompressorType(CompressorType type) {
    // typeChangeCount moves on every call, even when the type is set to the one already in use.
    // applySettings compares this counter, not the type, so each call resets the envelopes. The
    // release increments pair with the acquire loads in snapshot and takeSettings.
    compressorType.store(type, kRelaxed);
    typeChangeCount.fetch_add(1, std::memory_order_release);
    settingChanges.fetch_add(1, std::memory_order_release);
}
// Input and output gain are clamped to ±24 dB, and the percentages to 0..100. Attack and release
// are floored at 0, while threshold, ratio and make-up are stored as given.
void Compressors::setInputGain(float dB) { storeSetting(inputGainDb, clampf(dB, -24.0f, 24.0f)); }
void Compressors::setThreshold(float dB) { storeSetting(thresholdDb, dB); }
void Compressors::setRatio(float r) { storeSetting(ratio, r); }
void Compressors::setAttack(float ms) { storeSetting(attackMs, ms < 0.0f ? 0.0f : ms); }
void Compressors::setRelease(float ms) { storeSetting(releaseMs, ms < 0.0f ? 0.0f : ms); }
void Compressors::setMakeupGain(float dB) { storeSetting(makeupGainDb, dB); }
void Compressors::setWet(float percent) { storeSetting(wetPercent, clampf(percent, 0.0f, 100.0f)); }
void Compressors::setDry(float percent) { storeSetting(dryPercent, clampf(percent, 0.0f, 100.0f)); }
void Compressors::setOutputGain(float dB) { storeSetting(outputGainDb, clampf(dB, -24.0f, 24.0f)); }
void Compressors::setUseSidechain(bool on) {
    // The plug-ins set this every block: only a change calls for a new snapshot.
    if (useSidechain.load(kRelaxed) != on) storeSetting(useSidechain, on);
}
void Compressors::setHighPassEnabled(bool on) { storeSetting(highPassEnabled, on); }
// updateFilterCoefficients narrows this further, to at most half the sample rate minus 100 Hz.
void Compressors::setHighPassFrequency(float hz) { storeSetting(highPassFrequency, clampf(hz, 20.0f, 20000.0f)); }
void Compressors::setSaturation(float percent) { storeSetting(saturationPercent, clampf(percent, 0.0f, 100.0f)); }
void Compressors::setHarmonics(float percent) { storeSetting(harmonicsPercent, clampf(percent, 0.0f, 100.0f)); }
void Compressors::setCharacter(float percent) { storeSetting(characterPercent, clampf(percent, 0.0f, 100.0f)); }
void Compressors::setKnee(float percent) { storeSetting(kneePercent, clampf(percent, 0.0f, 100.0f)); }
void Compressors::setAutoMakeup(bool on) { storeSetting(autoMakeup, on); }
void Compressors::setMasterMode(bool on) { storeSetting(masterMode, on); }
void Compressors::setStereoUnlink(float percent) { storeSetting(stereoUnlinkPercent, clampf(percent, 0.0f, 100.0f)); }
void Compressors::setMidSideMode(bool on) { storeSetting(midSideMode, on); }

// The snapshot is skipped while the counter has not moved since the last take. settingsTaken_ is
// cleared by prepare, which forces a new snapshot. The counter is read before the snapshot is
// taken, so a setter that runs during the snapshot leaves the counter ahead of takenChanges_, and
// the next block takes the settings again.
void Compressors::takeSettings() {
    const uint32_t changes = settingChanges.load(std::memory_order_acquire);
    if (settingsTaken_ && changes == takenChanges_) return;
    applySettings(snapshot());
    takenChanges_ = changes;
    settingsTaken_ = true;
}

// typeChanges is read first with acquire. A type stored before a counter increment that this load
// sees is then visible to the relaxed load that follows.
Compressors::Settings Compressors::snapshot() const {
    Settings s;
    s.typeChanges = typeChangeCount.load(std::memory_order_acquire);
    s.compressorType = compressorType.load(kRelaxed);
    s.inputGainDb = inputGainDb.load(kRelaxed);
    s.thresholdDb = thresholdDb.load(kRelaxed);
    s.ratio = ratio.load(kRelaxed);
    s.attackMs = attackMs.load(kRelaxed);
    s.releaseMs = releaseMs.load(kRelaxed);
    s.makeupGainDb = makeupGainDb.load(kRelaxed);
    s.wetPercent = wetPercent.load(kRelaxed);
    s.dryPercent = dryPercent.load(kRelaxed);
    s.outputGainDb = outputGainDb.load(kRelaxed);
    s.useSidechain = useSidechain.load(kRelaxed);
    s.highPassFrequency = highPassFrequency.load(kRelaxed);
    s.highPassEnabled = highPassEnabled.load(kRelaxed);
    s.saturationPercent = saturationPercent.load(kRelaxed);
    s.harmonicsPercent = harmonicsPercent.load(kRelaxed);
    s.characterPercent = characterPercent.load(kRelaxed);
    s.kneePercent = kneePercent.load(kRelaxed);
    s.autoMakeup = autoMakeup.load(kRelaxed);
    s.masterMode = masterMode.load(kRelaxed);
    s.stereoUnlinkPercent = stereoUnlinkPercent.load(kRelaxed);
    s.midSideMode = midSideMode.load(kRelaxed);
    return s;
}

// ---------------------------------------------------------------- coefficients

void Compressors::updateCoefficients() {
    // current_ is recorded as the source, and the coefficients are marked valid, even when the
    // rate is not positive. With no rate, the coefficients keep their previous values until a
    // dependent setting changes.
    const CompressorType type = current_.compressorType;
    const TypeScales sc = scalesFor(type);
    const float sr = static_cast<float>(sampleRate);
    coefSource_ = current_;
    coefValid_ = true;
    if (!(sr > 0.0f)) return;
    const float msToSamples = sr * 0.001f;
    const float attack = std::max(current_.attackMs, 0.0f);
    const float release = std::max(current_.releaseMs, 0.0f);

    // For example, Tube at 44.1 kHz with a 10 ms attack gives 1.5 × 44.1 × 10 = 661.5 samples, so
    // the coefficient is exp(-1/661.5) ≈ 0.99849. A zero time gives 0, an instant follow.
    attackCoef = timeCoef(sc.attack * msToSamples * attack);
    releaseCoef = timeCoef(msToSamples * release * sc.release);
    // The FET slow attack uses the unscaled attack, at least 0.5 ms. The fast attack is fixed at
    // 10 µs: at 48 kHz that is 0.48 samples, giving exp(-2.083) ≈ 0.125.
    fetSlowAttackCoef = timeCoef(msToSamples * (attack < 0.5f ? 0.5f : attack));
    fetFastAttackCoef = std::exp(-1.0f / (sr * 0.00001f));
    // k is the release in tenths of a second, at least 0.5. A 300 ms release gives k = 3, so the
    // fast stage takes 180 ms and the slow stage 3 s. These coefficients and the Bus ones are
    // recomputed only while their own model is selected.
    if (type == CompressorType::Optical) {
        const float k = std::max(release / 100.0f, 0.5f);
        opticalFastReleaseCoef = std::exp(-1.0f / (sr * 0.06f * k));
        opticalSlowReleaseCoef = std::exp(-1.0f / (k * sr));
    }
    if (type == CompressorType::Bus) {
        // The three Bus release stages are fixed at 0.1, 0.5 and 2.5 seconds, whatever the release
        // setting.
        busReleaseCoefs[0] = std::exp(-1.0f / (sr * 0.1f));
        busReleaseCoefs[1] = std::exp(-1.0f / (sr * 0.5f));
        busReleaseCoefs[2] = std::exp(-1.0f / (sr * 2.5f));
    }
    // These fixed-time coefficients depend only on the rate: 10 and 20 ms detector averaging, 10
    // ms gain smoothing and a 1 ms peak follower.
    coef10ms = std::exp(-1.0f / (sr * 0.01f));
    coef20ms = std::exp(-1.0f / (sr * 0.02f));
    gainSmoothCoef = std::exp(-1.0f / (sr * 0.01f));
    coef1ms = std::exp(-1.0f / (sr * 0.001f));
}

void Compressors::updateFilterCoefficients() {
    // This returns until prepare has created the key filters. At 44.1 kHz the limit is 21950 Hz,
    // so the 20 kHz setting maximum passes. At 22.05 kHz it is 10925 Hz. When the limit is not
    // positive (a rate of 200 Hz or less), the design is skipped. filterFrequency_ keeps the
    // requested value, not the clamped one, because that is what applySettings compares against.
    if (sampleRate <= 0.0 || sidechainHighPass.empty()) return;
    filterFrequency_ = current_.highPassFrequency;
    float f = std::max(current_.highPassFrequency, 20.0f);
    const float limit = static_cast<float>(sampleRate * 0.5) - 100.0f;
    if (f > limit) f = limit;
    for (auto& sec : sidechainHighPass) {
        sec.type = 1;
        sec.sampleRate = sampleRate;
        sec.frequency = f;
        if (limit > 0.0f) sec.design();
    }
}

// ---------------------------------------------------------------- prepare

void Compressors::prepare(double newSampleRate, int maxBlockSize) {
    // Coefficients computed here at the old rate are recomputed below, once the new rate is in
    // place.
    applySettings(snapshot());  // a pending type change still clears the envelope
    settingsTaken_ = false;     // the next block takes its own snapshot
    // A negative block size counts as 0, and a rate that is not positive falls back to 44.1 kHz.
    const int mb = std::max(maxBlockSize, 0);
    blockSize = mb;
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    dryBuffer.setSize(2, mb, false, true, true);

    const std::size_t cap = static_cast<std::size_t>(mb);
    // The vectors only ever grow. When they are already large enough, only the first cap entries
    // of the level and gain vectors are reset.
    if (scratchCapacity < cap) {
        detectorLevel.resize(cap, 0.0f);
        channelLevels[0].resize(cap, 0.0f);
        channelLevels[1].resize(cap, 0.0f);
        gains.resize(cap, 1.0f);
        gainsChannel1.resize(cap, 1.0f);
        highPassBuffers[0].resize(cap, 0.0f);
        highPassBuffers[1].resize(cap, 0.0f);
        levelDbScratch_.resize(cap, 0.0f);
        for (auto& v : channelDbScratch_) v.resize(cap, 0.0f);
        makeupScratch_.resize(cap, 0.0f);
        scratchCapacity = cap;
    } else {
        std::fill_n(detectorLevel.begin(), cap, 0.0f);
        std::fill_n(channelLevels[0].begin(), cap, 0.0f);
        std::fill_n(channelLevels[1].begin(), cap, 0.0f);
        std::fill_n(gains.begin(), cap, 1.0f);
        std::fill_n(gainsChannel1.begin(), cap, 1.0f);
    }

    updateCoefficients();
    updateFilterCoefficients();

    std::fill(std::begin(saturationPrevInput), std::end(saturationPrevInput), 0.0f);
    tubeWasActive = false;
    masterWasActive = false;
    // Three detector slots per model: 0 for the linked pass, 1 for channel 1, 2 for channel 0.
    for (float* a : {opticalMeanSquare, busMeanSquare, busPeak, meanSquare}) std::fill_n(a, 3, 0.0f);
    std::fill(std::begin(dbrLowState), std::end(dbrLowState), 0.0f);
    // Every envelope and smoother starts as in a new engine; the gains sit on their targets.
    linkedEnvelope = EnvelopeState();
    for (auto& e : channelEnvelopes) e = EnvelopeState();
    gainReductionDb.store(0.0f, kRelaxed);
    unlinkWasActive = false;
    channelGainsValid = false;
    makeupSmoother.settle(current_.makeupGainDb);
    outputSmoother.settle(current_.outputGainDb);
    lastPath_ = Path::Plain;
    lastMidSide_ = false;

    // This is the one-pole coefficient of the 200 Hz low boost, 1 - exp(-2π·200/sr). At 44.1 kHz
    // it is about 0.0281.
    dbrCoef = 1.0f - std::exp(-1256.6371f / static_cast<float>(sampleRate));

    toneFilters.resize(2);
    for (auto& f : toneFilters) {
        if (sampleRate * 0.5 > 12000.0) {
            f.reset();
            f.type = 0;
            f.sampleRate = sampleRate;
            f.frequency = 12000.0f;
            f.design();
        } else {
            f = BiquadFilter();  // too low a rate for the tone filter: pass through
        }
    }

    sidechainHighPass.resize(2);
    const float hpf = current_.highPassFrequency;
    for (auto& f : sidechainHighPass) {
        f.reset();
        f.type = 1;
        f.sampleRate = sampleRate;
        f.frequency = hpf;
        if (hpf < sampleRate * 0.5) f.design();
    }
    if (!(hpf < sampleRate * 0.5)) updateFilterCoefficients();  // design at half the rate minus 100 Hz
    // The requested frequency is recorded even when the design used a clamped one, so
    // applySettings redesigns only when the setting itself changes.
    filterFrequency_ = hpf;

    // runBlock clears these histories again on the first block that enters each oversampled path.
    for (auto& hb : halfBand) hb.reset();
    for (auto& line : tubeDryDelay) std::fill(std::begin(line), std::end(line), 0.0f);
    tubeDryDelayPos[0] = tubeDryDelayPos[1] = 0;
    oversamplerReady = false;
    for (auto& m : masterState) m.reset();
}

// ---------------------------------------------------------------- per block

void Compressors::applySettings(const Settings& s) {
    // A counted type change, even to the same type, zeroes the meter and every envelope level. The
    // coefficients are recomputed only when the type, attack or release differ from their source
    // settings, or when they were never computed.
    const bool typeSet = s.typeChanges != current_.typeChanges;
    current_ = s;
    if (typeSet) {
        gainReductionDb.store(0.0f, kRelaxed);
        linkedEnvelope.envDb = 0.0f;
        channelEnvelopes[0].envDb = 0.0f;
        channelEnvelopes[1].envDb = 0.0f;
    }
    if (!coefValid_ || typeSet || s.compressorType != coefSource_.compressorType ||
        s.attackMs != coefSource_.attackMs || s.releaseMs != coefSource_.releaseMs)
        updateCoefficients();
    if (s.highPassFrequency != filterFrequency_) updateFilterCoefficients();
}

void Compressors::restoreFiniteState() {
    // The detector states this block's model reads; the others keep what they hold (nothing
    // writes them) until a block that reads them again scrubs them here first. The sample
    // histories are seen to after each block (clearOverflowedHistories).
    const CompressorType type = current_.compressorType;
    if (type == CompressorType::Optical) {
        scrub(opticalMeanSquare, 3, 0.0f);
    } else if (type == CompressorType::Bus) {
        scrub(busMeanSquare, 3, 0.0f);
        scrub(busPeak, 3, 0.0f);
    } else {
        scrub(meanSquare, 3, 0.0f);
    }
    scrubEnvelope(linkedEnvelope);
    scrubEnvelope(channelEnvelopes[0]);
    scrubEnvelope(channelEnvelopes[1]);
    if (!isFinite(gainReductionDb.load(kRelaxed))) gainReductionDb.store(0.0f, kRelaxed);
    // A non-finite smoother jumps straight to its target instead of ramping to it.
    if (!isFinite(makeupSmoother.current)) makeupSmoother.settle(current_.makeupGainDb);
    if (!isFinite(outputSmoother.current)) outputSmoother.settle(current_.outputGainDb);
}

// 20 is the length of the Tube dry delay ring, which wraps at 20 in runBlock.
bool Compressors::signalHistoriesOverflow(int k) const {
    const std::size_t f = static_cast<std::size_t>(k);
    return halfBand[k].overflowed() || anySampleOverflows(tubeDryDelay[k], 20) || masterState[k].overflowed() ||
           (f < toneFilters.size() && toneFilters[f].overflowed()) || anySampleOverflows(&dbrLowState[k], 1) ||
           anySampleOverflows(&saturationPrevInput[k], 1);
}

// Channels above 1 map to channel 1's histories, and negative channels map to channel 0.
void Compressors::clearSignalHistories(int channel) {
    const int k = std::clamp(channel, 0, 1);
    halfBand[k].reset();
    std::fill(std::begin(tubeDryDelay[k]), std::end(tubeDryDelay[k]), 0.0f);
    tubeDryDelayPos[k] = 0;
    masterState[k].reset();
    if (static_cast<std::size_t>(k) < toneFilters.size()) toneFilters[static_cast<std::size_t>(k)].reset();
    dbrLowState[k] = 0.0f;
    saturationPrevInput[k] = 0.0f;
}

// This runs after the block. A channel fed with overflowing input has its histories cleared even
// when they did not end up beyond the limit, so the next block starts from silence. Each key
// high-pass is reset when the key fed it overflow or its own state overflowed.
void Compressors::clearOverflowedHistories(const bool fed[2], const bool keyFed[2]) {
    for (int k = 0; k < 2; ++k) {
        if (fed[k] || signalHistoriesOverflow(k)) clearSignalHistories(k);
        const std::size_t f = static_cast<std::size_t>(k);
        if (f < sidechainHighPass.size() && (keyFed[k] || sidechainHighPass[f].overflowed())) sidechainHighPass[f].reset();
    }
}

// Computes gains only and leaves them in gains and gainsChannel1 without applying them. In
// mid/side mode it still leaves the buffer encoded as mid and side. A block longer than the
// prepared size is refused, since the scratch vectors hold one block. Each call takes a fresh
// snapshot, regardless of the change counter.
void Compressors::processCompression(TvAudioBuffer& buffer, const TvAudioBuffer* sidechain) {
    if (buffer.numSamples > blockSize) return;  // the work vectors hold one prepared block
    ScopedFlushDenormals ftz;
    applySettings(snapshot());
    runCompression(buffer, sidechain, current_);
}

void Compressors::runCompression(TvAudioBuffer& buffer, const TvAudioBuffer* sidechain, const Settings& s) {
    // A key is used only when it is enabled, present and at least as long as the block. Otherwise
    // the main buffer drives the detector.
    const int n = buffer.numSamples;
    const bool keyed = sidechain != nullptr && s.useSidechain && sidechain->numChannels > 0 &&
                       sidechain->numSamples >= n;
    const TvAudioBuffer& det = keyed ? *sidechain : buffer;
    if (det.numChannels <= 0) return;

    // Only the first two detector channels are read. Unlink needs two of them and more than 0.1%
    // unlink.
    const int detectorChannels = std::min(det.numChannels, 2);
    const bool mono = det.numChannels < 2;
    const float t = s.stereoUnlinkPercent / 100.0f;
    const bool unlink = t > 0.001f && !mono;
    const CompressorType type = s.compressorType;

    // Mid/side encode (the detector then follows mid and side as well).
    if (s.midSideMode && !s.useSidechain && !mono) {
        float* l = buffer.channelPtrs[0];
        float* r = buffer.channelPtrs[1];
        for (int i = 0; i < n; ++i) {
            const float L = l[i], R = r[i];
            l[i] = (L + R) * 0.5f;
            r[i] = (L - R) * 0.5f;
        }
    }

    const float* ch0 = det.channelPtrs[0];
    const float* ch1 = mono ? nullptr : det.channelPtrs[1];
    // The detector pointers move to filtered copies, so the signal being compressed is never
    // high-passed.
    if (s.highPassEnabled && sampleRate > 0.0 && n > 0 && detectorChannels == 2) {
        processBiquadPair(sidechainHighPass[0], sidechainHighPass[1], det.channelPtrs[0], det.channelPtrs[1],
                          highPassBuffers[0].data(), highPassBuffers[1].data(), n);
        ch0 = highPassBuffers[0].data();
        ch1 = highPassBuffers[1].data();
    } else if (s.highPassEnabled && sampleRate > 0.0 && n > 0) {
        for (int c = 0; c < detectorChannels; ++c) {
            float* dst = highPassBuffers[c].data();
            const float* src = det.channelPtrs[c];
            BiquadFilter& f = sidechainHighPass[static_cast<std::size_t>(c)];
            for (int i = 0; i < n; ++i) dst[i] = f.processSample(src[i]);
        }
        ch0 = highPassBuffers[0].data();
        if (!mono) ch1 = highPassBuffers[1].data();
    }

    if (n <= 0) return;
    // Make-up, smoothed sample by sample.
    const bool makeupMoving = makeupSmoother.advance(s.makeupGainDb, sampleRate, makeupScratch_.data(), n);

    // Gain computer settings for this block.
    GainComputerSettings gs;
    gs.type = type;
    gs.thresholdDb = s.thresholdDb;
    gs.kneeWidth = kneeWidthFor(type, s.kneePercent, s.ratio);
    gs.slope = slopeFor(type, s.ratio);
    // Written as a negated test so that a NaN ratio also counts as unity.
    gs.unity = !(s.ratio > 1.0f);
    gs.autoMakeup = s.autoMakeup;
    gs.smoothLinear = smoothsLinearGain(type);
    gs.makeupDb = makeupSmoother.current;
    gs.makeupPerSample = makeupMoving ? makeupScratch_.data() : nullptr;
    gs.attackCoef = attackCoef;
    gs.releaseCoef = releaseCoef;
    gs.fetSlowAttackCoef = fetSlowAttackCoef;
    gs.fetFastAttackCoef = fetFastAttackCoef;
    gs.opticalFastReleaseCoef = opticalFastReleaseCoef;
    gs.opticalSlowReleaseCoef = opticalSlowReleaseCoef;
    std::copy(std::begin(busReleaseCoefs), std::end(busReleaseCoefs), gs.busReleaseCoefs);
    gs.gainSmoothCoef = gainSmoothCoef;

    // Detector states: index 0 linked, 1 channel 1, 2 channel 0.
    const bool bus = type == CompressorType::Bus;
    // Optical and Bus average over 10 ms; the other models average over 20 ms.
    float* ms = type == CompressorType::Optical ? opticalMeanSquare : (bus ? busMeanSquare : meanSquare);
    const float coef = type == CompressorType::Optical || bus ? coef10ms : coef20ms;
    float* db = levelDbScratch_.data();

    // Entering unlink: both channel passes start where the linked pass stands.
    if (unlink && !unlinkWasActive) channelEnvelopes[0] = channelEnvelopes[1] = linkedEnvelope;

    // Linked pass: level of the channel sum, then the gains.
    float* level = detectorLevel.data();
    float* g = gains.data();
    const float invChannels = 1.0f / static_cast<float>(detectorChannels);
    if (mono) {
        // With one channel, invChannels is 1. In the stereo branches it is 0.5, so the level is
        // the mean of the two squares: ch0 = 1 and ch1 = 0 give 0.5.
        detectLevels(ms[0], coef, [&](int i) { return ch0[i] * ch0[i] * invChannels; }, level, db, n);
        if (bus)
            for (int i = 0; i < n; ++i) peakStep(busPeak[0], std::fabs(ch0[i]), coef1ms);
    } else if (unlink) {
        // The per-channel followers run in the same pass; their dB values are taken below.
        detectStereoLevels(ms, coef, ch0, ch1, invChannels, level, channelLevels[1].data(), channelLevels[0].data(), n);
        levelsToDb(level, db, n);
        if (bus)
            for (int i = 0; i < n; ++i) peakStep(busPeak[0], std::max(std::fabs(ch0[i]), std::fabs(ch1[i])), coef1ms);
    } else {
        detectLevels(ms[0], coef, [&](int i) { return (ch0[i] * ch0[i] + ch1[i] * ch1[i]) * invChannels; }, level,
                     db, n);
        if (bus)
            for (int i = 0; i < n; ++i) peakStep(busPeak[0], std::max(std::fabs(ch0[i]), std::fabs(ch1[i])), coef1ms);
    }
    float* g1 = gainsChannel1.data();
    float* g0 = highPassBuffers[0].data();  // free once the detector signal has been read
    // In this branch, channel 0's gains go into g0 just as they do in the other branch.
    if (unlink && type == CompressorType::Tube) {
        // The three passes of the Tube model together (same results, recursions side by side).
        float* db1 = channelDbScratch_[0].data();
        float* db0 = channelDbScratch_[1].data();
        levelsToDb(channelLevels[1].data(), db1, n);
        levelsToDb(channelLevels[0].data(), db0, n);
        EnvelopeState* const states[3] = {&linkedEnvelope, &channelEnvelopes[1], &channelEnvelopes[0]};
        float* const dbs[3] = {db, db1, db0};
        float* const outs[3] = {g, g1, g0};
        computeTubeGains3(gs, states, dbs, outs, n);
    } else {
        computeGains(gs, linkedEnvelope, level, busPeak[0], db, g, n);
        // Unlinked passes, each with its own detector, envelope and smoothing, all carried
        // across blocks.
        if (unlink) {
            float* l1 = channelLevels[1].data();
            // The single dB scratch db is rewritten before each pass, so each levelsToDb must come
            // directly before its own computeGains.
            levelsToDb(l1, db, n);
            if (bus)
                for (int i = 0; i < n; ++i) peakStep(busPeak[1], std::fabs(ch1[i]), coef1ms);
            computeGains(gs, channelEnvelopes[1], l1, busPeak[1], db, g1, n);

            float* l0 = channelLevels[0].data();
            levelsToDb(l0, db, n);
            if (bus)
                for (int i = 0; i < n; ++i) peakStep(busPeak[2], std::fabs(ch0[i]), coef1ms);
            computeGains(gs, channelEnvelopes[0], l0, busPeak[2], db, g0, n);
        }
    }
    // The meter shows the linked envelope, even when the channels are unlinked.
    gainReductionDb.store(linkedEnvelope.envDb, kRelaxed);

    // Unlinked: blend the per-channel gains with the linked ones.
    if (unlink) {
        // With t = 0.5, a linked gain of 0.5 and a channel gain of 0.8 give 0.65. Afterwards, g
        // holds channel 0's gain and g1 holds channel 1's.
        const float keep = 1.0f - t;
        for (int i = 0; i < n; ++i) {
            const float linked = g[i];
            g[i] = keep * linked + t * g0[i];
            g1[i] = keep * linked + t * g1[i];
        }
    }
    // runBlock reads gainsChannel1 for channel 1 only while this flag is set. Otherwise every
    // channel uses gains.
    unlinkWasActive = unlink;
    channelGainsValid = unlink;
}

// The settings are taken once per call, and every chunk of a long buffer uses the same snapshot.
void Compressors::process(TvAudioBuffer& buffer, const TvAudioBuffer* sidechain) {
    ScopedFlushDenormals ftz;
    takeSettings();
    const Settings& s = current_;
    const int n = buffer.numSamples;
    if (n <= blockSize) {
        runBlock(buffer, sidechain, s);
        return;
    }
    if (blockSize <= 0) return;  // never prepared for any block length: nothing can run

    // Longer than prepared: consecutive chunks of the prepared size, one parameter snapshot.
    const int C = buffer.numChannels;
    // The key is chunked alongside the audio only when it covers the whole buffer. For example,
    // 1000 samples with a prepared size of 256 run as 256, 256, 256 and 232.
    const bool keyUsable = sidechain != nullptr && sidechain->numChannels > 0 && sidechain->numSamples >= n;
    const int scChannels = keyUsable ? std::min(sidechain->numChannels, 2) : 0;
    chunk_.channelPtrs.resize(static_cast<std::size_t>(std::max(C, 0)));
    chunk_.numChannels = C;
    sidechainChunk_.channelPtrs.resize(static_cast<std::size_t>(scChannels));
    sidechainChunk_.numChannels = scChannels;
    for (int off = 0; off < n; off += blockSize) {
        const int len = std::min(blockSize, n - off);
        for (int c = 0; c < C; ++c) chunk_.channelPtrs[c] = buffer.channelPtrs[c] + off;
        chunk_.numSamples = len;
        for (int c = 0; c < scChannels; ++c) sidechainChunk_.channelPtrs[c] = sidechain->channelPtrs[c] + off;
        sidechainChunk_.numSamples = len;
        runBlock(chunk_, keyUsable ? &sidechainChunk_ : nullptr, s);
    }
}

void Compressors::runBlock(TvAudioBuffer& buffer, const TvAudioBuffer* sidechain, const Settings& s) {
    const int n = buffer.numSamples;
    const int C = buffer.numChannels;
    const bool stereo = C > 1;

    // Non-finite detector and smoother state is scrubbed before anything reads it.
    restoreFiniteState();

    if (dryBuffer.numChannels < C || dryBuffer.numSamples < n) dryBuffer.setSize(C, n, false, true, true);

    // Input gain and dry copy; the copy only where something reads it: the wet/dry mix or the
    // delay of an oversampled path (which keeps dry history).
    const Path path = pathFor(s);
    const float wet = s.wetPercent / 100.0f;
    const float dry = s.dryPercent / 100.0f;
    const bool mixDry = wet != 1.0f || dry != 0.0f;
    const bool keepDry = mixDry || path != Path::Plain;
    // Within 0.01 dB of zero, no input gain is applied.
    const float inGain = std::fabs(s.inputGainDb) > 0.01f ? fastDbToGain(s.inputGainDb) : 1.0f;
    // Which channels' sample histories this block feeds with overflowing input (channels above
    // 1 share channel 1's histories; mid/side mixes the two); the detector's filters are fed
    // by the key when one is used.
    bool fed[2] = {false, false};
    for (int c = 0; c < C; ++c) {
        float* x = buffer.channelPtrs[c];
        if (inGain != 1.0f)
            for (int i = 0; i < n; ++i) x[i] *= inGain;
        if (keepDry && n > 0) std::memcpy(dryBuffer.channelPtrs[c], x, sizeof(float) * static_cast<std::size_t>(n));
        // The overflow check runs on the signal after input gain, which is what the histories will
        // see.
        if (anySampleOverflows(x, n)) fed[std::min(c, 1)] = true;
    }
    lastMidSide_ = s.midSideMode && stereo;
    // Mid/side mixes both channels, so an overflow in either one feeds both sets of histories.
    if (lastMidSide_) fed[0] = fed[1] = fed[0] || fed[1];

    const bool keyed = s.useSidechain && sidechain != nullptr && sidechain->numChannels >= 1 &&
                       sidechain->numSamples >= n;
    // Without a key, the key filters run on the same input as the channels. With a key, only
    // overflow in the key's own channels counts for them.
    bool keyFed[2] = {fed[0], fed[1]};
    if (keyed)
        for (int c = 0; c < 2; ++c)
            keyFed[c] = c < sidechain->numChannels && anySampleOverflows(sidechain->channelPtrs[c], n);
    runCompression(buffer, keyed ? sidechain : nullptr, s);

    // Stage constants.
    const CompressorType type = s.compressorType;
    const float cp = s.characterPercent / 100.0f;
    const float sp = s.saturationPercent / 100.0f;
    const float hp = s.harmonicsPercent / 100.0f;
    const float c2 = cp * cp;
    float s2 = sp * sp;
    float h2 = hp * hp;
    const bool isTube = type == CompressorType::Tube;
    // Tube saturation and harmonics grow with gain reduction, up to double at 8 dB. At 4 dB of
    // reduction and 50% saturation, s2 is 0.25 × 1.5 = 0.375.
    if (isTube) {
        const float scale = 1.0f + clampf(gainReductionDb.load(kRelaxed) / 8.0f, 0.0f, 1.0f);
        s2 *= scale;
        h2 *= scale;
    }
    const bool fetActive = type == CompressorType::FET && s.characterPercent > 0.0f;
    const FetStage fet = FetStage::make(c2);

    // Path choice.
    if (isTube) {
        // On entering Tube, the saturator's previous inputs start from zero.
        if (!tubeWasActive) std::fill(std::begin(saturationPrevInput), std::end(saturationPrevInput), 0.0f);
        tubeWasActive = true;
    } else {
        tubeWasActive = false;
    }
    lastPath_ = path;
    const bool masterPath = path == Path::Master4x || path == Path::MasterPlain;
    if (masterPath) {
        // On entering a master path, its filter and delay histories are cleared so no stale
        // samples leak in.
        if (!masterWasActive)
            for (auto& m : masterState) m.reset();
        masterWasActive = true;
    } else {
        masterWasActive = false;
    }
    const bool tubePath = path == Path::Tube2x;
    if (tubePath) {
        // On entering the 2x path, the half-band histories and the dry delay are cleared.
        if (!oversamplerReady) {
            for (auto& hb : halfBand) hb.reset();
            for (auto& line : tubeDryDelay) std::fill(std::begin(line), std::end(line), 0.0f);
            tubeDryDelayPos[0] = tubeDryDelayPos[1] = 0;
            oversamplerReady = true;
        }
    } else {
        oversamplerReady = false;
    }

    float masterWeight = 0.0f;
    if (masterPath) {
        // The weight is four times the largest squared amount, capped at 1. A character of 30%
        // gives 0.09 × 4 = 0.36, and 50% or more gives the full 4x result.
        masterWeight = 4.0f * std::max(fetActive ? c2 : 0.0f, isTube ? std::max(s2, h2) : 0.0f);
        if (masterWeight > 1.0f) masterWeight = 1.0f;
    }

    for (int c = 0; c < C; ++c) {
        float* x = buffer.channelPtrs[c];
        // Channels other than 1 take gains, which after unlink blending hold channel 0's values.
        const float* gv = (c == 1 && channelGainsValid) ? gainsChannel1.data() : gains.data();
        if (masterPath) {
            // On the master path, the gains are applied inside the 4x processing. With weight 0,
            // this is exactly samples times gains.
            processGainAndEffects4x(x, gv, n, c, isTube, s2, h2, fetActive, fet.drive, fet.mix, c2);
        } else {
            for (int i = 0; i < n; ++i) x[i] *= gv[i];
            if (tubePath)
                processEffectsOversampled(x, n, c, s2, h2);
            else if (fetActive)
                for (int i = 0; i < n; ++i) x[i] = fet.process(x[i]);
        }
    }

    // Base-rate model stages.
    if (sampleRate > 0.0) {
        if (type == CompressorType::Optical) {
            for (int c = 0; c < std::min(C, 2); ++c) {
                float* x = buffer.channelPtrs[c];
                BiquadFilter& f = toneFilters[static_cast<std::size_t>(c)];
                // Samples far beyond any audio level leave a tail that starts from them: the
                // filter starts the next block from silence instead.
                const bool overflows = anySampleOverflows(x, n);
                for (int i = 0; i < n; ++i) x[i] = f.processSample(x[i]);
                if (overflows) f.reset();
            }
        } else if (type == CompressorType::DBR) {
            for (int c = 0; c < C; ++c) {
                float* x = buffer.channelPtrs[c];
                // Channels above 1 share channel 1's low-boost state.
                float& lp = dbrLowState[std::min(c, 1)];
                for (int i = 0; i < n; ++i) x[i] = dbrStage(x[i], lp, dbrCoef);
            }
        }
    }

    // Mid/side decode.
    if (s.midSideMode && !s.useSidechain && stereo) {
        float* l = buffer.channelPtrs[0];
        float* r = buffer.channelPtrs[1];
        for (int i = 0; i < n; ++i) {
            const float m = l[i], d = r[i];
            l[i] = m + d;
            r[i] = m - d;
        }
    }

    // Dry signal delayed to match the oversampled paths.
    if (tubePath) {
        // Each channel has a 20-sample ring. The oldest value is read before the new dry sample
        // overwrites it. Channels above 1 share channel 1's ring.
        for (int c = 0; c < C; ++c) {
            const int k = std::min(c, 1);
            float* line = tubeDryDelay[k];
            int pos = tubeDryDelayPos[k];
            float* d = dryBuffer.channelPtrs[c];
            for (int i = 0; i < n; ++i) {
                const float out = line[pos];
                line[pos] = d[i];
                d[i] = out;
                pos = pos + 1 == 20 ? 0 : pos + 1;
            }
            tubeDryDelayPos[k] = pos;
        }
    } else if (masterPath) {
        // The dry line is fed on every master block so its history stays current. The dry samples
        // are replaced by the delayed ones only while the delayed 4x result is in use.
        for (int c = 0; c < C; ++c) delayMasterDry(masterState[std::min(c, 1)], dryBuffer.channelPtrs[c], n, masterWeight > 0.0f);
    }

    // Wet/dry mix.
    if (mixDry) {
        for (int c = 0; c < C; ++c) {
            float* x = buffer.channelPtrs[c];
            const float* d = dryBuffer.channelPtrs[c];
            // The mix is linear and not normalised. Wet 50% with dry 50% gives the average, while
            // wet 100% with dry 100% sums both.
            for (int i = 0; i < n; ++i) x[i] = wet * x[i] + dry * d[i];
        }
    }

    // Output gain, smoothed sample by sample; within 0.01 dB of 0 it is not applied.
    float* og = levelDbScratch_.data();  // free once the gains are computed
    // While the output gain is ramping, each sample gets its own gain. Once settled, a single gain
    // is used, skipped within 0.01 dB of zero.
    if (outputSmoother.advance(s.outputGainDb, sampleRate, og, n)) {
        for (int i = 0; i < n; ++i) og[i] = std::fabs(og[i]) > 0.01f ? fastDbToGain(og[i]) : 1.0f;
        for (int c = 0; c < C; ++c) {
            float* x = buffer.channelPtrs[c];
            for (int i = 0; i < n; ++i) x[i] *= og[i];
        }
    } else if (std::fabs(outputSmoother.current) > 0.01f) {
        const float g = fastDbToGain(outputSmoother.current);
        for (int c = 0; c < C; ++c) {
            float* x = buffer.channelPtrs[c];
            for (int i = 0; i < n; ++i) x[i] *= g;
        }
    }

    // This comes last so the histories written during this block are the ones checked and cleared.
    clearOverflowedHistories(fed, keyFed);
}

// Without master mode, Tube uses the 2x path and every other model runs plain. In master mode, the
// same weight runBlock computes decides between 4x and plain.
Compressors::Path Compressors::pathFor(const Settings& s) {
    const bool tube = s.compressorType == CompressorType::Tube;
    if (!s.masterMode) return tube ? Path::Tube2x : Path::Plain;
    // The 4x result is used exactly when its blend weight is above 0.
    const float cp = s.characterPercent / 100.0f;
    const float sp = s.saturationPercent / 100.0f;
    const float hp = s.harmonicsPercent / 100.0f;
    const bool fet = s.compressorType == CompressorType::FET && s.characterPercent > 0.0f;
    const float w = std::max(fet ? cp * cp : 0.0f, tube ? std::max(sp * sp, hp * hp) : 0.0f);
    return w > 0.0f ? Path::Master4x : Path::MasterPlain;
}

// Delays are counted in half samples: 41 is the 20.5 samples of the 2x path, and 2 × 12 is the 12
// samples of the master filter pair.
int Compressors::delayHalfSamples(Path path) {
    switch (path) {
        case Path::Tube2x: return 41;
        case Path::Master4x: return 2 * kMasterDelay;
        default: return 0;
    }
}

// ---------------------------------------------------------------- colouration entry points

float Compressors::applySaturation(float x, float amount, int channel) {
    // The constants are rebuilt on every call. Channels other than 0 and 1 pass through unchanged.
    if (channel < 0 || channel > 1) return x;
    return SaturationStage::make(amount).process(x, saturationPrevInput[channel]);
}

void Compressors::processEffectsOversampled(float* samples, int n, int channel, float saturation, float harmonics) {
    const int k = std::clamp(channel, 0, 1);
    // Only channels 0 and 1 are saturated. Every channel still goes through the 2x filters and
    // harmonics, with channels above 1 sharing channel 1's half-band state.
    const bool saturate = saturation > 0.0f && (channel == 0 || channel == 1);
    const SaturationStage sat = SaturationStage::make(saturation);
    processHalfBand2x(halfBand[k], samples, n, saturate ? &sat : nullptr, saturationPrevInput[k], harmonics);
}

void Compressors::processGainAndEffects4x(float* samples, const float* gainsIn, int n, int channel, bool tube,
                                          float saturation, float harmonics, bool fet, float fetDrive, float fetMix,
                                          float character) {
    const int k = std::clamp(channel, 0, 1);
    MasterStages stages;
    stages.tube = tube;
    const SaturationStage sat = SaturationStage::make(saturation);
    // stages points at the local sat, which lives until the chunk loop below has finished.
    stages.saturation = tube && saturation > 0.0f && (channel == 0 || channel == 1) ? &sat : nullptr;
    stages.harmonics = tube ? harmonics : 0.0f;
    stages.fet = fet;
    stages.fetStage = FetStage::make(character);
    // The caller's drive and mix replace the values make() derived from character, which runBlock
    // passes in already squared.
    stages.fetStage.drive = fetDrive;
    stages.fetStage.mix = fetMix;
    // The same weight as runBlock's masterWeight, computed from the same squared amounts.
    float w = 4.0f * std::max(fet ? character : 0.0f, tube ? std::max(saturation, harmonics) : 0.0f);
    stages.weight = w > 1.0f ? 1.0f : w;
    // The work buffers hold kMasterChunk samples, so 10000 samples run as 4096, 4096 and 1808.
    for (int off = 0; off < n; off += kMasterChunk) {
        const int len = std::min(kMasterChunk, n - off);
        processMaster4x(masterState[k], masterWork_, samples + off, gainsIn + off, len, stages, saturationPrevInput[k]);
    }
}
