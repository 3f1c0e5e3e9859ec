/*
 * Holds a sample rate and a channel count for the standard float, non-interleaved format, and
 * validates them in the factory.
 */
#include "platform/avfaudio/AVAudioFormat.hpp"

#include <cmath>

AVAudioFormat::AVAudioFormat(double sampleRate, AVAudioChannelCount channels)
    : sampleRate_(sampleRate), channelCount_(channels) {}

std::shared_ptr<AVAudioFormat>
AVAudioFormat::createStandardFormatWithSampleRate(double sampleRate, AVAudioChannelCount channels) {
    // `!(sampleRate > 0.0)` also rejects NaN, which fails every comparison.
    if (channels == 0 || !std::isfinite(sampleRate) || !(sampleRate > 0.0))
        return nullptr;
    return std::make_shared<AVAudioFormat>(sampleRate, channels);
}

bool AVAudioFormat::isEqual(const AVAudioFormat& other) const {
    // This is an exact comparison, so 44100 and 44100.0001 are different formats.
    return sampleRate_ == other.sampleRate_ && channelCount_ == other.channelCount_;
}
