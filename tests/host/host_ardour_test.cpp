// Renders the same signal and settings through Debian's Ardour (headless, Dummy
// backend, in a HOME of its own) and through tvhost and requires the same
// output; then reloads the saved session with the plug-in restored from its
// state chunk alone and requires the same output again.
// Skips when Ardour is not installed.
#include "tests/host/HostRig.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace hosttest;

namespace {

const char* const kScanner = "/usr/lib/ardour7/ardour-vst3-scanner";
const char* const kLua = "/usr/bin/ardour7-lua";
const char* const kPresetId = "6f1d9a3e-7a59-4c1e-9b1e-5a7c0d2e4b11";
constexpr int kFrames = 48000 * 4;

// Plain-value settings per bundle, by parameter title (list, linear and
// exponential parameters; both hosts convert through the plug-in).
std::vector<std::pair<std::string, std::string>> settingsFor(const std::string& name) {
  if (name == "Jox" || name == "JoxQel")
    return {{"Type", "3"}, {"Threshold", "-30"}, {"Ratio", "4"}, {"Makeup", "2"}, {"Attack", "3"}, {"Release", "60"}};
  if (name == "TvHostProbe") return {{"Gain", "-6"}};
  return {};
}

// Runs a shell command; returns its exit status and collects stdout+stderr.
int runCommand(const std::string& cmd, std::string& output) {
  output.clear();
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) output.append(buf.data(), n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool readStereo(const std::string& path, std::vector<float> ch[2]) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return false;
  std::vector<float> inter(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  sf_readf_float(f, inter.data(), info.frames);
  sf_close(f);
  for (int c = 0; c < 2; ++c) {
    ch[c].resize(static_cast<size_t>(info.frames));
    for (sf_count_t i = 0; i < info.frames; ++i)
      ch[c][static_cast<size_t>(i)] = inter[static_cast<size_t>(i) * info.channels + (info.channels > 1 ? c : 0)];
  }
  return true;
}

// Largest difference of b shifted by lag against a, over their overlap.
double maxDiff(const std::vector<float> a[2], const std::vector<float> b[2], long lag) {
  double worst = 0;
  for (int c = 0; c < 2; ++c)
    for (long i = 0; i < static_cast<long>(a[c].size()); ++i) {
      const long j = i + lag;
      if (j < 0 || j >= static_cast<long>(b[c].size())) continue;
      worst = std::max(worst, std::fabs(static_cast<double>(a[c][static_cast<size_t>(i)]) - b[c][static_cast<size_t>(j)]));
    }
  return worst;
}

// The smallest difference over the lags a host may add (both ways).
double alignedDiff(const std::vector<float> a[2], const std::vector<float> b[2], long& bestLag) {
  double best = INFINITY;
  for (long lag = -1024; lag <= 1024; ++lag) {
    const double d = maxDiff(a, b, lag);
    if (d < best) {
      best = d;
      bestLag = lag;
    }
  }
  return best;
}

class ArdourCheck : public testing::TestWithParam<std::string> {};

TEST_P(ArdourCheck, SameOutputAsOurHostAndAfterReload) {
  if (::access(kScanner, X_OK) != 0 || ::access(kLua, X_OK) != 0) GTEST_SKIP() << "Ardour 7 is not installed";
#ifdef TV_SANITIZED
  GTEST_SKIP() << "sanitizer-built bundles cannot load into Ardour";
#endif
  const std::string bundle = GetParam(), name = tvhost::bundleName(bundle);
  std::string className;
  {
    Rig r(bundle, false);
    ASSERT_TRUE(r) << r.error;
    className = r.module->audioEffectClass()->name;
  }

  char tmpl[] = "/tmp/tv-ardour-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl, home = root + "/home";
  std::string out;
  ASSERT_EQ(runCommand("mkdir -p " + quote(home + "/.vst3") + " " + quote(home + "/.config/ardour7/export") + " " +
                           quote(home + "/.config/ardour7/scripts") + " " + quote(root + "/out") + " && cp -r " +
                           quote(bundle) + " " + quote(home + "/.vst3/") + " && cp " +
                           quote(std::string(TV_ARDOUR_DIR) + "/tvfloat.preset") + " " +
                           quote(home + "/.config/ardour7/export/") + " && cp " +
                           quote(std::string(TV_ARDOUR_DIR) + "/tv_signal.lua") + " " +
                           quote(home + "/.config/ardour7/scripts/"),
                       out),
            0)
      << out;
  const std::string installed = home + "/.vst3/" + name + ".vst3";
  const std::string env = "env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME=" + quote(home) + " ";

  // The scanner caches by modification time: scan once the bundle's second has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  runCommand(env + "LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 " + kScanner + " -f " + quote(installed), out);
  ASSERT_NE(out.find("Found Plugin: " + className), std::string::npos) << out;

  std::string settings, tvSets;
  for (const auto& [title, value] : settingsFor(name)) {
    settings += (settings.empty() ? "" : ";") + title + "=" + value;
    tvSets += " --set " + quote(title + "=" + value);
  }
  const std::string luaEnv = env + "TV_SESSION=" + quote(root + "/session") + " TV_OUT=" + quote(root + "/out") +
                             " TV_PLUGIN=" + quote(className) + " TV_FRAMES=" + std::to_string(kFrames) +
                             " TV_SETTINGS=" + quote(settings) + " TV_PRESET=" + kPresetId + " ";
  const std::string script = quote(std::string(TV_ARDOUR_DIR) + "/session.lua");
  // Before the reload, the session file loses the parameter values Ardour keeps
  // beside the plug-in's state, so the reload restores from the state chunk alone.
  auto chunkOnly = [&] {
    const std::string path = root + "/session/tvcheck.ardour";
    std::ifstream in(path);
    std::stringstream kept;
    int dropped = 0;
    for (std::string line; std::getline(in, line);) {
      const bool portValue = line.find("<Port id=\"") != std::string::npos && line.find(" value=") != std::string::npos;
      const bool control = line.find("<Controllable ") != std::string::npos && line.find(" parameter=") != std::string::npos;
      if (portValue || control) ++dropped;
      else kept << line << '\n';
    }
    in.close();
    std::ofstream(path) << kept.str();
    return dropped;
  };
  for (const std::string mode : {"create", "reload"}) {
    if (mode == "reload") {
      ASSERT_GT(chunkOnly(), 0) << "no parameter values found in the session file";
    }
    // Ardour 7.3's headless sessions now and then crash on their own (also
    // without any plug-in); such a run is repeated, a reported failure is not.
    for (int attempt = 1;; ++attempt) {
      if (mode == "create") runCommand("rm -rf " + quote(root + "/session"), out);
      runCommand(luaEnv + "TV_MODE=" + mode + " timeout 300 " + kLua + " " + script, out);
      ASSERT_EQ(out.find("TVCHECK-FAIL"), std::string::npos) << mode << ":\n" << out;
      if (out.find("TVCHECK-DONE") != std::string::npos) break;
      ASSERT_LT(attempt, 4) << mode << " crashed " << attempt << " times:\n" << out;
      std::printf("Ardour %s run %d crashed; repeating\n", mode.c_str(), attempt);
    }
  }

  ASSERT_EQ(runCommand(std::string(TV_TVHOST) + " render " + quote(bundle) + " --in " + quote(root + "/out/dry.wav") +
                           " --out " + quote(root + "/out/tvhost.wav") + " --block 1024" + tvSets,
                       out),
            0)
      << out;

  std::vector<float> dry[2], wet[2], reloaded[2], ours[2];
  ASSERT_TRUE(readStereo(root + "/out/dry.wav", dry));
  ASSERT_TRUE(readStereo(root + "/out/wet.wav", wet));
  ASSERT_TRUE(readStereo(root + "/out/reloaded.wav", reloaded));
  ASSERT_TRUE(readStereo(root + "/out/tvhost.wav", ours));
  ASSERT_EQ(dry[0].size(), static_cast<size_t>(kFrames));
  double dryPeak = 0;
  for (const auto& c : dry)
    for (float v : c) dryPeak = std::max(dryPeak, static_cast<double>(std::fabs(v)));
  ASSERT_GT(dryPeak, 0.1) << "Ardour played no signal";

  long lag = 0;
  EXPECT_LE(alignedDiff(wet, ours, lag), 1e-5) << "Ardour and tvhost differ (best lag " << lag << ")";
  EXPECT_LE(alignedDiff(wet, reloaded, lag), 1e-5) << "the reloaded session renders differently (lag " << lag << ")";
  if (!settingsFor(name).empty()) {
    EXPECT_GT(maxDiff(wet, dry, 0), 1e-3) << "the plug-in left the signal unchanged";
  }

  if (!HasFailure()) runCommand("rm -rf " + quote(root), out);
}

INSTANTIATE_TEST_SUITE_P(Bundles, ArdourCheck, testing::ValuesIn(bundlesUnderTest()), testName);

}  // namespace
