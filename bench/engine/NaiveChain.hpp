// The effect chain written the plain way: one sample at a time through every
// stage, no block routines, no shared buffers. It follows the same arithmetic
// as the engine, so the two agree bit for bit; the tests use it as an oracle
// and the benchmark measures the engine against it.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/accelerate/TanhForm.hpp"

namespace naive {

inline constexpr float kPi = 3.1415925f;

// Interpolated lookup: below 0 (or not a number) the first entry, at or above
// the last position the last entry, otherwise linear between neighbours.
template <std::size_t M>
float lookup(const std::array<float, M>& table, float scale, float offset, float v) {
    // For example, with 11 entries, scale 2, offset 5 and v = 1.3, p is 7.6, so the result is
    // table[7] + 0.6 × (table[8] − table[7]); a not-a-number p fails the first test and yields
    // table[0].
    const float p = scale * v + offset;
    if (!(p >= 0.0f)) return table[0];
    if (p >= static_cast<float>(M - 1)) return table[M - 1];
    const auto q = static_cast<std::size_t>(p);
    const float r = p - static_cast<float>(q);
    return table[q] + r * (table[q + 1] - table[q]);
}

struct Biquad {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool squash = false;
    float squashF = 1, squashG = 5;
    std::array<float, 11> squashTable{};

    // The memories keep the unsquashed output; the squash table shapes only the value returned.
    float tick(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return squash ? lookup(squashTable, squashF, squashG, y) : y;
    }
    // Filter memory that is not finite does not survive the block.
    void endBlock() {
        for (float* m : {&x1, &x2, &y1, &y2})
            if (!std::isfinite(*m)) *m = 0;
    }
    // The table spans ±|range| and F = 5/|range| with offset 5 maps that span onto positions 0 to
    // 10: with range 15, y = 15 gives position 10 (15) and y = 0 gives position 5 (0); a near-zero
    // range is clamped only for the division, so the table stays all zeros.
    void setSquash(float range) {
        float a = std::fabs(range);
        const float b = a;
        if (a <= 0.001f) a = 0.001f;
        squashG = 5;
        squashF = 5 / a;
        const float shape[11] = {-1, -0.95f, -0.88f, -0.8f, -0.7f, 0, 0.7f, 0.8f, 0.88f, 0.95f, 1};
        for (int k = 0; k < 11; ++k) squashTable[k] = b * shape[k];
        squashTable[0] = -b;
        squashTable[10] = b;
    }
    void cookbook(int kind, double frequency, double q, double sampleRate) {
        double f = frequency;
        // The corner is capped at 0.45 of the rate, for example 21600 Hz at 48 kHz.
        if (0.45 * sampleRate < f) f = 0.45 * sampleRate;
        const double w0 = f * 6.283185307179586 / sampleRate;
        const double s = std::sin(w0), c = std::cos(w0);
        const double alpha = s / (2 * q), a0 = 1 + alpha;
        double n0, n1;
        // A notch uses the same value for b1 and a1, since both are −2cos(w0)/a0.
        if (kind == 0) {  // notch
            n0 = 1 / a0;
            n1 = -2 * c / a0;
            set(n0, n1, n0, n1, (1 - alpha) / a0);
        } else if (kind == 1) {  // low-pass
            n0 = ((1 - c) * 0.5) / a0;
            set(n0, (1 - c) / a0, n0, -2 * c / a0, (1 - alpha) / a0);
        } else {  // high-pass
            n0 = ((1 + c) * 0.5) / a0;
            set(n0, -(1 + c) / a0, n0, -2 * c / a0, (1 - alpha) / a0);
        }
    }
    // The arguments go to b0, b1, b2, a1 and a2 in that order, each rounded from double to float.
    void set(double c0, double c1, double c2, double c3, double c4) {
        b0 = static_cast<float>(c0);
        b1 = static_cast<float>(c1);
        b2 = static_cast<float>(c2);
        a1 = static_cast<float>(c3);
        a2 = static_cast<float>(c4);
    }
};

struct Params {
    float grunt = 0, ruin = 0, wrack = 0, flux = 0, ooze = 0, volume = 0.3162f;
    bool bypass = false, choke = false;
};

class Chain {
public:
    // Only reso1 squashes from the start; reso3's squash is set from choke on each configure call.
    Chain(int channels, double sampleRate) : channels_(channels), sampleRate_(sampleRate) {
        for (int c = 0; c < channels; ++c) {
            Channel ch;
            ch.reso1.squash = true;
            ch_.push_back(ch);
        }
    }

    Params params;
    // The phases and LFO values are shared by all channels and advance once per render call.
    float phase1 = 0, phase2 = 0, lfo1 = 0, lfo2 = 0;

    // One render call over `frames` samples of each channel, in place.
    void process(float* const* data, int count, uint32_t frames) {
        // Empty calls return before the phases move, so they do not advance the LFOs.
        if (frames == 0 || channels_ < 1) return;
        // For example, 512 frames at 48 kHz give t ≈ 0.01067 s, so flux 1 advances phase1 by about
        // 0.0168 rad.
        const float t = static_cast<float>(static_cast<double>(frames) / sampleRate_);
        phase1 = turn(phase1 + (params.flux * t) * (kPi / 2));
        phase2 = turn(phase2 + (params.ooze * t) * (kPi / 3));
        lfo1 = std::sin(phase1);
        lfo2 = std::sin(phase2);
        // The LFOs keep advancing while bypassed; only the audio is left untouched.
        if (params.bypass) return;
        configure();
        for (int c = 0; c < count && c < channels_; ++c)
            if (data[c] != nullptr) run(ch_[c], data[c], frames);
    }

private:
    struct Channel {
        Biquad reso1, reso2, reso3, hicut, locut;
        std::array<float, 33> shaper{};
        float shaperScale = 0;
    };

