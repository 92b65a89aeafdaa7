// Runs every built bundle through our VST3 host: identity, parameters,
// lifecycle, block sizes, sample rates, signal robustness, automation, state.
#include "tests/host/HostRig.h"
#include "tests/support/HostileNames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using namespace Steinberg;
using namespace hosttest;

namespace {

constexpr uint32 fourCc(const char (&s)[5]) {
  return (uint32(uint8_t(s[0])) << 24) | (uint32(uint8_t(s[1])) << 16) | (uint32(uint8_t(s[2])) << 8) |
         uint32(uint8_t(s[3]));
}

struct Edition {
  const char* name;
  uint32 code;
  int params;         // plug-in parameters, without the host bypass
  int presetIndexAt;  // offset of the int32 preset index in the state (-1: the preset goes by name)
  int sources;        // sidechain sources in the sharing section (0: no sharing)
};
constexpr Edition kEditions[] = {
    {"ZavJoxQel", fourCc("Tqza"), 163, 0, 6},
    {"JoxQel", fourCc("Tqzb"), 25, 0, 1},
    {"ZavJox", fourCc("Tqzc"), 163, 0, 0},
    {"Jox", fourCc("Tqzd"), 25, -1, 0},
};

const Edition* editionOf(const std::string& bundle) {
  for (const auto& e : kEditions)
    if (tvhost::bundleName(bundle) == e.name) return &e;
  return nullptr;
}

// A host stream over bytes as hosts hand them out: reads of at most `piece` bytes with kResultOk
// until byte `cut`; the read there hands over up to `lastBytes` more bytes, reports them (or
// `reported` when set) and answers `last`; every later read answers `last` with no bytes.
// Streams that end with kResultOk or kResultFalse at the end of the data, and streams that fail
// part-way, are all this one shape.
class HostStream : public IBStream {
 public:
  struct Form {
    std::string what;
    size_t cut;
    tresult last;
    size_t lastBytes = 0;
    std::optional<int32> reported = std::nullopt;  // a count the read claims instead of what it gave
  };
  HostStream(std::vector<uint8_t> data, const Form& form, int32 piece)
      : mBytes(std::move(data)), mForm(form), mPiece(piece) {}
  // The bytes this stream hands over in all.
  static std::vector<uint8_t> delivered(const std::vector<uint8_t>& data, const Form& f) {
    return {data.begin(), data.begin() + std::min(data.size(), f.cut + f.lastBytes)};
  }
  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    if (numBytesRead) *numBytesRead = 0;
    const size_t asked = size_t(std::max(0, numBytes));
    if (mPos < mForm.cut) {
      const size_t n = std::min({asked, size_t(mPiece), mForm.cut - mPos});
      give(buffer, n, numBytesRead);
      return kResultOk;
    }
    if (mLastDone) return mForm.last;
    mLastDone = true;
    give(buffer, std::min({asked, mForm.lastBytes, mBytes.size() - mPos}), numBytesRead);
    if (mForm.reported && numBytesRead) *numBytesRead = *mForm.reported;
    return mForm.last;
  }
  tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
  tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
  tresult PLUGIN_API tell(int64* pos) override {
    if (pos) *pos = int64(mPos);
    return kResultOk;
  }
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IBStream::iid)) {
      *obj = static_cast<IBStream*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

 private:
  void give(void* buffer, size_t n, int32* numBytesRead) {
    if (n > 0) std::memcpy(buffer, mBytes.data() + mPos, n);
    mPos += n;
    if (numBytesRead) *numBytesRead = int32(n);
  }
  std::vector<uint8_t> mBytes;
  Form mForm;
  int32 mPiece;
  size_t mPos = 0;
  bool mLastDone = false;
};

int32 int32At(const std::vector<uint8_t>& s, size_t at) {
  int32 v = 0;
  if (at + 4 <= s.size()) std::memcpy(&v, s.data() + at, 4);
  return v;
}
size_t afterString(const std::vector<uint8_t>& s, size_t at) { return at + 4 + size_t(std::max(0, int32At(s, at))); }
std::string stringAt(const std::vector<uint8_t>& s, size_t at) {
  const size_t end = std::min(afterString(s, at), s.size());
  return at + 4 <= end ? std::string(s.begin() + long(at) + 4, s.begin() + long(end)) : std::string();
}
// Replaces the string (int32 length and bytes) at `at`.
void replaceString(std::vector<uint8_t>& s, size_t at, const std::string& text) {
  const int32 n = int32(text.size());
  std::vector<uint8_t> field(4 + text.size());
  std::memcpy(field.data(), &n, 4);
  std::memcpy(field.data() + 4, text.data(), text.size());
  s.erase(s.begin() + long(at), s.begin() + long(afterString(s, at)));
  s.insert(s.begin() + long(at), field.begin(), field.end());
}
// A kept name for a failure message: its size and its first bytes.
std::string describe(const std::string& text) {
  std::string out = std::to_string(text.size()) + " bytes:";
  for (size_t i = 0; i < std::min<size_t>(text.size(), 24); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", unsigned(uint8_t(text[i])));
    out += hex;
  }
  return out;
}

