#pragma once
// FFTW plans shared by the whole module. The FFTW planner is not thread-safe, so every
// plan is made once, under one module-wide mutex; executing a plan is thread-safe.
#include <complex>
#include <mutex>

struct fftwf_plan_s;

// The lock every FFTW planner call in this module takes. Any thread except the audio thread.
std::mutex& fftwPlannerMutex();

// Forward real-to-complex transform of one size: X[k] = sum over t of x[t] e^(-2 pi i k t / n),
// unnormalised, k = 0..n/2. One shared instance per size, destroyed when the module unloads.
class FftwRealForward {
public:
    // Returns the shared transform of n points (n >= 2), planning it on first use. Set-up
    // threads only: may lock and allocate, never the audio thread.
    static const FftwRealForward& get(int n);

    // Points per transform. Any thread.
    int size() const { return n_; }

    // Transforms n samples of `in` (left unchanged) into n/2 + 1 bins of `out`; the arrays
    // must not overlap. Any thread, concurrently too; no lock, no allocation.
    void execute(const float* in, std::complex<float>* out) const;

    // Destroys the plans. Module unload only.
    ~FftwRealForward();

    FftwRealForward(const FftwRealForward&) = delete;
    FftwRealForward& operator=(const FftwRealForward&) = delete;

private:
    explicit FftwRealForward(int n);

    int n_ = 0;
    fftwf_plan_s* simdPlan_ = nullptr;       // for arrays aligned like fftwf_malloc's
    fftwf_plan_s* unalignedPlan_ = nullptr;  // for any other arrays
};