    // Non-finite phases restart at 0; each call removes at most one 2π.
    static float turn(float p) {
        if (!std::isfinite(p)) p = 0;
        if (p > kPi + kPi) p -= kPi + kPi;
        return p;
    }

    // Recomputes every channel's coefficients from the parameters and current LFO values on each
    // call, leaving the filter memories in place.
    void configure() {
        const Params& P = params;
        float R = P.ruin, W = P.wrack;
        // When ruin and wrack sum above 1, or are not numbers, they are rescaled to sum to 1: 0.72
        // and 0.74 become R ≈ 0.493 and W ≈ 0.507.
        if (!(P.ruin + P.wrack <= 1)) {
            W = P.wrack / (P.ruin + P.wrack);
            R = 1 - W;
        }
        const float G = P.grunt, F = P.flux, O = P.ooze, L1 = lfo1, L2 = lfo2;
        // The total adds the raw ruin and wrack, not the rescaled pair.
        const float total = (((G + P.ruin) + P.wrack) + F) + O;
        const float g = 3 * R + 1;
        const float rG = 0.1f * G + 0.88f, thG = (0.1f * W + 1.57f) + 0.01f;
        const float rW = 0.1f * W + 0.88f, thW = (F - 0.5f) * 0.4f + 1.57f;
        const float range = G * 11 + (total + 5);
        const float x = ((W * 3 + 0.5f) * 2 * kPi) / 33;  // (f + f) * pi == (2f) * pi exactly
        const float r2 = W * ((R + 0.5f) * 0.06f) + 0.88f;
        const float th2 = (((1 - G) * 0.1f + 0.01f) + (L1 * 0.01f) * L2) * 3.14f;
        for (Channel& ch : ch_) {
            ch.reso1.b0 = g;
            ch.reso1.b1 = rG * (g * -2) * std::cos(thG);
            ch.reso1.b2 = (rG * rG) * g;
            ch.reso1.a1 = std::cos(thW) * (rW * -2);
            ch.reso1.a2 = rW * rW;
            ch.reso1.setSquash(20 - O * 10);
            ch.reso2.b0 = g;
            ch.reso2.b1 = 0;
            ch.reso2.b2 = -g;
            ch.reso2.a1 = (r2 * -2) * std::cos(th2);
            ch.reso2.a2 = r2 * r2;
            // 16/range with offset 16 maps ±range onto positions 0 to 32 of an odd-symmetric table
            // of range × sin(kx).
            ch.shaperScale = 16 / (range <= 0.001f ? 0.001f : range);
            ch.shaper[16] = 0;
            for (int k = 1; k <= 16; ++k) {
                ch.shaper[16 + k] = range * std::sin(static_cast<float>(k) * x);
                ch.shaper[16 - k] = -ch.shaper[16 + k];
            }
            ch.reso3.setSquash(F * 10 + 5);
            ch.reso3.cookbook(0, O * ((L1 + 1) * 1000) + 100, F * (L2 + 1) + 0.5f, sampleRate_);
            ch.reso3.squash = P.choke;
            ch.hicut.cookbook(1, O * 7000 + 6000, 0.7, sampleRate_);
            ch.locut.cookbook(2, F * -30 + 60, 0.7, sampleRate_);
        }
    }

    void run(Channel& ch, float* x, uint32_t n) {
        const Params& P = params;
        const float total = P.grunt + P.ruin + P.wrack + P.flux + P.ooze;
        // Dry and wet follow the raw sum: a total of 0 gives dry 1 and wet 0, and a total of 3.52
        // (setting "The Filth") gives dry 0 and wet 0.1.
        float dry = std::fmin(2 * (1 - total), 1.0f);
        if (dry < 0) dry = 0;
        const float wetGain = std::fmin(total, 0.1f);
        // Volume 0 gives gain 0 and volume 1 gives gain 1; the default 0.3162 gives (10^0.3162 −
        // 1) / 9 ≈ 0.119.
        const float gain = (::exp10f(P.volume) - 1) / 9;
        for (uint32_t k = 0; k < n; ++k) {
            float w = ch.reso2.tick(x[k]);
            w = ch.reso1.tick(w);
            w = lookup(ch.shaper, ch.shaperScale, 16.0f, w);
            w = ch.reso3.tick(w);
            w = ch.hicut.tick(w);
            w = ch.locut.tick(w);
            // Not-a-number fails both comparisons and passes the clamp, so it is zeroed on the
            // next line.
            w = w < -100 ? -100 : (w > 100 ? 100 : w);
            if (std::isnan(w)) w = 0;
            const float y = vforce::tanh((w * wetGain + x[k] * dry) * gain);
            x[k] = std::isnan(y) ? 0 : y;
        }
        // Non-finite memories are cleared once per block, not per sample.
        for (Biquad* b : {&ch.reso1, &ch.reso2, &ch.reso3, &ch.hicut, &ch.locut}) b->endBlock();
    }

    int channels_;
    double sampleRate_;
    std::vector<Channel> ch_;
};

}  // namespace naive
