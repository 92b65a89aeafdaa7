// Renders the same signal and settings through Debian's Ardour (headless, Dummy
// backend, in a HOME of its own) and through tvhost and requires the same
// output; then reloads the saved session with the plug-in restored from its
// state chunk alone and requires the same output again.
// Then a sender and a receiver of the single-band sharing edition in one
// session, exported several times with latency compensation off and on: the
// receiver reduces gain only where the sender's key sounds.
// Skips when Ardour is not installed.
#include "tests/host/HostRig.h"
#include "tests/sharing/host/HostBusSupport.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>
#include <functional>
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
// Runs of a session script before a crash of Ardour itself (its own heap, seen under machine load)
// counts as a failure; a reported failure is never repeated.
constexpr int kArdourAttempts = 6;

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
  // Ardour runs on a bus of its own: instances that other test processes have on the machine's
  // bus change nothing here.
  const hostbus::PrivateBus bus("TvArdour" + std::to_string(::getpid()));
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
      ASSERT_LT(attempt, kArdourAttempts) << mode << " crashed " << attempt << " times:\n" << out;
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

// ---- sender and receiver in one session ----

const char* const kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool fromBase64(const std::string& text, std::vector<uint8_t>& out) {
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    if (ch == '=') break;
    const char* at = std::strchr(kBase64, ch);
    if (!at || ch == '\0') return false;
    acc = (acc << 6) | uint32_t(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  return true;
}

std::string toBase64(const std::vector<uint8_t>& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const uint32_t n = uint32_t(in[i]) << 16 | (i + 1 < in.size() ? uint32_t(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? in[i + 2] : 0);
    out += kBase64[n >> 18];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

template <class T>
T readAt(const std::vector<uint8_t>& b, size_t at) {
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <class T>
void append(std::vector<uint8_t>& b, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof v);
}

// Ardour keeps a VST3 plug-in's state as a preset file: header ("VST3", version, class id, offset
// of the chunk list), the chunks, the list ("List", count, id/offset/size per chunk). `edit` gets
// the component chunk ("Comp"); the file is rebuilt around what it leaves.
bool editComponentChunk(std::vector<uint8_t>& file, const std::function<bool(std::vector<uint8_t>&)>& edit) {
  if (file.size() < 48 || std::memcmp(file.data(), "VST3", 4) != 0) return false;
  const auto listAt = size_t(readAt<int64_t>(file, 40));
  if (listAt + 8 > file.size() || std::memcmp(file.data() + listAt, "List", 4) != 0) return false;
  const int32_t count = readAt<int32_t>(file, listAt + 4);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
  bool found = false;
  for (int32_t i = 0; i < count; ++i) {
    const size_t e = listAt + 8 + 20 * size_t(i);
    if (e + 20 > file.size()) return false;
    const auto off = size_t(readAt<int64_t>(file, e + 4)), size = size_t(readAt<int64_t>(file, e + 12));
    if (off + size > file.size()) return false;
    std::vector<uint8_t> data(file.begin() + long(off), file.begin() + long(off + size));
    const std::string id(reinterpret_cast<const char*>(file.data() + e), 4);
    if (id == "Comp") {
      if (!edit(data)) return false;
      found = true;
    }
    chunks.emplace_back(id, std::move(data));
  }
  std::vector<uint8_t> out(file.begin(), file.begin() + 40);
  size_t at = 48;
  for (const auto& c : chunks) at += c.second.size();
  append<int64_t>(out, int64_t(at));
  std::vector<int64_t> offsets;
  for (const auto& c : chunks) {
    offsets.push_back(int64_t(out.size()));
    out.insert(out.end(), c.second.begin(), c.second.end());
  }
  out.insert(out.end(), {'L', 'i', 's', 't'});
  append<int32_t>(out, int32_t(chunks.size()));
  for (size_t i = 0; i < chunks.size(); ++i) {
    out.insert(out.end(), chunks[i].first.begin(), chunks[i].first.end());
    append<int64_t>(out, offsets[i]);
    append<int64_t>(out, int64_t(chunks[i].second.size()));
  }
  file.swap(out);
  return found;
}

// The session file with the plug-in state of route `route` edited by `edit`, and no parameter
// values kept beside the state (the state alone is restored).
bool editRouteState(std::string& session, const std::string& route,
                    const std::function<bool(std::vector<uint8_t>&)>& edit) {
  size_t r = session.find("<Route version=");
  while (r != std::string::npos &&
         session.substr(r, session.find('>', r) - r).find(" name=\"" + route + "\"") == std::string::npos)
    r = session.find("<Route version=", r + 1);
  if (r == std::string::npos) return false;
  const size_t open = session.find("<chunk>", r), close = session.find("</chunk>", open);
  if (open == std::string::npos || close == std::string::npos) return false;
  std::vector<uint8_t> file;
  if (!fromBase64(session.substr(open + 7, close - open - 7), file) || !editComponentChunk(file, edit)) return false;
  session.replace(open + 7, close - open - 7, toBase64(file));
  return true;
}

std::string withoutParameterValues(const std::string& session) {
  std::stringstream in(session), kept;
  for (std::string line; std::getline(in, line);) {
    const bool portValue = line.find("<Port id=\"") != std::string::npos && line.find(" value=") != std::string::npos;
    const bool control = line.find("<Controllable ") != std::string::npos && line.find(" parameter=") != std::string::npos;
    if (!portValue && !control) kept << line << '\n';
  }
  return kept.str();
}

TEST(ArdourSharing, ReceiverReducesGainOnlyWhereTheSendersKeySoundsInEveryExport) {
  if (::access(kScanner, X_OK) != 0 || ::access(kLua, X_OK) != 0) GTEST_SKIP() << "Ardour 7 is not installed";
#ifdef TV_SANITIZED
  GTEST_SKIP() << "sanitizer-built bundles cannot load into Ardour";
#endif
  const std::string bundle = std::string(TV_BUNDLE_DIR) + "/JoxQel.vst3";
  if (::access(bundle.c_str(), R_OK) != 0) GTEST_SKIP() << "JoxQel is not built";
  const hostbus::Edition& e = hostbus::kEditions[0];
  const std::string tag = std::to_string(::getpid());
  const hostbus::PrivateBus bus("TvBusArdour_" + tag);
  Rig rig(bundle);  // the parameter list the state chunks are written for
  ASSERT_TRUE(rig) << rig.error;

  char tmpl[] = "/tmp/tv-ardour-sharing-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl, home = root + "/home", scripts = home + "/.config/ardour7/scripts/";
  std::string out;
  ASSERT_EQ(runCommand("mkdir -p " + quote(home + "/.vst3") + " " + quote(home + "/.config/ardour7/export") + " " +
                           quote(scripts) + " " + quote(root + "/out") + " && cp -r " + quote(bundle) + " " +
                           quote(home + "/.vst3/") + " && cp " + quote(std::string(TV_ARDOUR_DIR) + "/tvfloat.preset") +
                           " " + quote(home + "/.config/ardour7/export/") + " && cp " +
                           quote(std::string(TV_ARDOUR_DIR) + "/tv_key.lua") + " " +
                           quote(std::string(TV_ARDOUR_DIR) + "/tv_tone.lua") + " " + quote(scripts),
                       out),
            0)
      << out;
  const std::string env = "env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME=" + quote(home) + " ";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  runCommand(env + "LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 " + kScanner + " -f " +
                 quote(home + "/.vst3/JoxQel.vst3"),
             out);
  ASSERT_NE(out.find("Found Plugin: JoxQel"), std::string::npos) << out;

  constexpr int kExports = 3;
  constexpr long kExportFrames = 48000 * 8;
  const std::string luaEnv = env + "TV_SESSION=" + quote(root + "/session") + " TV_OUT=" + quote(root + "/out") +
                             " TV_PLUGIN=JoxQel TV_FRAMES=" + std::to_string(kExportFrames) +
                             " TV_EXPORTS=" + std::to_string(kExports) + " TV_PRESET=" + kPresetId + " ";
  const std::string script = quote(std::string(TV_ARDOUR_DIR) + "/session.lua");
  // Ardour 7.3's headless sessions now and then crash on their own; such a run is repeated.
  auto run = [&](const std::string& vars) {
    for (int attempt = 1;; ++attempt) {
      runCommand(luaEnv + vars + " timeout 300 " + kLua + " " + script, out);
      if (out.find("TVCHECK-FAIL") != std::string::npos) return false;
      if (out.find("TVCHECK-DONE") != std::string::npos) return true;
      if (attempt == kArdourAttempts) return false;
      std::printf("Ardour run %d crashed; repeating\n", attempt);
    }
  };
  ASSERT_TRUE(run("TV_MODE=sharing-create")) << out;

  std::vector<float> in(static_cast<size_t>(kExportFrames), 0.0f);
  for (long f = 0; f < kExportFrames; ++f) in[size_t(f)] = float(0.1 * std::sin(f * 2 * M_PI * 200 / 48000));
  for (const bool latencyComp : {false, true}) {
    SCOPED_TRACE(latencyComp ? "latency compensation on" : "latency compensation off");
    // The sender sends; the receiver's source is an id from an earlier session and the sender's name.
    const std::string path = root + "/session/tvsharing.ardour";
    std::string session;
    {
      std::ifstream f(path);
      std::stringstream ss;
      ss << f.rdbuf();
      session = withoutParameterValues(ss.str());
    }
    ASSERT_TRUE(editRouteState(session, "Key", [&](std::vector<uint8_t>& st) {
      return hostbus::buildState(st, *rig.plugin, e, e.sender, "Key " + tag, "", "", latencyComp, true);
    }));
    ASSERT_TRUE(editRouteState(session, "Main", [&](std::vector<uint8_t>& st) {
      return hostbus::buildState(st, *rig.plugin, e, e.receiver, "Main " + tag, "JoxQel_1_999999", "Key " + tag,
                                 latencyComp);
    }));
    std::ofstream(path) << session;
    const std::string name = latencyComp ? "lc" : "nolc";
    ASSERT_TRUE(run("TV_MODE=sharing-reload TV_NAME=" + name)) << out;
    for (int i = 1; i <= kExports; ++i) {
      SCOPED_TRACE("export " + std::to_string(i));
      std::vector<float> wet[2];
      ASSERT_TRUE(readStereo(root + "/out/" + name + "-" + std::to_string(i) + ".wav", wet));
      ASSERT_EQ(wet[0].size(), size_t(kExportFrames));
      for (const auto& c : wet)
        for (size_t k = 0; k < c.size(); ++k)
          ASSERT_TRUE(std::isfinite(c[k]) && std::fabs(c[k]) <= 2.0f) << "sample " << k << " = " << c[k];
      const hostbus::KeyedGain g = hostbus::judgeKeyedGain(in, wet, 4096, 4096 + 7200);
      EXPECT_EQ(g.silentReduced, 0) << "gain reduced in " << g.silentReduced << " of " << g.silent
                                    << " key-silent windows (worst " << g.worstSilent << " dB at frame " << g.worstAt
                                    << ")";
      EXPECT_GE(g.loudReduced, g.loud * 9 / 10) << "gain reduced in only " << g.loudReduced << " of " << g.loud
                                                << " key-loud windows";
    }
  }
  if (!HasFailure()) runCommand("rm -rf " + quote(root), out);
}

}  // namespace
