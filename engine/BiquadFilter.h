#pragma once
// One second-order section in direct form I (Butterworth low-pass or high-pass).

struct BiquadFilter {
    double sampleRate = 44100.0;  // rate the coefficients were designed for
    int type = 1;                 // 0 low-pass, 1 high-pass
    float frequency = 0.0f;       // cut-off in Hz
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;

    // Computes the coefficients from sampleRate, type and frequency; keeps them when the
    // frequency is outside (0, sampleRate/2). Owner's thread.
    void design();

    // Clears the history. Owner's thread.
    void reset() { x1 = x2 = y1 = y2 = 0.0f; }

    // One step of the difference equation. Audio thread (or owner's thread).
    inline float processSample(float x) {
        const float y = b0 * x + (b1 * x1 + b2 * x2) - (a1 * y1 + a2 * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
