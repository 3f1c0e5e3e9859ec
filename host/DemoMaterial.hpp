// Built-in demo material: a few seconds of stereo audio with sustained tones
// (a slowly swelling chord) and sharp transients (kick-like thumps, clicks and
// noise bursts), generated as it is read.
#pragma once

#include "host/AudioFiles.hpp"

class DemoMaterial : public AudioSource {
  public:
    static constexpr double kSampleRate = 48000.0;
    static constexpr double kSeconds = 6.0;

    double sampleRate() const override { return kSampleRate; }
    uint32_t channelCount() const override { return 2; }
    int64_t frameCount() const override { return static_cast<int64_t>(kSampleRate * kSeconds); }
    int64_t read(float* interleaved, int64_t frames) override;

  private:
    int64_t position_ = 0;
    uint32_t noise_ = 0x12345678u;
};