// Where the names sit in a state of ours (offsets of their int32 lengths): the preset name, and
// in the editions with sharing the instance name, then the source names. False when the state
// does not have the layout the edition writes.
struct NameFields {
  size_t preset = 0;
  std::vector<size_t> bus;
};
bool findNameFields(const std::vector<uint8_t>& s, const Edition& e, NameFields& out) {
  out = NameFields();
  const size_t afterVersion = size_t(e.presetIndexAt >= 0 ? 4 : 0) + size_t(e.params) * 8 + 8;
  if (e.presetIndexAt < 0) {  // the index, the name, the modified mark, the editor size, the bypass
    out.preset = afterVersion + 4;
    return afterString(s, out.preset) + 1 + 8 + 4 == s.size();
  }
  size_t p = afterVersion;
  if (e.sources > 0) {
    p += 8;  // section marker and version
    out.bus.push_back(p);
    p = afterString(s, p) + 4;  // the instance name and the send switch
    for (int i = 0; i < e.sources; ++i) p = afterString(s, p);
    for (int i = 0; i < e.sources; ++i) {
      out.bus.push_back(p);
      p = afterString(s, p);
    }
    p += 4;  // latency compensation
  }
  p += 8;  // editor size
  if (int32At(s, p) != int32(fourCc("PNam"))) return false;
  out.preset = p + 4;
  return afterString(s, out.preset) + 4 == s.size();
}

int restartsOf(Plugin& p) {
  int n = 0;
  for (const auto& e : p.handler().events()) n += e.kind == tvhost::EditEvent::kRestart;
  return n;
}

class HostSuite : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    rig = std::make_unique<Rig>(GetParam());
    ASSERT_TRUE(*rig) << rig->error;
  }
  Plugin& plug() { return **rig; }
  std::unique_ptr<Rig> rig;
};

TEST_P(HostSuite, FactoryAndClassIdentity) {
  const auto& m = *rig->module;
  EXPECT_FALSE(m.factoryInfo().vendor.empty());
  int effects = 0;
  for (const auto& c : m.classes()) effects += c.category == kVstAudioEffectClass;
  ASSERT_EQ(effects, 1);
  const tvhost::ClassInfo& c = *m.audioEffectClass();
  EXPECT_FALSE(c.name.empty());
  EXPECT_EQ(c.cardinality, PClassInfo::kManyInstances);
  ASSERT_TRUE(c.hasInfo2);
  EXPECT_EQ(c.sdkVersion.rfind("VST 3", 0), 0u) << c.sdkVersion;

  // A second GetPluginFactory hands out the same factory.
  IPluginFactory* again = m.factoryAgain();
  EXPECT_EQ(again, m.factory());
  if (again) again->release();

  if (const Edition* e = editionOf(GetParam())) {
    EXPECT_EQ(m.factoryInfo().vendor, "TuvoAudio");
    EXPECT_EQ(m.factoryInfo().url, "");
    EXPECT_EQ(m.factoryInfo().email, "");
    EXPECT_EQ(m.factoryInfo().flags, PFactoryInfo::kUnicode);
    EXPECT_EQ(c.name, e->name);
    const FUID expected(0xF2AEE70D, 0x00DE4F4E, fourCc("Tuvo"), e->code);
    EXPECT_EQ(tvhost::cidToString(c.cid), tvhost::cidToString([&] {
                std::array<char, 16> a{};
                std::memcpy(a.data(), expected.toTUID(), 16);
                return a;
              }()));
    EXPECT_EQ(c.subCategories, "Fx|Dynamics");
    EXPECT_EQ(c.version, "1.7.0");
    EXPECT_EQ(c.sdkVersion, "VST 3.8.0");
    EXPECT_EQ(c.vendor, "");
    EXPECT_EQ(c.classFlags, 2u);
  }
}

