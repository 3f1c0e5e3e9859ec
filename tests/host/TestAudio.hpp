// Audio files for host tests: write generated material, read results back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestAudio {
    int sampleRate = 0;
    int channels = 0;
    int format = 0;             // libsndfile format word
    std::vector<float> samples; // interleaved
    int64_t frames() const {
        return channels ? static_cast<int64_t>(samples.size()) / channels : 0;
    }
};

// Tones with a click every 1000 frames, distinct per channel, within ±0.9.
std::vector<float> testSignal(int channels, int64_t frames, double sampleRate);

// Writes `audio` with its libsndfile format word; throws on failure.
void writeTestAudio(const std::string& path, const TestAudio& audio);
// Reads a whole file as floats; throws on failure.
TestAudio readTestAudio(const std::string& path);

// Every entry of a folder (names only), hidden ones included.
std::vector<std::string> folderEntries(const std::string& folder);
