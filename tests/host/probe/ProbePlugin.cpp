// A minimal single-component VST3 effect (gain + bypass) that the host tests
// load as a known-good bundle, so the host itself is checked even where no
// product bundle is built.
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr ParamID kGainId = 0;
constexpr ParamID kBypassId = 1000;
const FUID kProbeCid(0x7A1B2C3D, 0x4E5F6071, 0x8293A4B5, 0xC6D7E8F9);

// Copies at most 127 characters and always writes the terminator, which fits a 128-element
// String128. Each char is widened unchanged, so only plain ASCII text comes out as the same text.
void copyTitle(String128 dst, const char* src) {
  size_t i = 0;
  for (; src[i] && i < 127; ++i) dst[i] = static_cast<TChar>(src[i]);
  dst[i] = 0;
}

// One object serves as component, processor and controller at once. getControllerClassId declines,
// and queryInterface hands out every interface from this same instance, so parameter values set
// through the controller are the ones process uses.
class Probe final : public IComponent, public IAudioProcessor, public IEditController {
 public:
  // IPluginBase
  tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
  tresult PLUGIN_API terminate() override { return kResultOk; }
  // IComponent
  tresult PLUGIN_API getControllerClassId(TUID) override { return kNotImplemented; }
  tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }
  // Audio only: two input buses (main plus aux) and one output bus; event buses are reported as
  // zero.
  int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override {
    if (type != kAudio) return 0;
    return dir == kInput ? 2 : 1;
  }
  // Every bus is stereo. Input index 1 is the aux bus and is not active by default; main input and
  // output are.
  tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override {
    if (type != kAudio || index < 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
    bus.mediaType = kAudio;
    bus.direction = dir;
    bus.channelCount = 2;
    const bool aux = dir == kInput && index == 1;
    copyTitle(bus.name, dir == kOutput ? "Output" : aux ? "Aux" : "Main");
    bus.busType = aux ? kAux : kMain;
    bus.flags = aux ? 0 : BusInfo::kDefaultActive;
    return kResultOk;
  }
  tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
  tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
  tresult PLUGIN_API setActive(TBool) override { return kResultOk; }
  // Reads an 8-byte double gain followed by a 4-byte int32 bypass, the layout getState writes. Any
  // short read, a non-finite gain or a gain outside [0,1] returns kResultFalse before any member
  // changes, so a bad stream leaves the current state intact. Any nonzero bypass counts as on.
  tresult PLUGIN_API setState(IBStream* s) override {
    double gain = 0;
    int32 bypass = 0;
    int32 got = 0, got2 = 0;
    if (!s || s->read(&gain, 8, &got) != kResultOk || got != 8 || s->read(&bypass, 4, &got2) != kResultOk ||
        got2 != 4 || !std::isfinite(gain) || gain < 0 || gain > 1)
      return kResultFalse;
    mGain = gain;
    mBypass = bypass != 0 ? 1.0 : 0.0;
    return kResultOk;
  }
  tresult PLUGIN_API getState(IBStream* s) override {
    double gain = mGain;
    // Bypass is stored as 0.0 or 1.0; the 0.5 threshold turns it back into the 0/1 int that
    // setState expects.
    int32 bypass = mBypass >= 0.5 ? 1 : 0;
    if (!s) return kInvalidArgument;
    s->write(&gain, 8, nullptr);
    s->write(&bypass, 4, nullptr);
    return kResultOk;
  }
  // IAudioProcessor
  tresult PLUGIN_API setBusArrangements(SpeakerArrangement* in, int32 nIn, SpeakerArrangement* out,
                                        int32 nOut) override {
    // Only the bus counts and the first input and output arrangements are checked; both must be
    // stereo.
    if (nIn != 2 || nOut != 1 || in[0] != SpeakerArr::kStereo || out[0] != SpeakerArr::kStereo) return kResultFalse;
    return kResultOk;
  }
  // Reports stereo for every bus, matching getBusInfo's channelCount of 2.
  tresult PLUGIN_API getBusArrangement(BusDirection, int32, SpeakerArrangement& arr) override {
    arr = SpeakerArr::kStereo;
    return kResultOk;
  }
  tresult PLUGIN_API canProcessSampleSize(int32) override { return kResultOk; }
  uint32 PLUGIN_API getLatencySamples() override { return 0; }
  tresult PLUGIN_API setupProcessing(ProcessSetup&) override { return kResultOk; }
  tresult PLUGIN_API setProcessing(TBool) override { return kResultOk; }
  // Parameter changes are applied before the zero-sample and missing-bus early return, so a block
  // with no audio still updates gain and bypass.
  tresult PLUGIN_API process(ProcessData& d) override {
    if (auto* changes = d.inputParameterChanges) {
      for (int32 i = 0; i < changes->getParameterCount(); ++i) {
        IParamValueQueue* q = changes->getParameterData(i);
        int32 off = 0;
        ParamValue v = 0;
        // Only the last point of each queue is used, so the whole block runs at the final value
        // instead of following automation within the block.
        if (!q || q->getPointCount() <= 0 || q->getPoint(q->getPointCount() - 1, off, v) != kResultOk) continue;
        setParamNormalized(q->getParameterId(), v);
      }
    }
    if (d.numSamples <= 0 || d.numOutputs < 1 || d.numInputs < 1) return kResultOk;
    // Normalized gain maps linearly to -24..+24 dB, then to a linear factor. For example, mGain
    // 0.5 gives 0 dB and g = 1, mGain 1 gives 24 dB and g ≈ 15.85, and mGain 0 gives about 0.063.
    // Bypass forces g = 1.
    const double g = mBypass >= 0.5 ? 1.0 : std::pow(10.0, (mGain * 48.0 - 24.0) / 20.0);
    for (int32 c = 0; c < d.outputs[0].numChannels; ++c) {
      // Output channels that have no matching main-input channel are filled with silence. The aux
      // input is never read.
      const bool hasIn = c < d.inputs[0].numChannels;
      if (d.symbolicSampleSize == kSample64) {
        double* o = d.outputs[0].channelBuffers64[c];
        const double* in = hasIn ? d.inputs[0].channelBuffers64[c] : nullptr;
        for (int32 i = 0; i < d.numSamples; ++i) o[i] = in ? in[i] * g : 0.0;
      } else {
        float* o = d.outputs[0].channelBuffers32[c];
        const float* in = hasIn ? d.inputs[0].channelBuffers32[c] : nullptr;
        for (int32 i = 0; i < d.numSamples; ++i) o[i] = in ? static_cast<float>(in[i] * g) : 0.0f;
      }
    }
    return kResultOk;
  }
  uint32 PLUGIN_API getTailSamples() override { return 0; }
  // IEditController
  tresult PLUGIN_API setComponentState(IBStream*) override { return kResultOk; }
  int32 PLUGIN_API getParameterCount() override { return 2; }
  // The memset leaves gain's stepCount at 0 (continuous). Bypass gets stepCount 1, meaning two
  // states, and the kIsBypass flag.
  tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override {
    if (index < 0 || index > 1) return kInvalidArgument;
    std::memset(&info, 0, sizeof info);
    if (index == 0) {
      info.id = kGainId;
      copyTitle(info.title, "Gain");
      copyTitle(info.units, "dB");
      info.defaultNormalizedValue = 0.5;
      info.flags = ParameterInfo::kCanAutomate;
    } else {
      info.id = kBypassId;
      copyTitle(info.title, "Bypass");
      info.stepCount = 1;
      info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
    }
    return kResultOk;
  }
  tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue v, String128 out) override {
    char text[64];
    // Gain text is the plain dB value. For example, v = 0.75 gives 0.75·48−24, shown as "12.00".
    if (id == kGainId) std::snprintf(text, sizeof text, "%.2f", normalizedParamToPlain(id, v));
    else if (id == kBypassId) std::snprintf(text, sizeof text, "%s", v >= 0.5 ? "on" : "off");
    else return kInvalidArgument;
    copyTitle(out, text);
    return kResultOk;
  }
  tresult PLUGIN_API getParamValueByString(ParamID id, TChar* in, ParamValue& v) override {
    char text[128] = {};
    // Each TChar is narrowed to char, and the copy stops at 127 characters so text stays
    // terminated.
    for (int i = 0; i < 127 && in[i]; ++i) text[i] = static_cast<char>(in[i]);
    // Bypass accepts only the exact lowercase strings "on" and "off".
    if (id == kBypassId) {
      if (std::strcmp(text, "on") == 0) v = 1;
      else if (std::strcmp(text, "off") == 0) v = 0;
      else return kResultFalse;
      return kResultOk;
    }
    if (id != kGainId) return kInvalidArgument;
    char* end = nullptr;
    // Only a missing number is rejected. Trailing text such as "6 dB" still parses as 6, giving
    // (6+24)/48 = 0.625, and out-of-range values are clamped by plainParamToNormalized.
    const double plain = std::strtod(text, &end);
    if (end == text || !std::isfinite(plain)) return kResultFalse;
    v = plainParamToNormalized(id, plain);
    return kResultOk;
  }
  ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue v) override {
    // Ids other than gain pass through unchanged, so bypass plain and normalized values are the
    // same.
    return id == kGainId ? v * 48.0 - 24.0 : v;
  }
  ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue p) override {
    const double n = id == kGainId ? (p + 24.0) / 48.0 : p;
    return n < 0 ? 0 : n > 1 ? 1 : n;
  }
  ParamValue PLUGIN_API getParamNormalized(ParamID id) override {
    return id == kGainId ? mGain.load() : id == kBypassId ? mBypass.load() : 0.0;
  }
  // Used both by the host and by process for incoming queue points. NaN or infinity is refused,
  // other values are clamped to [0,1], and bypass is snapped to 0 or 1.
  tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue v) override {
    if (!std::isfinite(v)) return kResultFalse;
    v = v < 0 ? 0 : v > 1 ? 1 : v;
    if (id == kGainId) mGain = v;
    else if (id == kBypassId) mBypass = v >= 0.5 ? 1.0 : 0.0;
    else return kInvalidArgument;
    return kResultOk;
  }
  tresult PLUGIN_API setComponentHandler(IComponentHandler*) override { return kResultOk; }
  IPlugView* PLUGIN_API createView(FIDString) override { return nullptr; }
  // FUnknown
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    // FUnknown and IPluginBase resolve through the IComponent base, so every query returns a
    // pointer into this one object with one shared count.
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IPluginBase::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IAudioProcessor::iid, IAudioProcessor)
    QUERY_INTERFACE(iid, obj, IEditController::iid, IEditController)
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++mRefs; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --mRefs;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1 for the creator's reference; createInstance drops that reference once the
  // requested interface holds its own.
  std::atomic<uint32> mRefs{1};
  // Normalized gain in [0,1]; the default of 0.5 is 0 dB.
  std::atomic<double> mGain{0.5};
  std::atomic<double> mBypass{0.0};
};

