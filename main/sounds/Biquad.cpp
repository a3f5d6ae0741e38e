/*
 * Builds band-pass and high-pass coefficients from frequency, Q and sample rate, dividing each by
 * a0 = 1 + alpha so that run() needs no a0.
 */
#include "sounds/Biquad.h"

#include <cmath>

// The audio-EQ-cookbook forms.
Biquad Biquad::bandpass(float f, float q, float sr) {
    // w is the normalised angular frequency 2πf/sr.
    const float w = f * 6.283185f / sr;
    const float s = std::sin(w), c = std::cos(w);
    const float alpha = s / (2 * q);
    const float a0 = 1 + alpha;
    return Biquad{alpha / a0, 0, -alpha / a0, -2 * c / a0, (1 - alpha) / a0, 0, 0, 0, 0};
}

Biquad Biquad::highpass(float f, float q, float sr) {
    const float w = f * 6.283185f / sr;
    const float s = std::sin(w), c = std::cos(w);
    const float alpha = s / (2 * q);
    const float a0 = 1 + alpha;
    return Biquad{((1 + c) / 2) / a0, -(1 + c) / a0, ((1 + c) / 2) / a0, -2 * c / a0, (1 - alpha) / a0,
                  0, 0, 0, 0};
}
