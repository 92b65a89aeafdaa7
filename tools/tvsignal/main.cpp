// tvsignal: writes a stereo 32-bit float WAV test signal for the offline host.
//   tvsignal OUT.wav [--seconds S] [--rate HZ]
// Each 4-second cycle: 0.25 s silence, 1 s of a quiet two-tone chord
// (-24 dBFS), 1.5 s of the same chord loud (-6 dBFS), 1 s of decaying noise
// bursts (-3 dBFS), 0.25 s silence.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Builds the signal in blocks of 4096 stereo frames, each frame computed from its absolute time so
// the cycle carries on across block edges.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tvsignal OUT.wav [--seconds S] [--rate HZ]\n");
    return 2;
  }
  double seconds = 4.0;
  int rate = 48000;
  // Options come in pairs; a trailing option with no value is ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (a == "--rate") rate = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "tvsignal: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The negated test also rejects a NaN length.
  if (!(seconds > 0.0) || seconds > 3600.0 || rate < 8000 || rate > 768000) {
    std::fprintf(stderr, "tvsignal: bad length or rate\n");
    return 2;
  }
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "tvsignal: cannot write %s: %s\n", argv[1], sf_strerror(nullptr));
    return 1;
  }
  const double pi = 3.14159265358979323846;
  // Truncates, e.g. 4.5 s at 44100 Hz gives 198450 frames.
  const auto frames = static_cast<int64_t>(seconds * rate);
  std::vector<float> block(2 * 4096);
  uint32_t noise = 0x12345678u;
  for (int64_t start = 0; start < frames; start += 4096) {
    const int64_t n = std::min<int64_t>(4096, frames - start);
    for (int64_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(start + i) / rate;
      const double tc = std::fmod(t, 4.0);
      // Each tone gets half weight, so the chord stays within ±1 before its level is applied.
      const double chord = 0.5 * (std::sin(2 * pi * 220.0 * t) + std::sin(2 * pi * 330.0 * t));
      double l = 0.0, r = 0.0;
      if (tc >= 0.25 && tc < 1.25) {
        l = r = chord * std::pow(10.0, -24.0 / 20.0);
      } else if (tc >= 1.25 && tc < 2.75) {
        l = r = chord * std::pow(10.0, -6.0 / 20.0);
      } else if (tc >= 2.75 && tc < 3.75) {
        // A burst restarts every 0.25 s, and its exp(-20 × since) envelope falls to about e^-5 ≈
        // 0.0067 by the burst's end.
        const double since = std::fmod(tc - 2.75, 0.25);
        // Uses a fixed seed, so every run writes the same noise.
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23, minus 1, give a value in [-1, 1).
        const double wn = (static_cast<double>(noise >> 8) / 8388608.0) - 1.0;
        l = wn * std::pow(10.0, -3.0 / 20.0) * std::exp(-since * 20.0);
        // The right channel is 0.8 times the left.
        r = 0.8 * l;
      }
      block[static_cast<size_t>(2 * i)] = static_cast<float>(l);
      block[static_cast<size_t>(2 * i + 1)] = static_cast<float>(r);
    }
    sf_writef_float(f, block.data(), n);
  }
  sf_close(f);
  std::printf("tvsignal: wrote %s (%.2f s, %d Hz, stereo float)\n", argv[1], seconds, rate);
  return 0;
}
