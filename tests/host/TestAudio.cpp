#include "host/TestAudio.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

std::vector<float> testSignal(int channels, int64_t frames, double sampleRate) {
    std::vector<float> s(static_cast<std::size_t>(channels * frames));
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / sampleRate;
            double v = 0.5 * std::sin(2 * M_PI * (110.0 * (c + 1)) * t) +
                       0.2 * std::sin(2 * M_PI * 1733.0 * t + c);
            if (i % 1000 == 0)
                v = (c % 2 == 0) ? 0.9 : -0.9;
            s[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(v);
        }
    }
    return s;
}

void writeTestAudio(const std::string& path, const TestAudio& audio) {
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    info.format = audio.format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        throw std::runtime_error("cannot write test audio " + path + ": " + sf_strerror(nullptr));
    sf_writef_float(f, audio.samples.data(), audio.frames());
    sf_close(f);
}

TestAudio readTestAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        throw std::runtime_error("cannot read test audio " + path + ": " + sf_strerror(nullptr));
    TestAudio a;
    a.sampleRate = info.samplerate;
    a.channels = info.channels;
    a.format = info.format;
    a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
