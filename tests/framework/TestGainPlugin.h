#pragma once
// A small gain plug-in that exercises the framework end to end: one parameter of every kind, a
// DAW sidechain mix, a tagged state chunk and an editor view without a window. It records what the
// framework does to it so tests can check the contract.
#include "framework/IPlugVST3.h"

#include <atomic>
#include <thread>

namespace tvtest {

enum ETestParams {
    kGain = 0,      // double -24..24 dB, step 0.1
    kTime,          // double 0.1..100 ms, step 0.1, exponential
    kMode,          // enum "Clean", "Key", "Silent"
    kInvert,        // bool
    kSteps,         // int 1..6
    kView,          // enum, cannot automate; "Drag" opens an editor that plays a scripted drag
    kNumTestParams
};

// Makes the next MakePlug throw (tests of the factory).
extern std::atomic<bool> gFailNextCreate;

constexpr uint32_t kTestStateTag = iplug::FourCC('T', 'v', 'G', 'n');

class TestGainPlugin : public iplug::IPlugVST3 {
public:
    static constexpr int kMaxLog = 256;

    // Declares the parameters. Host thread.
    explicit TestGainPlugin(const iplug::InstanceInfo& info);
    // Ends the scripted editor, if any. Host thread.
    ~TestGainPlugin() override;

    void* OpenWindow(void* pParent) override;
    void CloseWindow() override;
    void OnParamChange(int paramIdx) override;
    bool ConstrainEditorResize(int& width, int& height) const override;
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
    void ProcessBlock(double** inputs, double** outputs, int nFrames) override;
    // Runs the block on the host's 32-bit samples while offerFloat is set; declines otherwise.
    bool ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames) override;
    void OnReset() override;

    std::atomic<bool> offerFloat{false};         // ProcessBlockFloat takes blocks

    // What the framework did (written by the hooks, read by tests).
    std::atomic<int> resets{0};
    std::atomic<int> blocks{0};                  // blocks run, by either hook
    std::atomic<int> floatAsks{0};               // ProcessBlockFloat calls, taken or declined
    std::atomic<const void*> lastIn0{nullptr};   // first input / output channel of the last block
    std::atomic<const void*> lastOut0{nullptr};
    std::atomic<int> largestBlock{0};
    std::atomic<double> samplePosLog[8] = {};    // GetSamplePos() seen by the first 8 blocks
    std::atomic<int> lastInChans{0};
    std::atomic<bool> sawAlias{false};
    std::atomic<bool> sawDenormalsKept{false};  // FTZ/DAZ were off inside ProcessBlock
    std::atomic<int> changeCount{0};
    std::atomic<int> changeLog[kMaxLog] = {};    // first kMaxLog OnParamChange indices
    std::atomic<int> lastChunkSize{-1};          // chunk size UnserializeState was handed
    std::atomic<void*> openParent{nullptr};
    std::atomic<int> windowsOpen{0};
    std::atomic<double> gainLin{1.0};
    std::atomic<bool> dragScriptDone{false};     // the scripted editor has made all its calls

    // The scripted editor's calls on its own thread: a finished drag of "Gain" (three values), then a
    // drag of "Time" left open until the editor closes.
    static constexpr double kDragGain[3] = {0.6, 0.7, 0.8};
    static constexpr double kDragTime = 0.3;

    // Clears the change log. Test thread.
    void ClearLog() { changeCount.store(0); }

private:
    template <class Sample>
    void runBlock(const Sample* const* inputs, Sample** outputs, int nFrames);
    std::thread mEditor;
    std::atomic<bool> mEditorStop{false};
};

} // namespace tvtest