class Factory final : public IPluginFactory2 {
 public:
  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
    *info = PFactoryInfo("TvHostProbe", "", "", PFactoryInfo::kUnicode);
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() override { return 1; }
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
    if (index != 0) return kInvalidArgument;
    *info = PClassInfo(kProbeCid.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass, "TvHostProbe");
    return kResultOk;
  }
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
    if (index != 0) return kInvalidArgument;
    *info = PClassInfo2(kProbeCid.toTUID(), PClassInfo::kManyInstances, kVstAudioEffectClass, "TvHostProbe", 0, "Fx",
                        "", "1.0.0", kVstVersionString);
    return kResultOk;
  }
  // On success the query's own reference is the only one left. If the query fails, release drops
  // the count to zero and deletes the probe, leaving obj null.
  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
    *obj = nullptr;
    if (!FUnknownPrivate::iidEqual(cid, kProbeCid.toTUID())) return kInvalidArgument;
    auto* p = new Probe;
    const tresult r = p->queryInterface(iid, obj);
    p->release();
    return r;
  }
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPluginFactory)
    QUERY_INTERFACE(iid, obj, IPluginFactory::iid, IPluginFactory)
    QUERY_INTERFACE(iid, obj, IPluginFactory2::iid, IPluginFactory2)
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return ++mRefs; }
  // Clearing sFactory after the last release makes the next GetPluginFactory call build a new
  // factory instead of returning the deleted one.
  uint32 PLUGIN_API release() override {
    const uint32 left = --mRefs;
    if (left == 0) {
      delete this;
      sFactory = nullptr;
    }
    return left;
  }
  static Factory* sFactory;

 private:
  std::atomic<uint32> mRefs{1};
};

Factory* Factory::sFactory = nullptr;

}  // namespace

extern "C" {
// Module entry and exit do no setup or teardown and always report success.
__attribute__((visibility("default"))) bool ModuleEntry(void*) { return true; }
__attribute__((visibility("default"))) bool ModuleExit() { return true; }
// The first call creates the factory with count 1; later calls add a reference to the same
// instance, so each returned pointer needs its own release.
__attribute__((visibility("default"))) IPluginFactory* GetPluginFactory() {
  if (!Factory::sFactory) Factory::sFactory = new Factory;
  else Factory::sFactory->addRef();
  return Factory::sFactory;
}
}
