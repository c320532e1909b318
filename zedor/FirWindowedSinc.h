#pragma once

#include <cstdint>

// Windowed-sinc FIR kernels and the windows that shape them. They hold no data; every value is
// computed in the precision the rate converter's kernel was designed with, so a kernel made here
// is the same on every machine.
class FirWindowedSinc {
public:
    static constexpr uint32_t kLowPass = 0;
    static constexpr uint32_t kHighPass = 1;

    virtual ~FirWindowedSinc() = default;

    // Fills h with a low-pass (summing to 1) or high-pass (summing to 0, odd n only) sinc of
    // normalised cutoff fc; 0, or -1 for an even-length high-pass (zeros) or an unknown type.
    int32_t generate(float* h, uint32_t n, uint32_t type, float cutoff) const;
};

// The Hann window, computed in double precision; n of at least 2.
class WindowHann {
public:
    virtual ~WindowHann() = default;
    void generate(float* w, uint32_t n) const;
    void apply(float* x, uint32_t n) const;
};

// The Blackman window, its cosines in float and the last term added in double; n of at least 2.
class WindowBlackman {
public:
    virtual ~WindowBlackman() = default;
    void generate(float* w, uint32_t n) const;
    void apply(float* x, uint32_t n) const;
};
