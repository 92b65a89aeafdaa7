#pragma once
// Scoped flush-to-zero / denormals-are-zero for real-time work: sets both on
// construction and restores the caller's exact MXCSR bits on destruction. The register is
// written only where it has to change (writing it stalls the pipeline), so nested scopes (the
// engines inside a plug-in's block) usually leave it alone.
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define TV_HAVE_MXCSR 1
#endif

class ScopedFlushDenormals {
public:
    // Saves the caller's mode and turns FTZ and DAZ on. Any thread.
    ScopedFlushDenormals() {
#ifdef TV_HAVE_MXCSR
        saved_ = _mm_getcsr();
        if ((saved_ & (kFtz | kDaz)) != (kFtz | kDaz)) _mm_setcsr(saved_ | kFtz | kDaz);
#endif
    }
    // Restores the saved mode. Same thread as the constructor.
    ~ScopedFlushDenormals() {
#ifdef TV_HAVE_MXCSR
        if (_mm_getcsr() != saved_) _mm_setcsr(saved_);
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

private:
#ifdef TV_HAVE_MXCSR
    static constexpr unsigned kFtz = 0x8000;
    static constexpr unsigned kDaz = 0x0040;
    unsigned saved_ = 0;
#endif
};
