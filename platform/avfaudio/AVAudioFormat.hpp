// Audio formats. Only the standard format exists here: 32-bit float samples,
// one buffer per channel (non-interleaved), at a sample rate and channel count.
#pragma once

#include <cstdint>
#include <memory>

using AVAudioChannelCount = uint32_t;

enum class AVAudioCommonFormat : uint32_t {
    PCMFormatFloat32 = 1,
};

class AVAudioFormat {
  public:
    // The standard format; none when `channels` is 0 or the sample rate is
    // not positive and finite.
    static std::shared_ptr<AVAudioFormat>
    createStandardFormatWithSampleRate(double sampleRate, AVAudioChannelCount channels);

    double sampleRate() const { return sampleRate_; }
    AVAudioChannelCount channelCount() const { return channelCount_; }
    AVAudioCommonFormat commonFormat() const { return AVAudioCommonFormat::PCMFormatFloat32; }
    bool isInterleaved() const { return false; }
    bool isStandard() const { return true; }

    // Same sample rate, channel count and layout.
    bool isEqual(const AVAudioFormat& other) const;

    AVAudioFormat(double sampleRate, AVAudioChannelCount channels); // use the factory

  private:
    double sampleRate_;
    AVAudioChannelCount channelCount_;
};
