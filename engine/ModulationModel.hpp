// Parameter values as the render thread sees them, and the two slow
// oscillators that sweep the filters once per render call.
#pragma once

#include <atomic>

// Pi as the 32-bit float just below the exact value; the oscillator constants
// are all formed from it.
inline constexpr float kPi32 = 3.1415925f;
inline constexpr float kTwoPi32 = kPi32 + kPi32;  // 6.2831850

struct ModulationModel {
    // The eight parameter values, in parameter-address order. Any thread may
    // write them at any time with a single relaxed store, e.g.
    //   kernel->modulation.grunt.store(v, std::memory_order_relaxed);
    // the render thread reads each with a relaxed load. Values are not clamped.
    // bypass / choke hold whether the parameter value is above 0.5.
    std::atomic<float> grunt{0.0f};
    std::atomic<float> ruin{0.0f};
    std::atomic<float> wrack{0.0f};
    std::atomic<float> flux{0.0f};
    std::atomic<float> ooze{0.0f};
    std::atomic<float> volume{0.3162f};
    std::atomic<bool> bypass{false};
    std::atomic<bool> choke{false};

    // Oscillator state: written only by the kernel (render thread, reset).
    float phase1 = 0.0f;
    float phase2 = 0.0f;
    float lfo1 = 0.0f;
    float lfo2 = 0.0f;
    static constexpr float rateScale1 = kPi32 / 2.0f;  // radians/s per unit of flux
    static constexpr float rateScale2 = kPi32 / 3.0f;  // radians/s per unit of ooze

    // Steps both oscillators by `by` seconds: a phase above one turn is
    // reduced by one turn, and by as many more whole turns as it still holds;
    // then lfo = sin(phase). A phase that is not finite restarts at 0.
    void advance(float by);
};

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
