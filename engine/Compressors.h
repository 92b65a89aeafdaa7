#pragma once
// The compressor engine: one object compresses one mono or stereo signal with one of seven
// compressor models. Parameters are set from any thread through the setters (stored in
// atomics, each store counted); process() takes a snapshot of them on the audio thread at the
// first block after a change, and blocks after it keep that snapshot.
// The object holds its fixed work buffers by value (about 200 kB): keep engines in arrays
// or on the heap; they can be neither copied nor moved.
#include "engine/BiquadFilter.h"
#include "engine/ColourationStages.h"
#include "engine/CompressorMath.h"
#include "engine/DbSmoother.h"
#include "engine/GainComputer.h"
#include "engine/TvAudioBuffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class Compressors {
public:
    // Parameter values as one block sees them (one snapshot per block).
    struct Settings {
        CompressorType compressorType = CompressorType::Optical;
        float inputGainDb = 0.0f;
        float thresholdDb = -20.0f;
        float ratio = 4.0f;
        float attackMs = 10.0f;
        float releaseMs = 100.0f;
        float makeupGainDb = 0.0f;
        float wetPercent = 100.0f;
        float dryPercent = 0.0f;
        float outputGainDb = 0.0f;
        bool useSidechain = false;
        float highPassFrequency = 20.0f;
        bool highPassEnabled = false;
        float saturationPercent = 0.0f;
        float harmonicsPercent = 0.0f;
        float characterPercent = 50.0f;
        float kneePercent = 0.0f;
        bool autoMakeup = false;
        bool masterMode = false;
        float stereoUnlinkPercent = 0.0f;
        bool midSideMode = false;
        uint32_t typeChanges = 0;  // number of setCompressorType calls seen
    };

    // Sets the initial values and builds the shared tables once per module. Any thread.
    Compressors();
    // Frees the buffers. Owner's thread.
    ~Compressors() = default;
    Compressors(const Compressors&) = delete;
    Compressors& operator=(const Compressors&) = delete;

    // Sizes every buffer for blocks of up to maxBlockSize samples and two channels and starts
    // the engine anew: detector, envelopes, smoothers, filters and oversampling paths are as
    // in a new engine with the same settings. Host main thread (or the audio thread before
    // the first block); never concurrently with process.
    void prepare(double sampleRate, int maxBlockSize);

    // Signal path of a block, decided once per block from its settings.
    enum class Path {
        Plain,        // gains and stages at the base rate, no delay
        Tube2x,       // Tube stages twice oversampled, 20.5 samples late
        Master4x,     // gains and an active stage four times oversampled, kMasterDelay samples late
        MasterPlain,  // master mode without an active stage: exactly the plain gain result, no delay
    };
    // The path a block with settings s takes. Any thread.
    static Path pathFor(const Settings& s);
    // Delay of a path in half samples (41 for Tube2x, 2 kMasterDelay for Master4x, else 0). Any thread.
    static int delayHalfSamples(Path path);
    // Path of the last processed block. Audio thread, after process.
    Path lastPath() const { return lastPath_; }
    // True when the last block ran in mid/side on two channels: input on either channel then
    // counts as reaching both channels' sample histories (the block mixes them unless a key
    // drives the detector). Audio thread, after process.
    bool lastBlockMidSide() const { return lastMidSide_; }

    // Compresses one block of one or two channels in place, keyed by sidechain when the
    // sidechain switch is on and it is long enough. Blocks longer than the prepared size are
    // processed in chunks of that size; an engine never prepared leaves the block as it is.
    // Input beyond the overflow level (or non-finite) may spoil its own block; no filter,
    // oversampled path or dry delay keeps any of it for the next. Runs with flush-to-zero and
    // denormals-are-zero on and restores the caller's mode. Audio thread.
    void process(TvAudioBuffer& buffer, const TvAudioBuffer* sidechain);

    // Starts the sample histories of one channel (its filters, oversampled paths and dry delays;
    // channels above 1 share channel 1's) from silence. process() does this itself after a
    // block whose input or histories went beyond the overflow level or non-finite; a caller
    // whose own input overflowed while the block it hands over stayed below that level (a band
    // split from it) calls it after that block, so nothing of the burst outlasts it. Audio thread.
    void clearSignalHistories(int channel);

    // Detector and gain computer for one block of at most the prepared size (longer blocks
    // are left untouched): fills gains / gainsChannel1, advances the gain-reduction envelope,
    // encodes mid/side in buffer when asked. Takes a fresh parameter snapshot; process() runs
    // the same work with its own snapshot. Audio thread.
    void processCompression(TvAudioBuffer& buffer, const TvAudioBuffer* sidechain);

    // Gain-reduction envelope in dB after the last block (before the response curve, never
    // negative). Audio thread, right after process; other threads may read it too.
    float getGainReductionDb() const { return gainReductionDb.load(std::memory_order_relaxed); }

    // --- setters: any thread; the change takes effect from the next block ---
    // Selects the compressor model; the next block's envelope starts from 0 dB. Any thread.
    void setCompressorType(CompressorType type);
    // Input gain in dB, clamped to -24..24. Any thread.
    void setInputGain(float dB);
    // Threshold in dB. Any thread.
    void setThreshold(float dB);
    // Ratio (x:1); 1 or below never changes the level. Any thread.
    void setRatio(float r);
    // Attack time in ms, negative values stored as 0. Any thread.
    void setAttack(float ms);
    // Release time in ms, negative values stored as 0. Any thread.
    void setRelease(float ms);
    // Make-up gain target in dB (smoothed sample by sample). Any thread.
    void setMakeupGain(float dB);
    // Wet level in percent, clamped to 0..100. Any thread.
    void setWet(float percent);
    // Dry level in percent, clamped to 0..100. Any thread.
    void setDry(float percent);
    // Output gain target in dB, clamped to -24..24 (smoothed sample by sample). Any thread.
    void setOutputGain(float dB);
    // Whether the detector listens to the sidechain buffer. Any thread.
    void setUseSidechain(bool on);
    // Detector high-pass on or off. Any thread.
    void setHighPassEnabled(bool on);
    // Detector high-pass cut-off in Hz, clamped to 20..20000. Any thread.
    void setHighPassFrequency(float hz);
    // Tube saturation in percent, clamped to 0..100. Any thread.
    void setSaturation(float percent);
    // Tube harmonics in percent, clamped to 0..100. Any thread.
    void setHarmonics(float percent);
    // FET character in percent, clamped to 0..100. Any thread.
    void setCharacter(float percent);
    // Knee amount in percent, clamped to 0..100. Any thread.
    void setKnee(float percent);
    // Automatic make-up on or off. Any thread.
    void setAutoMakeup(bool on);
    // Four-times oversampled gain and colouration on or off. Any thread.
    void setMasterMode(bool on);
    // Stereo unlink in percent, clamped to 0..100. Any thread.
    void setStereoUnlink(float percent);
    // Mid/side processing on or off. Any thread.
    void setMidSideMode(bool on);

    // Current parameter values as the next block will see them. Any thread.
    Settings snapshot() const;

    // Envelope and detector coefficients from the sample rate and the current type, attack and
    // release. Audio thread (process calls it when they change) or inside prepare.
    void updateCoefficients();
    // Designs the detector high-pass sections from the current cut-off (histories kept).
    // Audio thread (process calls it when the cut-off changes) or inside prepare.
    void updateFilterCoefficients();

    // Fills the shared tanh and exp tables. Runs once per module from the constructor.
    static void initLookupTables() { compdsp::Tables::initLookupTables(); }
    // tanh from the shared table (NaN gives 0). Any thread.
    static float fastTanh(float x) { return compdsp::fastTanh(x); }
    // exp from the shared table, saturating outside [-10, 10]. Any thread.
    static float fastExp(float x) { return compdsp::fastExp(x); }
    // dB to linear gain as the engine converts it. Any thread.
    static float fastDbToGain(float dB) { return compdsp::fastDbToGain(dB); }
    // base^y with the engine's shortcuts. Any thread.
    static float fastPow(float base, float y) { return compdsp::fastPow(base, y); }
    // Optical response curve: envelope dB to applied reduction dB. Any thread.
    static float opticalResponse(float x) { return compdsp::opticalResponse(x); }
    // Identity response curve (VCA, Digital, DBR). Any thread.
    static float vcaResponse(float x) { return compdsp::vcaResponse(x); }
    // FET response curve (positive part). Any thread.
    static float fetResponse(float x) { return compdsp::fetResponse(x); }
    // Tube response curve. Any thread.
    static float tubeResponse(float x) { return compdsp::tubeResponse(x); }
    // Bus response curve. Any thread.
    static float busResponse(float x) { return compdsp::busResponse(x); }

    // Tube saturator, one sample, with the channel's saturation state (channels other than
    // 0 and 1 pass unchanged). Audio thread.
    float applySaturation(float x, float amount, int channel);
    // Tube harmonics shaper, one sample. Any thread.
    static float applyHarmonics(float x, float amount) { return compdsp::harmonicsStage(x, amount); }
    // Runs one channel through the 2x Tube path in place. Audio thread.
    void processEffectsOversampled(float* samples, int n, int channel, float saturation, float harmonics);
    // Applies gains and the active stages at 4x to one channel in place (chunks of up to
    // 4096 samples, state carried between calls). Audio thread.
    void processGainAndEffects4x(float* samples, const float* gains, int n, int channel, bool tube,
                                 float saturation, float harmonics, bool fet, float fetDrive, float fetMix,
                                 float character);

    // --- parameters (written by the setters, read once per block) ---
    std::atomic<CompressorType> compressorType{CompressorType::Optical};
    std::atomic<float> inputGainDb{0.0f};
    std::atomic<float> thresholdDb{-20.0f};
    std::atomic<float> ratio{4.0f};
    std::atomic<float> attackMs{10.0f};
    std::atomic<float> releaseMs{100.0f};
    std::atomic<float> makeupGainDb{0.0f};
    std::atomic<float> wetPercent{100.0f};
    std::atomic<float> dryPercent{0.0f};
    std::atomic<float> outputGainDb{0.0f};
    std::atomic<bool> useSidechain{false};
    std::atomic<float> highPassFrequency{20.0f};
    std::atomic<bool> highPassEnabled{false};
    std::atomic<float> saturationPercent{0.0f};
    std::atomic<float> harmonicsPercent{0.0f};
    std::atomic<float> characterPercent{50.0f};
    std::atomic<float> kneePercent{0.0f};
    std::atomic<bool> autoMakeup{false};
    std::atomic<bool> masterMode{false};
    std::atomic<float> stereoUnlinkPercent{0.0f};
    std::atomic<bool> midSideMode{false};
    std::atomic<uint32_t> typeChangeCount{0};
    std::atomic<uint32_t> settingChanges{0};  // bumped (release) by every setter after its store

    // --- results (audio thread) ---
    std::atomic<float> gainReductionDb{0.0f};  // linked gain-reduction envelope in dB after the last block

    // --- engine state: owned by the thread that prepares/processes ---
    double sampleRate = 44100.0;
    int blockSize = 0;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    TvAudioBuffer dryBuffer;
    std::vector<float> detectorLevel;
    std::vector<float> channelLevels[2];
    std::vector<float> gains;
    std::vector<float> gainsChannel1;
    std::vector<float> highPassBuffers[2];
    std::size_t scratchCapacity = 0;
    std::vector<BiquadFilter> toneFilters;
    std::vector<BiquadFilter> sidechainHighPass;
    compdsp::DbSmoother makeupSmoother;  // make-up in dB, per sample
    compdsp::DbSmoother outputSmoother;  // output gain in dB, per sample
    float opticalMeanSquare[3] = {0.0f, 0.0f, 0.0f};  // linked, channel 1, channel 0
    float opticalFastReleaseCoef = 0.0f;
    float opticalSlowReleaseCoef = 0.0f;
    float busMeanSquare[3] = {0.0f, 0.0f, 0.0f};      // linked, channel 1, channel 0
    float busReleaseCoefs[3] = {0.0f, 0.0f, 0.0f};
    float busPeak[3] = {0.0f, 0.0f, 0.0f};            // linked, channel 1, channel 0
    float meanSquare[3] = {0.0f, 0.0f, 0.0f};         // linked, channel 1, channel 0
    float coef10ms = 0.0f;
    float coef20ms = 0.0f;
    float gainSmoothCoef = 0.0f;
    float coef1ms = 0.0f;
    float fetSlowAttackCoef = 0.0f;
    float fetFastAttackCoef = 0.0f;
    float dbrLowState[2] = {0.0f, 0.0f};
    float dbrCoef = 0.025f;
    // Envelope and smoothing of the linked pass, and of the per-channel passes of stereo
    // unlink (index = channel); all carried from block to block.
    compdsp::EnvelopeState linkedEnvelope;
    compdsp::EnvelopeState channelEnvelopes[2];
    bool unlinkWasActive = false;
    bool channelGainsValid = false;  // the last detector pass produced per-channel gains
    compdsp::HalfBandState halfBand[2];
    float tubeDryDelay[2][20] = {};
    int tubeDryDelayPos[2] = {0, 0};
    bool oversamplerReady = false;
    compdsp::MasterPathState masterState[2];
    bool tubeWasActive = false;
    bool masterWasActive = false;
    float saturationPrevInput[2] = {0.0f, 0.0f};

