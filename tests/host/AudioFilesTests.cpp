// The host's audio file reading and writing below the commands: WAV headers
// at the 4 GB boundary, what a WAV header cannot state, streams longer than
// their header says, and descriptors on a refused input.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "host/AudioFiles.hpp"
#include "host/TestAudio.hpp"
#include "support/TempDir.hpp"

// Every close() of the process passes here, so that a test can count the
// descriptors closed that were not open.
namespace {
std::atomic<int> closesOfClosedDescriptors{0};
}

extern "C" int close(int fd) {
    const long result = syscall(SYS_close, fd);
    if (result != 0 && errno == EBADF)
        ++closesOfClosedDescriptors;
    return static_cast<int>(result);
}

namespace {

uint32_t u32(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}
uint64_t u64(const std::string& s, std::size_t at) {
    return u32(s, at) | static_cast<uint64_t>(u32(s, at + 4)) << 32;
}

// Feeds a FIFO from a thread of its own: `head`, then `body` over and over
// until `bodyBytes` are sent, then `tail`. A reader that stops early leaves
// the feeder writing to a pipe with no reader, so SIGPIPE is ignored while
// it lives. However the test ends (a failed ASSERT too), the destructor
// stops the thread, joins it and puts SIGPIPE's disposition back.
class FifoFeeder {
  public:
    FifoFeeder(std::string fifo, std::string head, std::string body = {}, uint64_t bodyBytes = 0,
               std::string tail = {})
        : fifo_(std::move(fifo)) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous_);
        thread_ = std::thread([this, head = std::move(head), body = std::move(body), bodyBytes,
                               tail = std::move(tail)] {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                bool ok = send(fd, head.data(), head.size());
                for (uint64_t sent = 0; ok && sent < bodyBytes; sent += body.size())
                    ok = send(fd, body.data(), std::min<uint64_t>(body.size(), bodyBytes - sent));
                if (ok)
                    send(fd, tail.data(), tail.size());
                ::close(fd);
            }
            done_ = true;
        });
    }
    ~FifoFeeder() {
        stop_ = true;
        // A reader of our own lets a feeder that waits for one go on, and
        // what it still sends is drained.
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        char buffer[65536];
        while (!done_.load() && fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10);
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        }
        thread_.join();
        if (fd >= 0)
            ::close(fd);
        sigaction(SIGPIPE, &previous_, nullptr);
    }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

  private:
    // Sends in pieces, so that a stop is seen soon.
    bool send(int fd, const char* p, std::size_t size) {
        while (size > 0 && !stop_.load()) {
            const ssize_t n = ::write(fd, p, std::min<std::size_t>(size, 65536));
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return size == 0;
    }

    std::string fifo_;
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false}, done_{false};
    std::thread thread_;
};

} // namespace

