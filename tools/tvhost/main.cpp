// tvhost: offline VST3 host.
//   tvhost info BUNDLE
//   tvhost render BUNDLE --in IN.wav --out OUT.wav [--sidechain SC.wav]
//                 [--set NAME=VALUE]... [--block N] [--double] [--host NAME]
#include "tools/vst3host/Vst3Host.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;
using tvhost::Plugin;

namespace {

// Prints the command summary to stderr and returns 2, the exit status that main and render pass on
// for a malformed command line.
int usage() {
  std::fprintf(stderr,
               "usage: tvhost info BUNDLE\n"
               "       tvhost render BUNDLE --in IN.wav --out OUT.wav [--sidechain SC.wav]\n"
               "                     [--set NAME=VALUE]... [--block N] [--double] [--host NAME]\n"
               "  NAME is a parameter title; VALUE a plain value (as shown by 'info') or a display text.\n");
  return 2;
}

// Amplitude to decibels against full scale, e.g. 0.5 gives about -6.02; zero, negative and NaN
// amplitudes give -infinity.
double toDb(double amplitude) { return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -INFINITY; }

// The negated test also sends NaN to "-inf dBFS". An infinite amplitude passes it and prints as
// the C library's text for infinity.
std::string dbText(double amplitude) {
  if (!(amplitude > 0.0)) return "-inf dBFS";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f dBFS", toDb(amplitude));
  return buf;
}

// Joins the names of the set ParameterInfo bits with commas, in the fixed order below; automate
// plus bypass gives "automate,bypass", and no bits give "-".
std::string flagText(int32 flags) {
  std::string s;
  auto add = [&](int32 bit, const char* name) {
    if (flags & bit) s += (s.empty() ? "" : ",") + std::string(name);
  };
  add(Vst::ParameterInfo::kCanAutomate, "automate");
  add(Vst::ParameterInfo::kIsReadOnly, "read-only");
  add(Vst::ParameterInfo::kIsWrapAround, "wrap");
  add(Vst::ParameterInfo::kIsList, "list");
  add(Vst::ParameterInfo::kIsHidden, "hidden");
  add(Vst::ParameterInfo::kIsProgramChange, "program");
  add(Vst::ParameterInfo::kIsBypass, "bypass");
  return s.empty() ? "-" : s;
}

// Members are destroyed in reverse order, so the plug-in is released before the module that holds
// its code.
struct Loaded {
  std::unique_ptr<tvhost::Module> module;
  std::unique_ptr<Plugin> plugin;
};

// Loads the bundle, picks its audio effect class, creates and initializes the plug-in. Each
// failure prints its reason and returns false, leaving what was already loaded in out for its
// destructor. Processing is not prepared here; render does that after applying the settings.
bool loadPlugin(const std::string& bundle, const std::string& hostName, Loaded& out) {
  std::string error;
  out.module = tvhost::Module::load(bundle, error);
  if (!out.module) {
    std::fprintf(stderr, "tvhost: %s\n", error.c_str());
    return false;
  }
  const tvhost::ClassInfo* cls = out.module->audioEffectClass();
  if (!cls) {
    std::fprintf(stderr, "tvhost: %s has no audio effect class\n", bundle.c_str());
    return false;
  }
  out.plugin = Plugin::create(*out.module, *cls, error, hostName);
  if (!out.plugin) {
    std::fprintf(stderr, "tvhost: %s\n", error.c_str());
    return false;
  }
  if (out.plugin->initialize() != kResultOk) {
    std::fprintf(stderr, "tvhost: initialize failed\n");
    return false;
  }
  return true;
}

int info(const std::string& bundle) {
  Loaded l;
  if (!loadPlugin(bundle, "tvhost", l)) return 1;
  const auto& fi = l.module->factoryInfo();
  std::printf("bundle   %s\n", bundle.c_str());
  std::printf("factory  vendor \"%s\" url \"%s\" email \"%s\" flags %d\n", fi.vendor.c_str(), fi.url.c_str(),
              fi.email.c_str(), fi.flags);
  for (size_t i = 0; i < l.module->classes().size(); ++i) {
    const auto& c = l.module->classes()[i];
    std::printf("class %zu  \"%s\" category \"%s\" cid %s cardinality 0x%X\n", i, c.name.c_str(), c.category.c_str(),
                tvhost::cidToString(c.cid).c_str(), static_cast<unsigned>(c.cardinality));
    // The second line appears only for classes flagged hasInfo2.
    if (c.hasInfo2)
      std::printf("         sub-categories \"%s\" vendor \"%s\" version \"%s\" sdk \"%s\" flags %u\n",
                  c.subCategories.c_str(), c.vendor.c_str(), c.version.c_str(), c.sdkVersion.c_str(), c.classFlags);
  }
  Plugin& p = *l.plugin;
  // Any bus type other than main is printed as aux.
  auto bus = [](const char* dir, size_t i, const tvhost::BusInfo& b) {
    std::printf("bus      %s %zu \"%s\" %d ch %s%s\n", dir, i, b.name.c_str(), b.channelCount,
                b.busType == Vst::kMain ? "main" : "aux",
                (b.flags & Vst::BusInfo::kDefaultActive) ? " default-active" : "");
  };
  for (size_t i = 0; i < p.inputBuses().size(); ++i) bus("in ", i, p.inputBuses()[i]);
  for (size_t i = 0; i < p.outputBuses().size(); ++i) bus("out", i, p.outputBuses()[i]);
  std::printf("parameters %zu\n", p.params().size());
  std::printf("  %-6s %-20s %-6s %-5s %-9s %-14s %-14s %s\n", "id", "title", "units", "steps", "default",
              "default text", "range", "flags");
  // The plain range is the controller's conversion of normalized 0 and 1, and the default text is
  // the plug-in's own display text for the default normalized value.
  for (const auto& q : p.params()) {
    const double lo = p.controller()->normalizedParamToPlain(q.id, 0.0);
    const double hi = p.controller()->normalizedParamToPlain(q.id, 1.0);
    char range[64];
    std::snprintf(range, sizeof range, "%g..%g", lo, hi);
    std::printf("  %-6u %-20s %-6s %-5d %-9.6f %-14s %-14s %s\n", q.id, ("\"" + q.title + "\"").c_str(),
                q.units.c_str(), q.stepCount, q.defaultNormalized, p.paramText(q.id, q.defaultNormalized).c_str(),
                range, flagText(q.flags).c_str());
  }
  return 0;
}

// The parameter and the normalized value it will get, held inside 0..1 by resolveSetting.
struct Setting {
  Vst::ParamID id;
  double normalized;
};

// Splits at the first '=', so a value may itself hold '='. The name is matched against parameter
// titles through findParam. A value that parses whole as a finite number is taken as plain and
// converted by the controller; anything else goes to paramFromText as display text. For example,
// "NAME=-20" takes the plain path and "NAME=Fast" the text path.
bool resolveSetting(Plugin& p, const std::string& arg, Setting& out) {
  const auto eq = arg.find('=');
  // An '=' in first place means an empty name.
  if (eq == std::string::npos || eq == 0) {
    std::fprintf(stderr, "tvhost: --set wants NAME=VALUE, got \"%s\"\n", arg.c_str());
    return false;
  }
  const std::string name = arg.substr(0, eq), value = arg.substr(eq + 1);
  const tvhost::ParamInfo* q = p.findParam(name);
  if (!q) {
    std::fprintf(stderr, "tvhost: no parameter titled \"%s\" (see 'tvhost info')\n", name.c_str());
    return false;
  }
  char* end = nullptr;
  const double plain = std::strtod(value.c_str(), &end);
  double normalized = 0.0;
  // end must reach the terminator, so "12dB" falls to the text path. "inf" parses but fails
  // isfinite and is tried as text too.
  if (end && end != value.c_str() && *end == '\0' && std::isfinite(plain)) {
    normalized = p.controller()->plainParamToNormalized(q->id, plain);
  } else if (!p.paramFromText(q->id, value, normalized)) {
    std::fprintf(stderr, "tvhost: \"%s\" is no value of \"%s\"\n", value.c_str(), name.c_str());
    return false;
  }
  // Both the plain conversion and the text path can yield a non-finite value.
  if (!std::isfinite(normalized)) {
    std::fprintf(stderr, "tvhost: \"%s\" gives no valid value for \"%s\"\n", value.c_str(), name.c_str());
    return false;
  }
  // A conversion giving 1.3 is stored as 1.0 and one giving -0.2 as 0.0.
  normalized = std::min(1.0, std::max(0.0, normalized));
  // Echoes the plug-in's display text for the clamped value, so the user sees what will actually
  // be applied.
  std::printf("set      %s = %s %s\n", q->title.c_str(), p.paramText(q->id, normalized).c_str(), q->units.c_str());
  out = {q->id, normalized};
  return true;
}

// Closes its handle on every return path out of render, including the error returns in the middle
// of the loop.
struct SoundFile {
  SNDFILE* f = nullptr;
  SF_INFO info{};
  ~SoundFile() {
    if (f) sf_close(f);
  }
};

// Parses the options and opens the files, then loads the plug-in and applies the settings before
// preparing it. It then reads the input block by block, splits each block into stereo channels,
// processes it, tracks the peaks and writes interleaved stereo.
int render(const std::string& bundle, int argc, char** argv) {
  std::string inPath, outPath, scPath, hostName = "tvhost";
  std::vector<std::string> sets;
  int block = 512;
  bool use64 = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the option's value and moves i past it; a missing value exits with status 2 at once.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tvhost: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--in") inPath = next();
    else if (a == "--out") outPath = next();
    else if (a == "--sidechain") scPath = next();
    else if (a == "--set") sets.push_back(next());
    else if (a == "--block") block = std::atoi(next().c_str());
    else if (a == "--double") use64 = true;
    else if (a == "--host") hostName = next();
    else return usage();
  }
  // The block size must lie in 1..65536.
  if (inPath.empty() || outPath.empty() || block < 1 || block > (1 << 16)) return usage();

