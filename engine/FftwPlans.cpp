#include "engine/FftwPlans.h"

#include <fftw3.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

static_assert(sizeof(std::complex<float>) == sizeof(fftwf_complex), "complex layout must match FFTW's");

std::mutex& fftwPlannerMutex() {
    static std::mutex m;
    return m;
}

FftwRealForward::FftwRealForward(int n) : n_(n) {
    // Planned on scratch arrays from fftwf_malloc, so the SIMD plan fits every array with
    // the same alignment; the unaligned plan serves the rest.
    float* in = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    if (in && out) {
        simdPlan_ = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
        unalignedPlan_ = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE | FFTW_UNALIGNED);
    }
    fftwf_free(in);
    fftwf_free(out);
    if (!simdPlan_ || !unalignedPlan_) throw std::runtime_error("FFTW could not plan a real transform");
}

FftwRealForward::~FftwRealForward() {
    if (simdPlan_) fftwf_destroy_plan(simdPlan_);
    if (unalignedPlan_) fftwf_destroy_plan(unalignedPlan_);
}

namespace {
// The plans of this module. They live until the module is unloaded (every instance, and
// so every editor, is gone by then) and are destroyed with it, so a host that unloads
// and reloads the bundle leaks nothing.
struct PlanCache {
    std::vector<std::unique_ptr<FftwRealForward>> plans;
    ~PlanCache() {
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        plans.clear();
        fftwf_cleanup();  // the library is private to this module (linked statically)
    }
};
} // namespace

const FftwRealForward& FftwRealForward::get(int n) {
    if (n < 2) throw std::invalid_argument("FFT size must be at least 2");
    static PlanCache cache;
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    for (const auto& p : cache.plans)
        if (p->n_ == n) return *p;
    cache.plans.push_back(std::unique_ptr<FftwRealForward>(new FftwRealForward(n)));
    return *cache.plans.back();
}

void FftwRealForward::execute(const float* in, std::complex<float>* out) const {
    // An out-of-place real-to-complex transform leaves its input untouched.
    float* src = const_cast<float*>(in);
    auto* dst = reinterpret_cast<fftwf_complex*>(out);
    const bool aligned = fftwf_alignment_of(src) == 0 && fftwf_alignment_of(reinterpret_cast<float*>(dst)) == 0;
    fftwf_execute_dft_r2c(aligned ? simdPlan_ : unalignedPlan_, src, dst);
}