private:
    void runBlock(TvAudioBuffer& buffer, const TvAudioBuffer* sidechain, const Settings& s);
    void runCompression(TvAudioBuffer& buffer, const TvAudioBuffer* sidechain, const Settings& s);
    void applySettings(const Settings& s);
    // Applies a fresh snapshot when a setter ran since the last one taken; else the block keeps
    // the settings in force (nothing to reread or recheck). Audio thread.
    void takeSettings();
    template <class T, class V>
    void storeSetting(std::atomic<T>& field, V value) {
        field.store(static_cast<T>(value), std::memory_order_relaxed);
        settingChanges.fetch_add(1, std::memory_order_release);
    }
    void restoreFiniteState();
    // True when a sample history of channel k (0 or 1) holds a value beyond the overflow level
    // or a non-finite one. Audio thread.
    bool signalHistoriesOverflow(int k) const;
    // After a block: clears the sample histories of each channel that the block fed with
    // overflowing input (fed) or that hold an overflowing value, and the detector high-pass of
    // each detector channel likewise (keyFed). Audio thread.
    void clearOverflowedHistories(const bool fed[2], const bool keyFed[2]);

    Settings current_;           // snapshot of the block in progress
    uint32_t takenChanges_ = 0;  // settingChanges when current_ was taken
    bool settingsTaken_ = false;
    Settings coefSource_;        // values the coefficients were last computed from
    bool coefValid_ = false;
    float filterFrequency_ = -1.0f;  // cut-off the detector high-pass was last designed for
    TvAudioBuffer chunk_;        // views into an oversize block
    TvAudioBuffer sidechainChunk_;
    compdsp::MasterWork masterWork_;
    std::vector<float> levelDbScratch_;  // per-sample detector level in dB (sized by prepare)
    std::vector<float> channelDbScratch_[2];  // the same for the unlinked passes of channel 1 and 0
    std::vector<float> makeupScratch_;   // per-sample make-up while it moves (sized by prepare)
    Path lastPath_ = Path::Plain;
    bool lastMidSide_ = false;
};