// The header names RF64 (with its ds64 chunk) exactly when the RIFF length
// no longer fits 32 bits; the placeholder written first is as long as the
// final header, so the samples written after it stay where the header says.
TEST(WavHeader, RiffUpTo4GigabytesAndRf64Past) {
    struct Case {
        uint32_t channels;
        bool room;
        uint64_t frames;
        bool large;
    };
    // One channel with room: 94 header bytes, 86 counted in the RIFF length.
    const uint64_t lastRiffFrames = (0xFFFFFFFFull - 86) / 4;
    // Three channels (42-byte fmt chunk) with room: 110 counted.
    const uint64_t lastRiffFrames3 = (0xFFFFFFFFull - 110) / 12;
    const Case cases[] = {
        {1, true, 0, false},
        {1, true, lastRiffFrames, false},
        {1, true, lastRiffFrames + 1, true},
        {3, true, lastRiffFrames3, false},
        {3, true, lastRiffFrames3 + 1, true},
        {2, false, 1000, false},
        {1, true, 3ull << 32, true}, // frames past 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) +
                     " frames");
        const std::string h =
            wavHeader(c.channels, 48000, c.channels > 2 ? 0x7 : 0, c.room, c.frames);
        const std::string placeholder =
            wavHeader(c.channels, 48000, c.channels > 2 ? 0x7 : 0, c.room, std::nullopt);
        ASSERT_EQ(h.size(), placeholder.size());
        const uint64_t dataBytes = c.frames * c.channels * 4;
        EXPECT_EQ(h.substr(0, 4), c.large ? "RF64" : "RIFF");
        EXPECT_EQ(h.substr(8, 4), "WAVE");
        EXPECT_EQ(h.substr(h.size() - 8, 4), "data");
        const uint32_t dataField = u32(h, h.size() - 4);
        const uint32_t factField = u32(h, h.size() - 12);
        if (c.large) {
            EXPECT_EQ(u32(h, 4), 0xFFFFFFFFu);
            EXPECT_EQ(h.substr(12, 4), "ds64");
            EXPECT_EQ(u32(h, 16), 28u);
            EXPECT_EQ(u64(h, 20), h.size() - 8 + dataBytes);
            EXPECT_EQ(u64(h, 28), dataBytes);
            EXPECT_EQ(u64(h, 36), c.frames);
            EXPECT_EQ(dataField, 0xFFFFFFFFu);
            EXPECT_EQ(factField, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(u32(h, 4), h.size() - 8 + dataBytes);
            EXPECT_EQ(h.substr(12, 4), c.room ? "JUNK" : "fmt ");
            EXPECT_EQ(dataField, dataBytes);
            EXPECT_EQ(factField, c.frames);
        }
        // The placeholder states no samples and the same layout.
        EXPECT_EQ(placeholder.substr(0, 4), "RIFF");
        EXPECT_EQ(u32(placeholder, placeholder.size() - 4), 0u);
        EXPECT_EQ(placeholder.substr(12, 4), c.room ? "JUNK" : "fmt ");
    }
    // Past 4 GB without room for ds64, nothing can be stated.
    EXPECT_EQ(wavHeader(1, 48000, 0, false, lastRiffFrames + 10), "");
}