  SoundFile in, sc;
  in.f = sf_open(inPath.c_str(), SFM_READ, &in.info);
  if (!in.f) {
    std::fprintf(stderr, "tvhost: cannot read %s: %s\n", inPath.c_str(), sf_strerror(nullptr));
    return 1;
  }
  if (!scPath.empty()) {
    sc.f = sf_open(scPath.c_str(), SFM_READ, &sc.info);
    if (!sc.f) {
      std::fprintf(stderr, "tvhost: cannot read %s: %s\n", scPath.c_str(), sf_strerror(nullptr));
      return 1;
    }
    // A rate mismatch only warns; the sidechain is still read frame for frame against the input.
    if (sc.info.samplerate != in.info.samplerate)
      std::fprintf(stderr, "tvhost: warning: sidechain rate %d differs from input rate %d\n", sc.info.samplerate,
                   in.info.samplerate);
  }

  Loaded l;
  if (!loadPlugin(bundle, hostName, l)) return 1;
  Plugin& p = *l.plugin;
  std::vector<Setting> settings;
  // The controller gets each value now, and the processor gets the same values as parameter
  // changes at offset 0 of the first block.
  for (const auto& s : sets) {
    Setting st{};
    // A bad --set ends with status 2, like the other argument errors.
    if (!resolveSetting(p, s, st)) return 2;
    settings.push_back(st);
    p.controller()->setParamNormalized(st.id, st.normalized);
  }

