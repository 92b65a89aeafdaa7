#pragma once
// Scoped flush-to-zero / denormals-are-zero for real-time work: sets both on
// construction and restores the caller's exact MXCSR bits on destruction.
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
        _mm_setcsr(saved_ | kFtz | kDaz);
#endif
    }
    // Restores the saved mode. Same thread as the constructor.
    ~ScopedFlushDenormals() {
#ifdef TV_HAVE_MXCSR
        _mm_setcsr(saved_);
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
