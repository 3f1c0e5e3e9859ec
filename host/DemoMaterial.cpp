#include "host/DemoMaterial.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

int64_t DemoMaterial::read(float* interleaved, int64_t frames) {
    const int64_t n = std::min(frames, frameCount() - position_);
    constexpr double twoPi = 2.0 * std::numbers::pi;
    constexpr double beat = 0.5; // seconds between thumps
    for (int64_t i = 0; i < n; ++i, ++position_) {
        const double t = static_cast<double>(position_) / kSampleRate;

        // Sustained chord on A2 with a fifth and an octave, swelling in and
        // out; a little second harmonic keeps it from being too pure.
        const double swell = 0.75 - 0.25 * std::cos(twoPi * t / kSeconds);
        double tones[2] = {0, 0};
        const double freqs[3] = {110.0, 164.81, 220.0};
        for (int k = 0; k < 3; ++k) {
            const double phase = twoPi * freqs[k] * t;
            const double v = std::sin(phase) + 0.3 * std::sin(2.0 * phase + 0.5);
            tones[0] += v * (k == 1 ? 0.6 : 1.0);
            tones[1] += v * (k == 1 ? 1.0 : 0.6);
        }

        // A thump on every beat: a falling sine with an instant attack.
        const double sinceBeat = std::fmod(t, beat);
        const double thumpFreq = 50.0 + 120.0 * std::exp(-sinceBeat * 30.0);
        const double thump = std::sin(twoPi * thumpFreq * sinceBeat) * std::exp(-sinceBeat * 12.0);

        // Off-beat noise bursts and single-sample clicks every second.
        noise_ = noise_ * 1664525u + 1013904223u;
        const double white = static_cast<double>(noise_ >> 8) / 8388608.0 - 1.0;
        const double sinceOff = std::fmod(t + beat / 2, beat);
        const double burst = white * std::exp(-sinceOff * 60.0);
        const bool click = position_ % static_cast<int64_t>(kSampleRate) == 0;

        for (int c = 0; c < 2; ++c) {
            double v = 0.12 * swell * tones[c] + 0.45 * thump + 0.25 * burst * (c == 0 ? 1.0 : 0.7);
            if (click)
                v += c == 0 ? 0.6 : -0.6;
            interleaved[i * 2 + c] = static_cast<float>(std::clamp(v, -0.95, 0.95));
        }
    }
    return n;
}
