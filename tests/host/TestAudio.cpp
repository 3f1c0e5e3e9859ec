/*
 * Builds interleaved float test audio, writes and reads it with libsndfile, splits RIFF/WAVE bytes
 * into chunks, collects what sox prints while decoding, and lists folder entries. Every buffer is
 * interleaved, so the sample for frame i and channel c sits at index i * channels + c, and
 * frames() divides the sample count by the channel count. writeTestAudio lets libsndfile write and
 * close the whole file first. Only after that does it patch the speaker mask in place.
 */
#include "host/TestAudio.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

std::vector<float> testSignal(int channels, int64_t frames, double sampleRate) {
    // The product is taken in int64_t because frames is int64_t, so a large frame count does not
    // overflow int before the cast.
    std::vector<float> s(static_cast<std::size_t>(channels * frames));
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i) / sampleRate;
            // Channel c gets a tone at 110 * (c + 1) Hz, so 110 Hz on channel 0 and 220 Hz on
            // channel 1. A shared 1733 Hz tone is shifted by c radians per channel. The peak stays
            // at or below 0.5 + 0.2 = 0.7.
            double v = 0.5 * std::sin(2 * M_PI * (110.0 * (c + 1)) * t) +
                       0.2 * std::sin(2 * M_PI * 1733.0 * t + c);
            // Frames 0, 1000, 2000 and so on are replaced by a click of +0.9 on even channels and
            // -0.9 on odd ones.
            if (i % 1000 == 0)
                v = (c % 2 == 0) ? 0.9 : -0.9;
            // For example, frame 2 of channel 1 in a stereo signal lands at 2 * 2 + 1 = 5.
            s[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(v);
        }
    }
    return s;
}

void writeTestAudio(const std::string& path, const TestAudio& audio, uint32_t channelMask) {
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    info.format = audio.format;
    // libsndfile checks the rate, channel count and format word in info, and returns null when it
    // cannot write that combination.
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr)
        throw std::runtime_error("cannot write test audio " + path + ": " + sf_strerror(nullptr));
    sf_writef_float(f, audio.samples.data(), audio.frames());
    // The file is closed before it is patched, so the header libsndfile writes is complete on
    // disk.
    sf_close(f);
    if (channelMask != 0) {
        // libsndfile writes the usual speakers for the count; the mask sits
        // 20 bytes into an extensible fmt chunk.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Only the first 512 bytes are searched for the "fmt " identifier.
        std::string head(512, '\0');
        file.read(head.data(), static_cast<std::streamsize>(head.size()));
        const std::size_t fmt = head.find("fmt ");
        if ((audio.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX || fmt == std::string::npos)
            throw std::runtime_error("no speaker mask in test audio " + path);
        // A file shorter than 512 bytes sets eof and fail on the read, and clear() lets the
        // following seekp and write proceed.
        file.clear();
        // The 8 skips the chunk identifier and size, and the 20 reaches the mask inside the
        // extensible fmt contents. For example, "fmt " at offset 12 puts the mask at 40.
        file.seekp(static_cast<std::streamoff>(fmt + 8 + 20));
        file.write(reinterpret_cast<const char*>(&channelMask), 4);
    }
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
    // Sized as frames times channels, so the whole file fits in one read.
    a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

std::vector<std::pair<std::string, std::string>> riffChunks(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> chunks;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return {};
    // Chunks start after the 12-byte header: "RIFF", a 4-byte size and "WAVE".
    std::size_t at = 12;
    // Fewer than 8 bytes left cannot hold a chunk header, so any such trailing bytes are skipped.
    while (at + 8 <= bytes.size()) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        // A single truncated chunk makes the whole result empty rather than partial.
        if (at + 8 + size > bytes.size())
            return {};
        chunks.emplace_back(bytes.substr(at, 4), bytes.substr(at + 8, size));
        // Odd sizes are padded to even. A 3-byte chunk at 12 is followed by the next chunk at 12 +
        // 8 + 3 + 1 = 24.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

std::string soxComplaints(const std::string& path, const std::string& input) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        return "sox is not installed (scripts/setup.sh installs it)";
    const std::string folder = std::filesystem::temp_directory_path().string();
    // Putting the process id in the names keeps test processes that run in parallel from sharing
    // the temporary files.
    const std::string in = folder + "/sox-input-" + std::to_string(::getpid());
    const std::string err = folder + "/sox-complaints-" + std::to_string(::getpid());
    std::ofstream(in, std::ios::binary) << input;
    // With "-", sox reads the input file as WAV on standard input. In either case -n discards the
    // decoded audio, so only its error output matters.
    const std::string command = path == "-" ? "sox -t wav - -n <'" + in + "' 2>'" + err + "'"
                                            : "sox '" + path + "' -n 2>'" + err + "'";
    const int status = std::system(command.c_str());
    std::string text = fileBytes(err);
    std::filesystem::remove(in);
    std::filesystem::remove(err);
    // A failing exit with nothing on stderr still yields a non-empty result, so the caller sees a
    // complaint.
    if (status != 0 && text.empty())
        text = "sox failed";
    return text;
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    // Directory iteration order is unspecified, so the names are sorted to make results
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}
