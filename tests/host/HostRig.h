// Shared helpers of the host-level tests: bundle discovery, an instance rig
// and block runners.
#pragma once

#include "tools/vst3host/Vst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace hosttest {

using tvhost::Plugin;
using tvhost::Precision;
using tvhost::ProcessOptions;

// Bundles under test: $TV_HOST_BUNDLES (colon-separated) or every bundle the
// build made in its vst3 folder, plus the probe bundle of these tests.
inline std::vector<std::string> bundlesUnderTest() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("TV_HOST_BUNDLES"); env && *env) {
    std::string s = env;
    size_t start = 0;
    while (start <= s.size()) {
      const size_t end = s.find(':', start);
      const std::string part = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!part.empty()) out.push_back(part);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  out = tvhost::findBundles(TV_BUNDLE_DIR);
  out.push_back(TV_PROBE_BUNDLE);
  return out;
}

inline std::string testName(const testing::TestParamInfo<std::string>& info) {
  std::string n = tvhost::bundleName(info.param);
  for (auto& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// A loaded module with one instance.
struct Rig {
  std::unique_ptr<tvhost::Module> module;
  std::unique_ptr<Plugin> plugin;
  std::string error;

  explicit Rig(const std::string& bundle, bool init = true) {
    module = tvhost::Module::load(bundle, error);
    if (!module || !module->audioEffectClass()) return;
    plugin = Plugin::create(*module, *module->audioEffectClass(), error);
    if (plugin && init && plugin->initialize() != Steinberg::kResultOk) {
      error = "initialize failed";
      plugin.reset();
    }
  }
  // A second instance from the same module.
  std::unique_ptr<Plugin> another() {
    auto p = Plugin::create(*module, *module->audioEffectClass(), error);
    if (p && p->initialize() != Steinberg::kResultOk) p.reset();
    return p;
  }
  explicit operator bool() const { return plugin != nullptr; }
  Plugin* operator->() { return plugin.get(); }
  Plugin& operator*() { return *plugin; }
};

// Stereo audio of one precision.
template <typename T>
struct Audio {
  std::vector<T> ch[2];
  explicit Audio(size_t n = 0) {
    ch[0].assign(n, T(0));
    ch[1].assign(n, T(0));
  }
  size_t size() const { return ch[0].size(); }
  bool finite(size_t from = 0) const {
    for (const auto& c : ch)
      for (size_t i = from; i < c.size(); ++i)
        if (!std::isfinite(c[i])) return false;
    return true;
  }
  double peak(size_t from = 0, size_t to = SIZE_MAX) const {
    double p = 0;
    for (const auto& c : ch) {
      const size_t end = std::min(to, c.size());
      for (size_t i = std::min(from, end); i < end; ++i) p = std::max(p, std::fabs(static_cast<double>(c[i])));
    }
    return p;
  }
};

using Signal = std::function<double(size_t frame, int channel)>;

inline Signal noise(double amplitude, unsigned seed = 1) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, amplitude](size_t, int) {
    return amplitude * std::uniform_real_distribution<double>(-1.0, 1.0)(*rng);
  };
}

// Feeds `input` through the plug-in in blocks of the given sizes (cycled);
// `changes` goes with the first block. Returns the output.
template <typename T>
Audio<T> run(Plugin& p, const Audio<T>& input, const std::vector<int>& blocks,
             Steinberg::Vst::IParameterChanges* changes = nullptr, Steinberg::tresult* failure = nullptr) {
  Audio<T> out(input.size());
  size_t pos = 0, k = 0;
  while (pos < input.size()) {
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(0, blocks[k++ % blocks.size()])), input.size() - pos);
    std::vector<std::vector<T*>> in{{const_cast<T*>(input.ch[0].data() + pos), const_cast<T*>(input.ch[1].data() + pos)}};
    std::vector<std::vector<T*>> o{{out.ch[0].data() + pos, out.ch[1].data() + pos}};
    const auto r = p.process(static_cast<Steinberg::int32>(n), in, o, pos == 0 ? changes : nullptr);
    if (r != Steinberg::kResultOk && failure) *failure = r;
    pos += n;
    if (n == 0 && blocks.size() == 1) break;
  }
  return out;
}

template <typename T>
Audio<T> make(size_t frames, const Signal& s) {
  Audio<T> a(frames);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) a.ch[c][i] = static_cast<T>(s(i, c));
  return a;
}

// Puts every automatable parameter but the host bypass to a random value,
// both on the controller and in `changes` for the next block.
inline void randomSettings(Plugin& p, unsigned seed, tvhost::ParameterChanges& changes) {
  std::mt19937 rng(seed);
  changes.clear();
  for (const auto& q : p.params()) {
    if (!(q.flags & Steinberg::Vst::ParameterInfo::kCanAutomate) ||
        (q.flags & Steinberg::Vst::ParameterInfo::kIsBypass))
      continue;
    const double v = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    p.controller()->setParamNormalized(q.id, v);
    changes.add(q.id, 0, v);
  }
}

}  // namespace hosttest