// The bytes of a second are a 32-bit field: channel counts whose byte rate
// passes it are refused before anything is written.
TEST(WavHeader, RefusesWhatItsByteRateCannotState) {
    TempDir dir;
    const std::vector<int> noMap;
    std::string error;
    // 4 * 96000 * 11184 fits 32 bits, 11185 channels do not.
    auto fits = AudioFileWriter::create(dir.file("fits.wav"), 96000, 11184, 10, noMap, &error);
    ASSERT_TRUE(fits) << error;
    fits.reset();

    auto refused = AudioFileWriter::create(dir.file("out.wav"), 96000, 16383, 10, noMap, &error);
    EXPECT_FALSE(refused);
    EXPECT_NE(error.find("16383 channels at 96000 Hz"), std::string::npos) << error;
    EXPECT_NE(error.find("at most 11184"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    refused = AudioFileWriter::create(dir.file("out.wav"), 96000, 11185, 10, noMap, &error);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

// A refused input's or output's descriptor is closed once: a second close would close
// whatever another thread opened in the meantime.
TEST(AudioFileReader, ClosesARefusedInputOnce) {
    TempDir dir;
    std::ofstream(dir.file("garbage.wav")) << "not audio at all";
    std::string error;
    const int before = closesOfClosedDescriptors.load();
    EXPECT_FALSE(AudioFileReader::open(dir.file("garbage.wav"), &error));
    EXPECT_NE(error.find("garbage.wav"), std::string::npos) << error;
    EXPECT_EQ(closesOfClosedDescriptors.load(), before);

    // A readable one keeps its descriptor until it is destroyed.
    writeTestAudio(dir.file("in.wav"),
                   {44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, testSignal(1, 100, 44100)});
    auto reader = AudioFileReader::open(dir.file("in.wav"), &error);
    ASSERT_TRUE(reader) << error;
    std::vector<float> samples(200);
    EXPECT_EQ(reader->read(samples.data(), 200), 100);
    reader.reset();
    // So is an AIFF output that libsndfile refuses (it takes 1024 channels).
    EXPECT_FALSE(AudioFileWriter::create(dir.file("out.aiff"), 44100, 1025, 10, {}, &error));
    EXPECT_NE(error.find("out.aiff"), std::string::npos) << error;
    EXPECT_EQ(closesOfClosedDescriptors.load(), before);
}

// A program that streams WAV to a pipe writes a placeholder for the data
// length (here 0x7ffff000 bytes, as a common converter does); what the pipe
// carries past it is read on, sample for sample. The placeholder is more
// than 2 GB, so only a stream that long shows it: 64-bit samples keep the
// count of samples to convert at a quarter of a billion.
TEST(AudioFileReader, ReadsAStreamPastItsPlaceholderLength) {
    TempDir dir;
    const std::string fifo = dir.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const uint32_t placeholder = 0x7ffff000;
    const uint64_t frames = placeholder / 8 + 100001; // mono, 8 bytes a frame
    // Frame k holds ((k * 7) % 8192) / 8192 - 0.5, exact in floats; the
    // pattern repeats every 8192 frames.
    constexpr std::size_t kChunk = 131072;
    std::vector<double> pattern(kChunk);
    std::vector<float> expected(kChunk + 8192);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        expected[k] = static_cast<float>(static_cast<double>((k * 7) % 8192) / 8192.0 - 0.5);
        if (k < kChunk)
            pattern[k] = expected[k];
    }
    std::string header = "RIFF";
    auto put = [&header](uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            header += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(placeholder + 36, 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(3, 2); // IEEE float
    put(1, 2);
    put(48000, 4);
    put(48000 * 8, 4);
    put(8, 2);
    put(64, 2);
    header += "data";
    put(placeholder, 4);

    const FifoFeeder feeder(fifo, header,
                            std::string(reinterpret_cast<const char*>(pattern.data()),
                                        pattern.size() * sizeof(double)),
                            frames * 8);
    std::string error;
    auto reader = AudioFileReader::open(fifo, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->frameCount(), -1); // the length is known to say nothing
    std::vector<float> got(kChunk);
    uint64_t read = 0;
    bool same = true;
    for (;;) {
        const int64_t n = reader->read(got.data(), kChunk);
        ASSERT_GE(n, 0) << reader->error();
        if (n == 0)
            break;
        same = same && std::memcmp(got.data(), expected.data() + read % 8192,
                                   static_cast<std::size_t>(n) * sizeof(float)) == 0;
        read += static_cast<uint64_t>(n);
    }
    EXPECT_EQ(reader->bytesLeftUnread(), 0u);
    EXPECT_EQ(read, frames);
    EXPECT_TRUE(same);
}

namespace {

// Little- and big-endian fields of crafted headers.
std::string le(uint64_t v, int size) {
    std::string s;
    for (int i = 0; i < size; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}
std::string be(uint64_t v, int size) {
    std::string s = le(v, size);
    std::reverse(s.begin(), s.end());
    return s;
}

// Headers of 16-bit mono streams at 8000 Hz that state `dataBytes`.
const std::string kPcmFormat = le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) +
                               le(16, 2);
std::string riffHeader(uint32_t dataBytes) {
    return "RIFF" + le(dataBytes + 36ull, 4) + "WAVEfmt " + le(16, 4) + kPcmFormat + "data" +
           le(dataBytes, 4);
}
std::string rf64Header(uint64_t dataBytes) {
    return "RF64" + le(0xffffffff, 4) + "WAVEds64" + le(28, 4) + le(dataBytes + 72, 8) +
           le(dataBytes, 8) + le(dataBytes / 2, 8) + le(0, 4) + "fmt " + le(16, 4) + kPcmFormat +
           "data" + le(0xffffffff, 4);
}
std::string aiffHeader(uint32_t frames) {
    // 8000 as an 80-bit float: exponent 16383 + 12, mantissa 8000 << 51.
    const std::string comm = "COMM" + be(18, 4) + be(1, 2) + be(frames, 4) + be(16, 2) +
                             be(16383 + 12, 2) + be(8000ull << 51, 8);
    const uint64_t bytes = uint64_t{frames} * 2;
    return "FORM" + be(4 + comm.size() + 16 + bytes, 4) + "AIFF" + comm + "SSND" +
           be(8 + bytes, 4) + be(0, 8);
}

} // namespace

// A stream's stated length is taken at its word unless it is one of the
// placeholders that writers put there when they cannot know the length (see
// placeholderLength in AudioFiles.cpp): a placeholder is read to the end of
// the stream, any other length ends the audio where it says, so that what
// follows the data is not taken for samples. Each stream carries 1000
// frames; a stated length past them is a stream cut short.
TEST(AudioFileReader, StreamLengthsAreTakenAtTheirWordUnlessPlaceholders) {
    std::string samples;
    for (int k = 0; k < 1000; ++k)
        samples += le(static_cast<uint16_t>(k * 31), 2);
    std::string bigEndianSamples;
    for (int k = 0; k < 1000; ++k)
        bigEndianSamples += be(static_cast<uint16_t>(k * 31), 2);
    const std::string listChunk = "LIST" + le(4, 4) + "INFO";
    struct Case {
        const char* name;
        std::string head;
        bool bigEndian;
        std::string tail;
        int64_t frameCount; // -1: a placeholder
        int64_t framesRead; // -1: not checked
    };
    const Case cases[] = {
        // Placeholders: read to the end, also what follows.
        {"WAV, sox's placeholder", riffHeader(0x7ffff000), false, "", -1, 1000},
        {"WAV, the largest 32-bit length", riffHeader(0xffffffff), false, listChunk, -1, 1006},
        {"AIFF, sox's placeholder", aiffHeader(0x7f000000 / 2), true, "", -1, 1000},
        {"AIFF, no frames", aiffHeader(0), true, "", -1, 1000},
        // Lengths taken at their word, however large.
        {"WAV of 2000 frames", riffHeader(4000), false, "", 2000, 1000},
        {"WAV of 1000 frames and a LIST chunk", riffHeader(2000), false, listChunk, 1000, 1000},
        {"WAV of 0x7f000000 bytes", riffHeader(0x7f000000), false, "", 0x7f000000 / 2, 1000},
        {"WAV just under 4 GB", riffHeader(0xfffffff0), false, "", 0x7ffffff8, 1000},
        {"AIFF of 0x40000000 frames", aiffHeader(0x40000000), true, "", 0x40000000, 1000},
        // RF64 states true sizes, sox's number too. (libsndfile reads a few
        // frames less of a piped RF64 stream, which is not at issue here.)
        {"RF64, ds64 of 0x7ffff000 bytes", rf64Header(0x7ffff000), false, "", 0x7ffff000 / 2, -1},
        {"RF64, ds64 of 5 GB", rf64Header(5000000000), false, "", 2500000000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string fifo = dir.file("in.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const FifoFeeder feeder(fifo, c.head + (c.bigEndian ? bigEndianSamples : samples) + c.tail);
        std::string error;
        auto reader = AudioFileReader::open(fifo, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(reader->frameCount(), c.frameCount);
        EXPECT_EQ(reader->declaredFrameCount(), c.frameCount);
        std::vector<float> got(4096);
        int64_t read = 0;
        for (int64_t n; (n = reader->read(got.data() + read, 4096 - read)) != 0; read += n)
            ASSERT_GT(n, 0) << reader->error();
        if (c.framesRead < 0)
            continue;
        EXPECT_EQ(read, c.framesRead);
        for (int k = 0; k < std::min<int>(read, 1000); ++k)
            ASSERT_EQ(got[k], static_cast<int16_t>(k * 31) / 32768.0f) << "frame " << k;
    }
}
