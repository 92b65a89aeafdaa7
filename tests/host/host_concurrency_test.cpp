// Processing on the audio thread while the host thread edits parameters and
// saves state (built and run under ThreadSanitizer too).
#include "tests/host/HostRig.h"

#include <atomic>
#include <thread>

using namespace Steinberg;
using namespace hosttest;

namespace {

// Tests in this fixture take a bundle path as their parameter, and the instantiation at the bottom
// runs each one once for every bundle that bundlesUnderTest returns.
class HostConcurrency : public testing::TestWithParam<std::string> {};

TEST_P(HostConcurrency, ProcessWhileEditingAndSaving) {
  Rig r(GetParam());
  ASSERT_TRUE(r) << r.error;
  ASSERT_EQ(r->prepare(ProcessOptions{}), kResultOk);
  std::vector<tvhost::ParamInfo> params = r->params();
  // These atomics are shared by the two threads: the audio thread sets done when its 3000 blocks
  // end, and either thread can record failures.
  std::atomic<bool> done{false};
  std::atomic<bool> finite{true};
  std::atomic<int> failures{0};

  std::thread audio([&] {
    Audio<float> in = make<float>(256, noise(0.8, 3)), out(256);
    std::vector<std::vector<float*>> ins{{in.ch[0].data(), in.ch[1].data()}};
    std::vector<std::vector<float*>> outs{{out.ch[0].data(), out.ch[1].data()}};
    tvhost::ParameterChanges changes;
    for (int b = 0; b < 3000; ++b) {
      changes.clear();
      // A change goes in every 7th block, at offset 0, on a parameter picked by cycling the block
      // index; for example, b = 7 sets params[7 % size] to (7 % 3) * 0.5 = 0.5.
      if (b % 7 == 0) {
        const auto& q = params[static_cast<size_t>(b) % params.size()];
        changes.add(q.id, 0, (b % 3) * 0.5);
      }
      if (r->process(256, ins, outs, &changes) != kResultOk) failures.fetch_add(1);
      if (!out.finite()) finite = false;
    }
    done = true;
  });

  std::mt19937 rng(5);
  std::vector<uint8_t> state;
  int rounds = 0;
  // The loop keeps editing while audio runs, and does at least 50 rounds even if the audio thread
  // finishes first.
  while (!done || rounds < 50) {
    const auto& q = params[rng() % params.size()];
    // Bypass is skipped and does not count as a round, so bypass never turns on mid-run.
    if (q.flags & Vst::ParameterInfo::kIsBypass) continue;
    r->controller()->setParamNormalized(q.id, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    // The returned text is thrown away; the call only exercises formatting alongside processing.
    r->paramText(q.id, r->controller()->getParamNormalized(q.id));
    if (!r->getState(state)) failures.fetch_add(1);
    ++rounds;
  }
  audio.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(finite.load());

  // The last saved state loads into a new instance.
  auto fresh = r.another();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->setState(state), kResultOk);
}

// Two instances process on audio threads of their own while the host thread
// creates, prepares and releases further instances of the same module and
// saves the running ones' state (module-wide state shared between instances).
TEST_P(HostConcurrency, InstancesProcessWhileOthersComeAndGo) {
  Rig r(GetParam());
  ASSERT_TRUE(r) << r.error;
  // After the move, r no longer holds a plug-in, but r.another() still creates instances from its
  // module.
  std::unique_ptr<Plugin> running[2] = {std::move(r.plugin), r.another()};
  ASSERT_TRUE(running[1]);
  for (auto& p : running) ASSERT_EQ(p->prepare(ProcessOptions{}), kResultOk);
  std::atomic<int> stopped{0};
  std::atomic<bool> finite{true};
  tvhost::ParameterChanges settings[2];
  randomSettings(*running[0], 11, settings[0]);
  randomSettings(*running[1], 13, settings[1]);
  // Settings go in only with the first block. The process results are not checked here, only that
  // the output stays finite.
  auto audio = [&](Plugin& p, tvhost::ParameterChanges& changes, unsigned seed) {
    Audio<float> in = make<float>(256, noise(0.8, seed)), out(256);
    std::vector<std::vector<float*>> ins{{in.ch[0].data(), in.ch[1].data()}};
    std::vector<std::vector<float*>> outs{{out.ch[0].data(), out.ch[1].data()}};
    for (int b = 0; b < 1500; ++b) {
      p.process(256, ins, outs, b == 0 ? &changes : nullptr);
      if (!out.finite()) finite = false;
    }
    stopped.fetch_add(1);
  };
  std::thread a(audio, std::ref(*running[0]), std::ref(settings[0]), 11u);
  std::thread b(audio, std::ref(*running[1]), std::ref(settings[1]), 13u);
  std::vector<uint8_t> state;
  int created = 0;
  // State saves alternate between the two running instances (created % 2), and each extra instance
  // is dropped at the end of its round.
  while (stopped.load() < 2 || created < 3) {
    auto extra = r.another();
    ASSERT_TRUE(extra);
    ASSERT_EQ(extra->prepare(ProcessOptions{}), kResultOk);
    run<float>(*extra, make<float>(1024, noise(0.5)), {256});
    EXPECT_TRUE(running[created % 2]->getState(state));
    ++created;
  }
  a.join();
  b.join();
  EXPECT_TRUE(finite.load());
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostConcurrency, testing::ValuesIn(bundlesUnderTest()), testName);

}  // namespace