  tvhost::ProcessOptions opt;
  opt.sampleRate = in.info.samplerate;
  opt.maxBlock = block;
  opt.precision = use64 ? tvhost::Precision::k64 : tvhost::Precision::k32;
  opt.offline = true;
  opt.sidechain = sc.f != nullptr;
  // A sidechain needs a second input bus, and this is checked before prepare.
  if (opt.sidechain && p.inputBuses().size() < 2) {
    std::fprintf(stderr, "tvhost: the plug-in has no sidechain input\n");
    return 1;
  }
  if (p.prepare(opt) != kResultOk) {
    std::fprintf(stderr, "tvhost: the plug-in refused the processing set-up\n");
    return 1;
  }

  // The output is stereo 32-bit float WAV at the input rate, whatever the input's channel count.
  SF_INFO outInfo{};
  outInfo.samplerate = in.info.samplerate;
  outInfo.channels = 2;
  outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SoundFile out;
  out.f = sf_open(outPath.c_str(), SFM_WRITE, &outInfo);
  if (!out.f) {
    std::fprintf(stderr, "tvhost: cannot write %s: %s\n", outPath.c_str(), sf_strerror(nullptr));
    return 1;
  }

  const size_t B = static_cast<size_t>(block);
  // Room for B frames of every input channel, and never less than stereo. With no sidechain,
  // sc.info.channels is 0 and max gives 2.
  std::vector<float> inter(B * static_cast<size_t>(std::max(2, in.info.channels)));
  std::vector<float> scInter(B * static_cast<size_t>(std::max(2, sc.info.channels)));
  std::vector<float> outInter(B * 2);
  std::vector<std::vector<float>> inCh(2, std::vector<float>(B)), scCh(2, std::vector<float>(B)),
      outCh(2, std::vector<float>(B));
  std::vector<std::vector<double>> inCh64(2, std::vector<double>(B)), scCh64(2, std::vector<double>(B)),
      outCh64(2, std::vector<double>(B));
  // Bus 0 is the main input and bus 1 the sidechain. Both are passed even without a sidechain
  // file, in which case scCh keeps the zeros it was created with.
  const std::vector<std::vector<float*>> ins32{{inCh[0].data(), inCh[1].data()}, {scCh[0].data(), scCh[1].data()}};
  const std::vector<std::vector<float*>> outs32{{outCh[0].data(), outCh[1].data()}};
  const std::vector<std::vector<double*>> ins64{{inCh64[0].data(), inCh64[1].data()},
                                                {scCh64[0].data(), scCh64[1].data()}};
  const std::vector<std::vector<double*>> outs64{{outCh64[0].data(), outCh64[1].data()}};
  tvhost::ParameterChanges changes;
  for (const auto& s : settings) changes.add(s.id, 0, s.normalized);

