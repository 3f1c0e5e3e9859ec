// Audio files for host tests: write generated material, read results back.
#pragma once

#include "support/TempDir.hpp" // fileBytes

#include <cstdint>
#include <string>
#include <utility>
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

// Writes `audio` with its libsndfile format word and, when given (for
// SF_FORMAT_WAVEX), the speaker mask of its fmt chunk; throws on failure.
void writeTestAudio(const std::string& path, const TestAudio& audio, uint32_t channelMask = 0);
// Reads a whole file as floats; throws on failure.
TestAudio readTestAudio(const std::string& path);

// The chunks of a RIFF file after "WAVE", as (identifier, contents); empty
// when the file is no RIFF/WAVE file or a chunk runs past its end.
std::vector<std::pair<std::string, std::string>> riffChunks(const std::string& bytes);

// What sox says on its error output when it reads a file (given by path, or
// "-" with `input` as its standard input); empty when it reads it without a
// word.
std::string soxComplaints(const std::string& path, const std::string& input = {});

// Every entry of a folder (names only), hidden ones included.
std::vector<std::string> folderEntries(const std::string& folder);