TEST_P(HostSuite, BusesAreMainAuxAndOutput) {
  const auto& in = plug().inputBuses();
  const auto& out = plug().outputBuses();
  ASSERT_EQ(in.size(), 2u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(in[0].name, "Main");
  EXPECT_EQ(in[0].busType, Vst::kMain);
  EXPECT_TRUE(in[0].flags & Vst::BusInfo::kDefaultActive);
  EXPECT_EQ(in[1].name, "Aux");
  EXPECT_EQ(in[1].busType, Vst::kAux);
  EXPECT_FALSE(in[1].flags & Vst::BusInfo::kDefaultActive);
  EXPECT_EQ(out[0].name, "Output");
  for (const auto* b : {&in[0], &in[1], &out[0]}) EXPECT_EQ(b->channelCount, 2) << b->name;
  EXPECT_EQ(plug().processor()->getLatencySamples(), 0u);

  // Stereo everywhere, and an empty arrangement for the inactive sidechain.
  for (Vst::SpeakerArrangement aux : {Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kEmpty}) {
    Vst::SpeakerArrangement ins[2] = {Vst::SpeakerArr::kStereo, aux};
    Vst::SpeakerArrangement outs[1] = {Vst::SpeakerArr::kStereo};
    EXPECT_EQ(plug().processor()->setBusArrangements(ins, 2, outs, 1), kResultOk) << "aux arrangement " << aux;
  }
}

// The sidechain bus switched on and off between runs; its audio only ever
// reaches the plug-in while the bus is active, and nothing breaks either way.
TEST_P(HostSuite, SidechainActivation) {
  for (bool sidechain : {true, false, true}) {
    SCOPED_TRACE(sidechain ? "Aux active" : "Aux inactive");
    ProcessOptions o;
    o.sidechain = sidechain;
    ASSERT_EQ(plug().prepare(o), kResultOk);
    tvhost::ParameterChanges changes;
    randomSettings(plug(), 91, changes);
    auto main = make<float>(24000, noise(0.3, 93));
    auto side = make<float>(24000, noise(1.0, 95));
    Audio<float> out(main.size());
    for (size_t pos = 0; pos < main.size(); pos += 512) {
      const auto n = static_cast<int32>(std::min<size_t>(512, main.size() - pos));
      std::vector<std::vector<float*>> in{{main.ch[0].data() + pos, main.ch[1].data() + pos},
                                          {side.ch[0].data() + pos, side.ch[1].data() + pos}};
      std::vector<std::vector<float*>> o2{{out.ch[0].data() + pos, out.ch[1].data() + pos}};
      ASSERT_EQ(plug().process(n, in, o2, pos == 0 ? &changes : nullptr), kResultOk);
    }
    EXPECT_TRUE(out.finite());
  }
}

// Single-band editions: a loud DAW sidechain compresses a quiet main signal,
// and only while the host has the sidechain bus active.
TEST_P(HostSuite, DawSidechainKeysOnlyWhileAuxActive) {
  const std::string name = tvhost::bundleName(GetParam());
  if (name != "Jox" && name != "JoxQel") GTEST_SKIP() << "single-band editions only";
  double level[2] = {0, 0};
  for (bool sidechain : {false, true}) {
    Rig r(GetParam());
    ASSERT_TRUE(r) << r.error;
    ProcessOptions o;
    o.sidechain = sidechain;
    ASSERT_EQ(r->prepare(o), kResultOk);
    tvhost::ParameterChanges changes;
    for (auto [title, plain] : {std::pair<const char*, double>{"Type", 3}, {"Sidechain", 1}, {"Threshold", -40},
                                {"Ratio", 10}}) {
      const tvhost::ParamInfo* q = r->findParam(title);
      ASSERT_NE(q, nullptr) << title;
      changes.add(q->id, 0, r->controller()->plainParamToNormalized(q->id, plain));
    }
    auto main = make<float>(48000, noise(0.03, 97));
    auto side = make<float>(48000, noise(1.0, 99));
    Audio<float> out(main.size());
    for (size_t pos = 0; pos < main.size(); pos += 512) {
      const auto n = static_cast<int32>(std::min<size_t>(512, main.size() - pos));
      std::vector<std::vector<float*>> in{{main.ch[0].data() + pos, main.ch[1].data() + pos},
                                          {side.ch[0].data() + pos, side.ch[1].data() + pos}};
      std::vector<std::vector<float*>> o2{{out.ch[0].data() + pos, out.ch[1].data() + pos}};
      ASSERT_EQ(r->process(n, in, o2, pos == 0 ? &changes : nullptr), kResultOk);
    }
    level[sidechain] = out.peak(24000);
  }
  EXPECT_GT(20 * std::log10(level[0] / level[1]), 6.0) << "inactive " << level[0] << ", active " << level[1];
}

TEST_P(HostSuite, ParameterScan) {
  const auto& ps = plug().params();
  ASSERT_FALSE(ps.empty());
  std::vector<Vst::ParamID> ids;
  int bypasses = 0;
  for (const auto& q : ps) {
    SCOPED_TRACE(q.title);
    EXPECT_FALSE(q.title.empty()) << "id " << q.id;
    EXPECT_GE(q.defaultNormalized, 0.0);
    EXPECT_LE(q.defaultNormalized, 1.0);
    EXPECT_GE(q.stepCount, 0);
    ids.push_back(q.id);
    if (q.flags & Vst::ParameterInfo::kIsBypass) {
      ++bypasses;
      EXPECT_EQ(q.stepCount, 1);
      EXPECT_TRUE(q.flags & Vst::ParameterInfo::kCanAutomate);
    }
    const double now = plug().controller()->getParamNormalized(q.id);
    EXPECT_TRUE(now >= 0.0 && now <= 1.0) << now;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "duplicate parameter id";
  EXPECT_EQ(bypasses, 1);

  if (const Edition* e = editionOf(GetParam())) {
    ASSERT_EQ(static_cast<int>(ps.size()), e->params + 1);
    // Parameter id = index; the host bypass sits outside the plug-in's range.
    for (int i = 0; i < e->params; ++i) EXPECT_NE(std::find(ids.begin(), ids.end(), Vst::ParamID(i)), ids.end()) << i;
    EXPECT_GE(plug().bypassParam()->id, static_cast<Vst::ParamID>(e->params));
  }
}

TEST_P(HostSuite, ValueTextRoundTrips) {
  for (const auto& q : plug().params()) {
    for (double v : {0.0, 0.25, 0.5, 0.75, 1.0, q.defaultNormalized}) {
      SCOPED_TRACE(q.title + " at " + std::to_string(v));
      const std::string text = plug().paramText(q.id, v);
      ASSERT_FALSE(text.empty());
      double back = -1;
      ASSERT_TRUE(plug().paramFromText(q.id, text, back)) << '"' << text << '"';
      EXPECT_TRUE(back >= 0.0 && back <= 1.0) << back;
      EXPECT_EQ(plug().paramText(q.id, back), text);
      const double plain = plug().controller()->normalizedParamToPlain(q.id, v);
      EXPECT_TRUE(std::isfinite(plain));
    }
  }
}

TEST_P(HostSuite, LifecycleCycles) {
  for (Precision prec : {Precision::k32, Precision::k64}) {
    SCOPED_TRACE(prec == Precision::k32 ? "32-bit" : "64-bit");
    Rig r(GetParam());
    ASSERT_TRUE(r) << r.error;
    const size_t nParams = r->params().size();
    // Initialize and terminate twice over, then the full road again.
    for (int round = 0; round < 2; ++round) {
      if (round > 0) {
        ASSERT_EQ(r->initialize(), kResultOk);
        EXPECT_EQ(r->params().size(), nParams);
      }
      // Hosts initialize a single-component object twice (component and controller face).
      EXPECT_EQ(r->secondInitializeResult(), kResultOk);
      for (auto [rate, block] : {std::pair<double, int>{44100, 512}, {96000, 64}, {48000, 2048}}) {
        ProcessOptions o;
        o.sampleRate = rate;
        o.maxBlock = block;
        o.precision = prec;
        o.offline = block == 2048;
        ASSERT_EQ(r->prepare(o), kResultOk);
        for (bool offline : {o.offline, true}) {  // an export switches to offline without a new set-up
          r->setBlockProcessMode(offline);
          if (prec == Precision::k32) {
            auto out = run<float>(*r, make<float>(4096, noise(0.5)), {block});
            EXPECT_TRUE(out.finite());
          } else {
            auto out = run<double>(*r, make<double>(4096, noise(0.5)), {block});
            EXPECT_TRUE(out.finite());
          }
        }
        r->host().runLoop().pump(0);
        r.module->host().runLoop().pump(0);
        EXPECT_EQ(r->stop(), kResultOk);
      }
      EXPECT_EQ(r->terminate(), kResultOk);
      // Nothing may stay registered on the host's run loops once the instance is terminated.
      for (tvhost::RunLoop* loop : {&r->host().runLoop(), &r.module->host().runLoop()}) {
        EXPECT_EQ(loop->handlerCount(), 0u);
        EXPECT_EQ(loop->timerCount(), 0u);
      }
    }
  }
  // Instances that are created and released without initialize, and two at once.
  Rig bare(GetParam(), false);
  ASSERT_TRUE(bare) << bare.error;
  auto second = rig->another();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->params().size(), plug().params().size());
}

TEST_P(HostSuite, BlockSizes) {
  for (Precision prec : {Precision::k32, Precision::k64}) {
    SCOPED_TRACE(prec == Precision::k32 ? "32-bit" : "64-bit");
    ProcessOptions o;
    o.maxBlock = 512;
    o.precision = prec;
    ASSERT_EQ(plug().prepare(o), kResultOk);
    tvhost::ParameterChanges changes;
    randomSettings(plug(), 7, changes);
    std::mt19937 rng(3);
    std::vector<int> blocks{0, 1, 511, 512, 0, 513, 1024, 4096, 1};
    for (int i = 0; i < 40; ++i) blocks.push_back(std::uniform_int_distribution<int>(1, 512)(rng));
    tresult failure = kResultOk;
    if (prec == Precision::k32) {
      auto out = run<float>(plug(), make<float>(48000, noise(0.7, 5)), blocks, &changes, &failure);
      EXPECT_TRUE(out.finite());
    } else {
      auto out = run<double>(plug(), make<double>(48000, noise(0.7, 5)), blocks, &changes, &failure);
      EXPECT_TRUE(out.finite());
    }
    EXPECT_EQ(failure, kResultOk);
  }
  // A block without buses and samples flushes parameter changes.
  const auto& q = plug().params().front();
  const double target = plug().controller()->getParamNormalized(q.id) < 0.5 ? 1.0 : 0.0;
  tvhost::ParameterChanges flush;
  flush.add(q.id, 0, target);
  EXPECT_EQ(plug().processFlush(&flush), kResultOk);
  EXPECT_NEAR(plug().controller()->getParamNormalized(q.id), target, 1e-9) << q.title;
}

TEST_P(HostSuite, SampleRates) {
  for (double rate : {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0,
                      11025.0, 44056.0, 47999.5, 50000.0, 100000.0, 333333.0}) {
    SCOPED_TRACE(rate);
    ProcessOptions o;
    o.sampleRate = rate;
    o.maxBlock = 256;
    ASSERT_EQ(plug().prepare(o), kResultOk);
    tvhost::ParameterChanges changes;
    randomSettings(plug(), static_cast<unsigned>(rate), changes);
    auto out = run<float>(plug(), make<float>(static_cast<size_t>(rate / 4), noise(0.9, 11)), {256}, &changes);
    EXPECT_TRUE(out.finite());
  }
}

// Output stays finite for hostile and extreme input; after non-finite input the
// output recovers instead of staying poisoned.
TEST_P(HostSuite, OutputStaysFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Signal signal;
    bool hostile;  // non-finite samples: judged after they end
  };
  const std::vector<Case> cases{
      {"noise", noise(1.0, 21), false},
      {"impulses", [](size_t i, int) { return i % 4800 == 0 ? 1.0 : 0.0; }, false},
      {"DC", [](size_t, int c) { return c ? -0.9 : 0.9; }, false},
      {"full-scale square", [](size_t i, int) { return (i / 24) % 2 ? 1.0 : -1.0; }, false},
      {"NaN burst", [nan](size_t i, int) { return i >= 1000 && i < 1100 ? nan : 0.3 * std::sin(i * 0.05); }, true},
      {"inf burst", [inf](size_t i, int c) { return i >= 1000 && i < 1100 ? (c ? -inf : inf) : 0.3 * std::sin(i * 0.05); },
       true},
  };
  for (unsigned settings = 0; settings < 3; ++settings) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (settings ? " with random settings " + std::to_string(settings) : " at defaults"));
      Rig r(GetParam());
      ASSERT_TRUE(r) << r.error;
      ASSERT_EQ(r->prepare(ProcessOptions{}), kResultOk);
      tvhost::ParameterChanges changes;
      if (settings) randomSettings(*r, 100 + settings, changes);
      const size_t frames = 48000 * 2;
      auto out = run<float>(*r, make<float>(frames, c.signal), {512}, settings ? &changes : nullptr);
      // After a non-finite burst ends (sample 1100), one second to recover.
      EXPECT_TRUE(out.finite(c.hostile ? 1100 + 48000 : 0));
    }
  }
}

