#pragma once

// A second-order filter in direct form I, single precision throughout so that
// the synthesised sounds come out the same everywhere. Coefficients are
// normalised so that a0 = 1.
struct Biquad {
    float b0, b1, b2;
    float a1, a2;
    float x1, x2;
    float y1, y2;

    // Band-pass with a constant 0 dB peak gain, centred on f.
    static Biquad bandpass(float f, float q, float sr);
    static Biquad highpass(float f, float q, float sr);

    float run(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