  const sf_count_t total = in.info.frames;
  // Progress is shown only for inputs longer than ten seconds.
  const bool showProgress = total > static_cast<sf_count_t>(in.info.samplerate) * 10;
  int lastShown = -1;
  double inPeak = 0.0, outPeak = 0.0, maxGr = -1.0;
  bool grSeen = false;
  sf_count_t done = 0;
  for (;;) {
    // A short read marks the end of the file, and a read of 0 frames ends the loop.
    const sf_count_t n = sf_readf_float(in.f, inter.data(), static_cast<sf_count_t>(B));
    if (n <= 0) break;
    const int ic = in.info.channels;
    // A mono input feeds both channels; with more than two channels, only the first two are used.
    // For example, with ic = 4, frame i takes samples 4i and 4i+1.
    for (sf_count_t i = 0; i < n; ++i)
      for (int c = 0; c < 2; ++c)
        inCh[c][static_cast<size_t>(i)] = inter[static_cast<size_t>(i) * ic + (ic > 1 ? c : 0)];
    if (sc.f) {
      // If the sidechain is shorter than the input, the frames past m are zero.
      const sf_count_t m = sf_readf_float(sc.f, scInter.data(), n);
      const int scc = sc.info.channels;
      for (sf_count_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
          scCh[c][static_cast<size_t>(i)] =
              i < m ? scInter[static_cast<size_t>(i) * scc + (scc > 1 ? c : 0)] : 0.0f;
    }
    tresult r;
    // Widens the float input to double and narrows the output back to float, so the peak and write
    // code below serves both precisions.
    if (use64) {
      for (int c = 0; c < 2; ++c)
        for (sf_count_t i = 0; i < n; ++i) {
          inCh64[c][static_cast<size_t>(i)] = inCh[c][static_cast<size_t>(i)];
          scCh64[c][static_cast<size_t>(i)] = scCh[c][static_cast<size_t>(i)];
        }
      // The parameter changes go only with the first block (done == 0).
      r = p.process(static_cast<int32>(n), ins64, outs64, done == 0 ? &changes : nullptr);
      for (int c = 0; c < 2; ++c)
        for (sf_count_t i = 0; i < n; ++i)
          outCh[c][static_cast<size_t>(i)] = static_cast<float>(outCh64[c][static_cast<size_t>(i)]);
    } else {
      r = p.process(static_cast<int32>(n), ins32, outs32, done == 0 ? &changes : nullptr);
    }
    // The output file is still closed by its destructor and keeps the frames already written.
    if (r != kResultOk) {
      std::fprintf(stderr, "tvhost: process failed at frame %lld\n", static_cast<long long>(done));
      return 1;
    }
    // A NaN or infinite output sample makes bout infinite, and max keeps it infinite for the rest
    // of the block.
    double bin = 0.0, bout = 0.0;
    for (int c = 0; c < 2; ++c)
      for (sf_count_t i = 0; i < n; ++i) {
        bin = std::max(bin, static_cast<double>(std::fabs(inCh[c][static_cast<size_t>(i)])));
        const double o = outCh[c][static_cast<size_t>(i)];
        bout = std::isfinite(o) ? std::max(bout, std::fabs(o)) : INFINITY;
        outInter[static_cast<size_t>(i) * 2 + c] = outCh[c][static_cast<size_t>(i)];
      }
    inPeak = std::max(inPeak, bin);
    outPeak = std::max(outPeak, bout);
    // Gain reduction seen from outside: how far the block's output peak sits
    // below its input peak, for blocks with signal (above -60 dBFS).
    if (bin > 1e-3 && bout > 0.0 && std::isfinite(bout)) {
      // The first qualifying block sets maxGr outright, so it can be negative. An input peak of
      // 0.5 (-6.02 dBFS) with an output peak of 0.25 (-12.04 dBFS) gives 6.02 dB.
      maxGr = grSeen ? std::max(maxGr, toDb(bin) - toDb(bout)) : toDb(bin) - toDb(bout);
      grSeen = true;
    }
    sf_writef_float(out.f, outInter.data(), n);
    done += n;
    if (showProgress) {
      // With done 240000 of total 480000, pct is 50. A line is printed only when the tens digit
      // changes. Because -1/10 truncates to 0, percentages 0 to 9 print nothing and the first line
      // shows at 10.
      const int pct = static_cast<int>(100 * done / std::max<sf_count_t>(1, total));
      if (pct / 10 != lastShown / 10) {
        std::fprintf(stderr, "\rtvhost: rendering %3d%%", pct);
        lastShown = pct;
      }
    }
  }
  // Ends the line that the '\r' updates kept rewriting.
  if (showProgress) std::fprintf(stderr, "\n");
  p.stop();

  std::printf("rendered %lld frames at %d Hz, block %d, %d-bit\n", static_cast<long long>(done), in.info.samplerate,
              block, use64 ? 64 : 32);
  std::printf("input peak   %s\n", dbText(inPeak).c_str());
  std::printf("output peak  %s\n", dbText(outPeak).c_str());
  // Only a positive reduction is reported.
  if (grSeen && maxGr > 0.0)
    std::printf("largest gain reduction  %.2f dB (block peak in minus out)\n", maxGr);
  else
    std::printf("largest gain reduction  n/a (no block came out quieter than it went in)\n");
  // Non-finite output still gets the full report but makes the exit status 1.
  if (!std::isfinite(outPeak)) {
    std::fprintf(stderr, "tvhost: the output holds non-finite samples\n");
    return 1;
  }
  return 0;
}

}  // namespace

// info takes exactly the bundle; render gets only the arguments after the bundle.
int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string cmd = argv[1], bundle = argv[2];
  if (cmd == "info") return argc == 3 ? info(bundle) : usage();
  if (cmd == "render") return render(bundle, argc - 3, argv + 3);
  return usage();
}