TEST_P(HostSuite, SilenceDecaysBelowNoiseFloor) {
  for (unsigned settings = 0; settings < 3; ++settings) {
    SCOPED_TRACE(settings ? "random settings " + std::to_string(settings) : "defaults");
    Rig r(GetParam());
    ASSERT_TRUE(r) << r.error;
    ASSERT_EQ(r->prepare(ProcessOptions{}), kResultOk);
    tvhost::ParameterChanges changes;
    if (settings) randomSettings(*r, 200 + settings, changes);
    const size_t loud = 48000 * 2, quiet = 48000 * 20;
    auto noiseSrc = noise(1.0, 31);
    auto out = run<float>(*r, make<float>(loud + quiet, [&](size_t i, int c) { return i < loud ? noiseSrc(i, c) : 0.0; }),
                          {512}, settings ? &changes : nullptr);
    const double tail = out.peak(out.size() - 4800);
    EXPECT_LT(20.0 * std::log10(std::max(tail, 1e-30)), -77.6) << "tail peak " << tail;
  }
}

// Our editions offer IProcessContextRequirements and ask for no optional field (they read only
// the project time in samples, which needs no flag), and flag each output channel whose block
// is exactly silent, in both sample sizes.
TEST_P(HostSuite, ProcessContextRequirementsAndSilenceFlags) {
  if (!editionOf(GetParam())) GTEST_SKIP() << "not one of our editions";
  EXPECT_TRUE(plug().contextRequirementsOffered());
  EXPECT_EQ(plug().contextRequirements(), 0u);
  for (Precision precision : {Precision::k32, Precision::k64}) {
    SCOPED_TRACE(precision == Precision::k32 ? "32-bit" : "64-bit");
    Rig r(GetParam());
    ASSERT_TRUE(r) << r.error;
    ProcessOptions options;
    options.precision = precision;
    ASSERT_EQ(r->prepare(options), kResultOk);
    auto flagsAfter = [&](const Signal& s) {
      if (precision == Precision::k32) run<float>(*r, make<float>(512, s), {512});
      else run<double>(*r, make<double>(512, s), {512});
      return r->outputSilenceFlags(0);
    };
    EXPECT_EQ(flagsAfter([](size_t, int) { return 0.0; }), 3u);
    EXPECT_EQ(flagsAfter([](size_t i, int c) { return c == 0 ? 0.3 * std::sin(0.05 * static_cast<double>(i)) : 0.0; }),
              2u);
    EXPECT_EQ(flagsAfter(noise(0.3, 5)), 0u);
  }
}

