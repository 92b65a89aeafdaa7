/*
 * A gain effect built for tests, whose callbacks store what the framework did to it in atomics
 * that a test can read. Parameter changes pass through OnParamChange, which logs them and
 * refreshes the linear gain that runBlock reads. Both sample precisions share runBlock, which logs
 * block details before scaling, keying or silencing the audio. With View on Drag, opening the
 * editor starts a thread that plays a fixed drag gesture until CloseWindow joins it.
 */
#include "tests/framework/TestGainPlugin.h"

#include <algorithm>
#include <cmath>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace tvtest {

namespace {
iplug::Config testConfig() { return iplug::MakeConfig(kNumTestParams, 1); }
} // namespace

TestGainPlugin::TestGainPlugin(const iplug::InstanceInfo& info) : iplug::IPlugVST3(info, testConfig()) {
    GetParam(kGain)->InitDouble("Gain", 0.0, -24.0, 24.0, 0.1, "dB");
    GetParam(kTime)->InitDouble("Time", 10.0, 0.1, 100.0, 0.1, "ms", 0, "", iplug::IParam::ShapeExp());
    GetParam(kMode)->InitEnum("Mode", 0, {"Clean", "Key", "Silent"});
    GetParam(kInvert)->InitBool("Invert", false);
    GetParam(kSteps)->InitInt("Steps", 2, 1, 6, "st");
    GetParam(kView)->InitEnum("View", 0, {"A", "Drag"}, iplug::IParam::kFlagCannotAutomate);
    SetEditorViewOffered(true);
}

// Joins any drag thread before the members are destroyed, because a std::thread destroyed while
// joinable calls std::terminate.
TestGainPlugin::~TestGainPlugin() { TestGainPlugin::CloseWindow(); }

void* TestGainPlugin::OpenWindow(void* pParent) {
    openParent.store(pParent);
    windowsOpen.fetch_add(1);
    // A thread starts only for the Drag view and only if none is running, so reopening while it
    // runs plays no second script.
    if (GetParam(kView)->Int() == 1 && !mEditor.joinable()) {
        dragScriptDone.store(false);
        mEditorStop.store(false);
        // Ends with a Time gesture begun but never ended, then idles until mEditorStop is set.
        mEditor = std::thread([this] {
            BeginInformHostOfParamChangeFromUI(kGain);
            BeginInformHostOfParamChangeFromUI(kGain);  // a second begin is not a second gesture
            for (const double v : kDragGain) SendParameterValueFromUI(kGain, v);
            EndInformHostOfParamChangeFromUI(kGain);
            EndInformHostOfParamChangeFromUI(kGain);
            BeginInformHostOfParamChangeFromUI(kTime);
            SendParameterValueFromUI(kTime, kDragTime);
            dragScriptDone.store(true);
            while (!mEditorStop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    return pParent;
}

void TestGainPlugin::CloseWindow() {
    // Stop is set before the join so the idle loop can exit. The open count never drops below
    // zero, so extra closes, such as the destructor's, leave it at zero.
    mEditorStop.store(true);
    if (mEditor.joinable()) mEditor.join();
    if (windowsOpen.load() > 0) windowsOpen.fetch_sub(1);
}

void TestGainPlugin::OnParamChange(int paramIdx) {
    // fetch_add returns the previous count, so the first kMaxLog changes are logged by index and
    // later ones are only counted.
    const int n = changeCount.fetch_add(1);
    if (n >= 0 && n < kMaxLog) changeLog[n] = paramIdx;
    if (paramIdx == kGain || paramIdx == kInvert) {
        // Converts dB to linear: 6 dB gives about 1.995 and -24 dB about 0.063, and Invert negates
        // the result.
        const double g = std::pow(10.0, GetParam(kGain)->Value() / 20.0);
        gainLin.store(GetParam(kInvert)->Bool() ? -g : g);
    }
}

bool TestGainPlugin::ConstrainEditorResize(int& width, int& height) const {
    // Width is clamped to 200..800 and height is forced to half of it. For example, 1000x300
    // becomes 800x400 and returns false; the result is true only when the request already fit.
    const int w = std::clamp(width, 200, 800);
    const int h = w / 2;
    const bool same = (w == width && h == height);
    width = w;
    height = h;
    return same;
}

bool TestGainPlugin::SerializeState(iplug::IByteChunk& chunk) const {
    const uint32_t tag = kTestStateTag;
    chunk.Put(&tag);
    return SerializeParams(chunk);
}

int TestGainPlugin::UnserializeState(const iplug::IByteChunk& chunk, int startPos) {
    lastChunkSize.store(chunk.Size());
    if (!chunk.HasTagAt(startPos, kTestStateTag)) return -1;
    // Reading starts past the 4-byte tag. On success every parameter is replayed through
    // OnParamChange so the cached gain matches the loaded values.
    const int pos = UnserializeParams(chunk, startPos + 4);
    if (pos < 0) return -1;
    for (int i = 0; i < NParams(); ++i) OnParamChange(i);
    return pos;
}

void TestGainPlugin::ProcessBlock(double** inputs, double** outputs, int nFrames) {
    runBlock<double>(inputs, outputs, nFrames);
}

bool TestGainPlugin::ProcessBlockFloat(const float* const* inputs, float** outputs, int nFrames) {
    floatAsks.fetch_add(1, std::memory_order_relaxed);
    if (!offerFloat.load(std::memory_order_relaxed)) return false;
    runBlock<float>(inputs, outputs, nFrames);
    return true;
}

template <class Sample>
void TestGainPlugin::runBlock(const Sample* const* inputs, Sample** outputs, int nFrames) {
    const int block = blocks.fetch_add(1, std::memory_order_relaxed);
    if (block < 8) samplePosLog[block].store(GetSamplePos(), std::memory_order_relaxed);
    if (nFrames > largestBlock.load(std::memory_order_relaxed)) largestBlock.store(nFrames, std::memory_order_relaxed);
    lastIn0.store(inputs[0], std::memory_order_relaxed);
    lastOut0.store(outputs[0], std::memory_order_relaxed);
    const int nIn = NInChansConnected();
    lastInChans.store(nIn, std::memory_order_relaxed);
#if defined(__x86_64__)
    if ((_mm_getcsr() & 0x8040) != 0x8040) sawDenormalsKept.store(true, std::memory_order_relaxed);
#endif
    // Checks each output against each input buffer over nFrames samples and flags any overlap.
    for (int o = 0; o < 2; ++o)
        for (int i = 0; i < 4; ++i)
            if (outputs[o] < inputs[i] + nFrames && inputs[i] < outputs[o] + nFrames)
                sawAlias.store(true, std::memory_order_relaxed);
    const double g = gainLin.load(std::memory_order_relaxed);
    const int mode = GetParam(kMode)->Int();
    for (int c = 0; c < NOutChansConnected() && c < 2; ++c) {
        for (int i = 0; i < nFrames; ++i) {
            double v = inputs[c][i] * g;
            // Mode 1 adds key channel 2+c only when more than two inputs are connected; mode 2
            // silences the output whatever came before.
            if (mode == 1 && nIn > 2) v += inputs[2 + c][i];
            if (mode == 2) v = 0.0;
            outputs[c][i] = static_cast<Sample>(v);
        }
    }
}

void TestGainPlugin::OnReset() { resets.fetch_add(1); }

} // namespace tvtest
