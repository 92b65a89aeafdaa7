// Processing on the audio thread while the host thread edits parameters and
// saves state (built and run under ThreadSanitizer too).
#include "tests/host/HostRig.h"

#include <atomic>
#include <thread>

using namespace Steinberg;
using namespace hosttest;

namespace {

class HostConcurrency : public testing::TestWithParam<std::string> {};

TEST_P(HostConcurrency, ProcessWhileEditingAndSaving) {
  Rig r(GetParam());
  ASSERT_TRUE(r) << r.error;
  ASSERT_EQ(r->prepare(ProcessOptions{}), kResultOk);
  std::vector<tvhost::ParamInfo> params = r->params();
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
  while (!done || rounds < 50) {
    const auto& q = params[rng() % params.size()];
    if (q.flags & Vst::ParameterInfo::kIsBypass) continue;
    r->controller()->setParamNormalized(q.id, std::uniform_real_distribution<double>(0.0, 1.0)(rng));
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

INSTANTIATE_TEST_SUITE_P(Bundles, HostConcurrency, testing::ValuesIn(bundlesUnderTest()), testName);

}  // namespace