TEST_P(HostSuite, AutomationEvery32Samples) {
  ProcessOptions o;
  ASSERT_EQ(plug().prepare(o), kResultOk);
  std::vector<tvhost::ParamInfo> automatable;
  for (const auto& q : plug().params())
    if ((q.flags & Vst::ParameterInfo::kCanAutomate) && !(q.flags & Vst::ParameterInfo::kIsBypass))
      automatable.push_back(q);
  ASSERT_FALSE(automatable.empty());
  tvhost::ParameterChanges changes(static_cast<int32>(automatable.size()) + 1, 64);
  std::mt19937 rng(41);
  Audio<float> in = make<float>(512, noise(0.8, 43)), out(512);
  std::vector<std::vector<float*>> ins{{in.ch[0].data(), in.ch[1].data()}};
  std::vector<std::vector<float*>> outs{{out.ch[0].data(), out.ch[1].data()}};
  const int blocks = 200;
  for (int b = 0; b < blocks; ++b) {
    changes.clear();
    for (const auto& q : automatable)
      for (int32 off = 0; off < 512; off += 32) {
        double v = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        // The last point of the last block lands on an end of the range.
        if (b == blocks - 1 && off == 480) v = q.defaultNormalized < 0.5 ? 1.0 : 0.0;
        changes.add(q.id, off, v);
      }
    ASSERT_EQ(plug().process(512, ins, outs, &changes), kResultOk);
    ASSERT_TRUE(out.finite()) << "block " << b;
  }
  for (const auto& q : automatable)
    EXPECT_NEAR(plug().controller()->getParamNormalized(q.id), q.defaultNormalized < 0.5 ? 1.0 : 0.0, 1e-9) << q.title;
}

