/*
 * Computes FIR coefficients and window weights into arrays the caller owns. The low-pass builder
 * samples a sinc about the middle of the array and scales it to sum 1, and the high-pass is made
 * from that result, so it relies on the scaling. No window is applied here; a caller multiplies
 * one in through an apply method.
 */
#include "FirWindowedSinc.h"

#include <cmath>

namespace {

constexpr float kPi = 3.1415927f;

double hannValue(uint32_t i, uint32_t n) {
    // The product is already a double when it is divided, so no integer division occurs. For n = 5
    // the weights are 0, 0.5, 1, 0.5, 0.
    return 0.5 - 0.5 * std::cos(6.283185307179586 * i / (n - 1));
}

float blackmanValue(uint32_t i, uint32_t n) {
    const float x = static_cast<float>(i);
    const float last = static_cast<float>(n - 1);
    const float first = 0.42f - 0.5f * std::cos(6.2831855f * x / last);
    return static_cast<float>(static_cast<double>(first) +
                              0.08 * static_cast<double>(std::cos(12.566371f * x / last)));
}

void lowPass(float* h, uint32_t n, float cutoff) {
    const float centre = static_cast<float>(n - 1) * 0.5f;
    float sum = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) - centre;
        // At the centre the quotient would be 0/0, so its limit, the cutoff, is used.
        h[i] = t == 0.0f ? cutoff : std::sin(kPi * cutoff * t) / (kPi * t);
        sum += h[i];
    }
    for (uint32_t i = 0; i < n; ++i) {
        h[i] /= sum;
    }
}

}  // namespace

int32_t FirWindowedSinc::generate(float* h, uint32_t n, uint32_t type, float cutoff) const {
    if (type == kLowPass) {
        if (n > 0) {
            lowPass(h, n, cutoff);
        }
        return 0;
    }
    if (type != kHighPass) {
        return -1;
    }
    // An even length has no middle tap to take the impulse: for n = 4 the centre is 1.5.
    if (n % 2 == 0) {
        for (uint32_t i = 0; i < n; ++i) {
            h[i] = 0.0f;
        }
        return -1;
    }
    // Spectral inversion of the low-pass: its negation plus a unit impulse at the centre.
    lowPass(h, n, cutoff);
    for (uint32_t i = 0; i < n; ++i) {
        h[i] = -h[i];
    }
    // The negated taps sum to -1, so adding 1 brings the sum to 0.
    h[(n - 1) / 2] += 1.0f;
    return 0;
}

void WindowHann::generate(float* w, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i) {
        w[i] = static_cast<float>(hannValue(i, n));
    }
}

void WindowHann::apply(float* x, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i) {
        x[i] *= static_cast<float>(hannValue(i, n));
    }
}

void WindowBlackman::generate(float* w, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i) {
        w[i] = blackmanValue(i, n);
    }
}

void WindowBlackman::apply(float* x, uint32_t n) const {
    for (uint32_t i = 0; i < n; ++i) {
        x[i] *= blackmanValue(i, n);
    }
}