// Saved state loads into a new instance byte-identical, both right after host
// edits (hosts save before any block runs) and after processing.
TEST_P(HostSuite, StateRoundTripsIntoNewInstance) {
  for (bool processed : {false, true}) {
    SCOPED_TRACE(processed ? "after processing" : "right after edits");
    Rig r(GetParam());
    ASSERT_TRUE(r) << r.error;
    tvhost::ParameterChanges changes;
    randomSettings(*r, processed ? 51 : 53, changes);
    if (processed) {
      ASSERT_EQ(r->prepare(ProcessOptions{}), kResultOk);
      run<float>(*r, make<float>(2048, noise(0.5)), {512}, &changes);
    }
    std::vector<uint8_t> saved, again;
    ASSERT_TRUE(r->getState(saved));
    ASSERT_TRUE(r->getState(again));
    EXPECT_EQ(saved, again);

    auto fresh = r.another();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->setState(saved), kResultOk);
    std::vector<uint8_t> restored;
    ASSERT_TRUE(fresh->getState(restored));
    EXPECT_EQ(restored, saved);
    for (const auto& q : r->params())
      EXPECT_DOUBLE_EQ(fresh->controller()->getParamNormalized(q.id), r->controller()->getParamNormalized(q.id))
          << q.title;
  }
}

TEST_P(HostSuite, DamagedStatesNeverCrash) {
  ASSERT_EQ(plug().prepare(ProcessOptions{}), kResultOk);
  std::vector<uint8_t> good;
  ASSERT_TRUE(plug().getState(good));
  std::vector<std::vector<uint8_t>> states;
  const size_t stride = good.size() > 4096 ? good.size() / 1024 : 1;
  for (size_t n = 0; n < good.size(); n += stride) states.emplace_back(good.begin(), good.begin() + n);
  std::mt19937 rng(61);
  for (size_t n : {1u, 3u, 4u, 7u, 8u, 100u, 4096u, 1u << 20}) {
    std::vector<uint8_t> g(n);
    for (auto& b : g) b = static_cast<uint8_t>(rng());
    states.push_back(g);
    states.emplace_back(n, 0xFF);
  }
  for (int i = 0; i < 200; ++i) {
    auto flipped = good;
    for (int k = 0; k < 4 && !flipped.empty(); ++k) flipped[rng() % flipped.size()] = static_cast<uint8_t>(rng());
    states.push_back(flipped);
  }
  Audio<float> in = make<float>(256, noise(0.5)), out(256);
  std::vector<std::vector<float*>> ins{{in.ch[0].data(), in.ch[1].data()}};
  std::vector<std::vector<float*>> outs{{out.ch[0].data(), out.ch[1].data()}};
  for (size_t i = 0; i < states.size(); ++i) {
    plug().setState(states[i]);
    std::vector<uint8_t> now;
    ASSERT_TRUE(plug().getState(now)) << "state " << i;
    for (const auto& q : plug().params()) {
      const double v = plug().controller()->getParamNormalized(q.id);
      ASSERT_TRUE(v >= 0.0 && v <= 1.0) << q.title << " = " << v << " after state " << i;
    }
    ASSERT_EQ(plug().process(256, ins, outs), kResultOk);
    ASSERT_TRUE(out.finite()) << "state " << i;
  }
  // The good state still loads afterwards.
  EXPECT_EQ(plug().setState(good), kResultOk);
}

// A state the plug-in refuses changes nothing (no value, preset, name, switch, source, size or
// bypass) and is not announced to the host; a state it takes is announced with a restart.
// Damaged copies of a good state: every truncation and, at every position, an int32 far past the
// end (a string length or count that runs off the data).
TEST_P(HostSuite, ARefusedStateChangesNothing) {
  const Edition* e = editionOf(GetParam());
  if (!e) GTEST_SKIP() << "the probe's state is not ours";
  tvhost::ParameterChanges changes;
  randomSettings(plug(), 81, changes);
  std::vector<uint8_t> before;
  ASSERT_TRUE(plug().getState(before));
  if (e->presetIndexAt >= 0) {  // a current preset other than the first
    const int32 seven = 7;
    std::memcpy(before.data() + e->presetIndexAt, &seven, 4);
    ASSERT_EQ(plug().setState(before), kResultOk);
    ASSERT_TRUE(plug().getState(before));
  }
  std::vector<std::vector<uint8_t>> damaged;
  for (size_t n = 0; n < before.size(); ++n) damaged.emplace_back(before.begin(), before.begin() + n);
  for (size_t at = 0; at + 8 <= before.size(); ++at) {
    auto d = before;
    const int32 past = 0x7FFFFFF0;
    std::memcpy(d.data() + at, &past, 4);
    damaged.push_back(d);
  }
  int refused = 0;
  for (size_t i = 0; i < damaged.size(); ++i) {
    const int restarts = restartsOf(plug());
    const tresult r = plug().setState(damaged[i]);
    std::vector<uint8_t> now;
    ASSERT_TRUE(plug().getState(now));
    if (r == kResultOk) {
      EXPECT_EQ(restartsOf(plug()), restarts + 1) << "state " << i << " was taken: the host hears of it";
      ASSERT_EQ(plug().setState(before), kResultOk);
      continue;
    }
    ++refused;
    ASSERT_EQ(now, before) << "refused state " << i << " (" << damaged[i].size() << " bytes) changed the instance";
    ASSERT_EQ(restartsOf(plug()), restarts) << "state " << i;
  }
  EXPECT_GT(refused, 0);
}

// How hosts end the data of a state: with a read of no bytes (kResultOk), with kResultFalse on
// the read that hands over the last bytes, or with kResultFalse on the read after them. Every
// such stream loads exactly what the same bytes load from a plain stream (so a stream ended
// early is judged by the chunk check). A read that fails with any other result, or claims a
// count it cannot have given, is an error wherever it comes: the load fails and changes nothing.
TEST_P(HostSuite, HostStreamsEndWithFalseOrNoBytesAndFailOnErrors) {
  if (!editionOf(GetParam())) GTEST_SKIP() << "the probe's state is not ours";
  tvhost::ParameterChanges changes;
  randomSettings(plug(), 83, changes);
  std::vector<uint8_t> before;
  ASSERT_TRUE(plug().getState(before));
  Rig other(GetParam());
  ASSERT_TRUE(other) << other.error;
  randomSettings(*other, 85, changes);
  std::vector<uint8_t> incoming;
  ASSERT_TRUE(other->getState(incoming));
  ASSERT_NE(incoming, before);
  const size_t n = incoming.size();
  using Form = HostStream::Form;
  const std::vector<Form> endings = {
      {"plain", n, kResultOk},
      {"kResultFalse with all the bytes in one read", 0, kResultFalse, n},
      {"kResultFalse with the last 5 bytes", n - 5, kResultFalse, 5},
      {"kResultFalse with the last byte", n - 1, kResultFalse, 1},
      {"short reads, then kResultFalse with no bytes", n, kResultFalse},
      {"kResultFalse with no bytes half-way", n / 2, kResultFalse},
      {"kResultFalse with the bytes up to 4 before the end", n / 2, kResultFalse, n / 2 - 4},
      {"no bytes before the end", n - 1, kResultOk},
  };
  std::vector<Form> errors;
  for (tresult code : {kOutOfMemory, kInternalError, kInvalidArgument, kNotInitialized, kNotImplemented}) {
    for (size_t cut : {size_t(0), size_t(4), n / 2, n - 4, n - 1, n}) {
      errors.push_back({"result " + std::to_string(code) + " at byte " + std::to_string(cut), cut, code});
      if (cut < n)
        errors.push_back({"result " + std::to_string(code) + " with the last bytes from " + std::to_string(cut), cut,
                          code, n - cut});
    }
  }
  for (size_t cut : {size_t(0), n / 2, n}) {
    errors.push_back({"count -1 at byte " + std::to_string(cut), cut, kResultOk, 1, -1});
    errors.push_back({"count past the request at byte " + std::to_string(cut), cut, kResultFalse, 1, 1 << 20});
  }

  for (int32 piece : {1 << 20, 7}) {
    for (const Form& f : endings) {
      SCOPED_TRACE(testing::Message() << f.what << ", " << n << " bytes in pieces of " << piece);
      const std::vector<uint8_t> bytes = HostStream::delivered(incoming, f);
      ASSERT_EQ(plug().setState(before), kResultOk);
      int restarts = restartsOf(plug());
      const tresult plainResult = plug().setState(bytes);  // the host library's plain stream
      const int plainRestarts = restartsOf(plug()) - restarts;
      std::vector<uint8_t> plainState;
      ASSERT_TRUE(plug().getState(plainState));
      if (bytes == incoming) {
        ASSERT_EQ(plainResult, kResultOk);
        ASSERT_EQ(plainState, incoming);
      }

      ASSERT_EQ(plug().setState(before), kResultOk);
      restarts = restartsOf(plug());
      HostStream s(incoming, f, piece);
      EXPECT_EQ(plug().component()->setState(&s), plainResult);
      std::vector<uint8_t> now;
      ASSERT_TRUE(plug().getState(now));
      EXPECT_EQ(now, plainState);
      EXPECT_EQ(restartsOf(plug()) - restarts, plainRestarts);
    }
    ASSERT_EQ(plug().setState(before), kResultOk);
    for (const Form& f : errors) {
      SCOPED_TRACE(testing::Message() << f.what << ", " << n << " bytes in pieces of " << piece);
      const int restarts = restartsOf(plug());
      HostStream s(incoming, f, piece);
      EXPECT_NE(plug().component()->setState(&s), kResultOk);
      std::vector<uint8_t> now;
      ASSERT_TRUE(plug().getState(now));
      EXPECT_EQ(now, before);
      EXPECT_EQ(restartsOf(plug()), restarts);
    }
  }
}

// Names in a state come from outside: whatever bytes the stored preset name, the instance name
// and the source names hold, what the instance keeps (and writes into its next state) is valid
// UTF-8 within the field's limit, so the state stays small.
TEST_P(HostSuite, NamesInAStateAreKeptAsValidUtf8WithinTheirLimits) {
  const Edition* e = editionOf(GetParam());
  if (!e) GTEST_SKIP() << "the probe's state is not ours";
  std::vector<uint8_t> base;
  ASSERT_TRUE(plug().getState(base));
  NameFields at;
  ASSERT_TRUE(findNameFields(base, *e, at)) << base.size() << " bytes";
  ASSERT_EQ(at.bus.size(), size_t(e->sources > 0 ? 1 + e->sources : 0));
  for (const auto& c : tvtest::HostileNames()) {
    SCOPED_TRACE(c.what);
    // A state holds at most 64 MiB: a name of 16 MiB goes into the preset and instance names only.
    const size_t fields = c.bytes.size() > (4u << 20) ? std::min<size_t>(at.bus.size(), 1) : at.bus.size();
    std::vector<uint8_t> hostile = base;
    size_t expectedSize = base.size() + c.asPresetName.size() - stringAt(base, at.preset).size();
    for (size_t i = 0; i < fields; ++i) expectedSize += c.asBusName.size() - stringAt(base, at.bus[i]).size();
    // From the back, so that the offsets before each field stay right.
    replaceString(hostile, at.preset, c.bytes);
    for (size_t i = fields; i-- > 0;) replaceString(hostile, at.bus[i], c.bytes);

    ASSERT_EQ(plug().setState(hostile), kResultOk);
    std::vector<uint8_t> now;
    ASSERT_TRUE(plug().getState(now));
    EXPECT_EQ(now.size(), expectedSize);
    NameFields kept;
    ASSERT_TRUE(findNameFields(now, *e, kept)) << now.size() << " bytes";
    const std::string preset = stringAt(now, kept.preset);
    EXPECT_TRUE(preset == c.asPresetName) << "preset name kept as " << describe(preset);
    ASSERT_EQ(kept.bus.size(), at.bus.size());
    for (size_t i = 0; i < kept.bus.size(); ++i) {
      const std::string name = stringAt(now, kept.bus[i]);
      const std::string want = i < fields ? c.asBusName : stringAt(base, at.bus[i]);
      EXPECT_TRUE(name == want) << "name " << i << " kept as " << describe(name);
    }
    ASSERT_EQ(plug().setState(base), kResultOk);
  }
}

TEST_P(HostSuite, BypassPassesThroughAndPersists) {
  const tvhost::ParamInfo* bypass = plug().bypassParam();
  ASSERT_NE(bypass, nullptr);
  for (Precision prec : {Precision::k32, Precision::k64}) {
    SCOPED_TRACE(prec == Precision::k32 ? "32-bit" : "64-bit");
    Rig r(GetParam());
    ASSERT_TRUE(r) << r.error;
    ProcessOptions o;
    o.precision = prec;
    ASSERT_EQ(r->prepare(o), kResultOk);
    tvhost::ParameterChanges changes;
    randomSettings(*r, 71, changes);
    changes.add(bypass->id, 0, 1.0);
    if (prec == Precision::k32) {
      auto in = make<float>(8192, noise(0.9, 73));
      auto out = run<float>(*r, in, {512}, &changes);
      EXPECT_EQ(out.ch[0], in.ch[0]);
      EXPECT_EQ(out.ch[1], in.ch[1]);
    } else {
      auto in = make<double>(8192, noise(0.9, 73));
      auto out = run<double>(*r, in, {512}, &changes);
      EXPECT_EQ(out.ch[0], in.ch[0]);
      EXPECT_EQ(out.ch[1], in.ch[1]);
    }
    EXPECT_EQ(r->controller()->getParamNormalized(bypass->id), 1.0);

    std::vector<uint8_t> saved;
    ASSERT_TRUE(r->getState(saved));
    auto fresh = r.another();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->setState(saved), kResultOk);
    EXPECT_EQ(fresh->controller()->getParamNormalized(bypass->id), 1.0);
    ASSERT_EQ(fresh->prepare(o), kResultOk);
    if (prec == Precision::k32) {
      auto in = make<float>(4096, noise(0.9, 75));
      auto out = run<float>(*fresh, in, {512});
      EXPECT_EQ(out.ch[0], in.ch[0]);
    } else {
      auto in = make<double>(4096, noise(0.9, 75));
      auto out = run<double>(*fresh, in, {512});
      EXPECT_EQ(out.ch[0], in.ch[0]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostSuite, testing::ValuesIn(bundlesUnderTest()), testName);

}  // namespace
