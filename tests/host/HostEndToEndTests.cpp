// The auhost program as a process, with the effect itself: its output must
// equal the engine driven directly with the same settings and block sizes.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/VantrelDSPKernel.hpp"
#include "host/TestAudio.hpp"
#include "platform/audiotoolbox/AudioUnitTypes.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/TempDir.hpp"

namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Result auhost(const TempDir& dir, const std::vector<std::string>& args) {
    std::string command = quote(AUHOST_PATH);
    for (const auto& a : args)
        command += " " + quote(a);
    command += " >" + quote(dir.file("stdout.txt")) + " 2>" + quote(dir.file("stderr.txt"));
    const int raw = std::system(command.c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir.file("stdout.txt")),
             slurp(dir.file("stderr.txt"))};
    std::filesystem::remove(dir.file("stdout.txt"));
    std::filesystem::remove(dir.file("stderr.txt"));
    return r;
}

// The engine alone: allocate, set the eight values, process block by block.
std::vector<float> engineRender(const TestAudio& in, int64_t block, const float (&values)[8]) {
    VantrelDSPKernel kernel;
    kernel.allocate(in.channels, block, in.sampleRate);
    auto& m = kernel.modulation;
    m.grunt = values[0];
    m.ruin = values[1];
    m.wrack = values[2];
    m.flux = values[3];
    m.ooze = values[4];
    m.volume = values[5];
    m.bypass = values[6] > 0.5f;
    m.choke = values[7] > 0.5f;

    const int channels = in.channels;
    std::vector<std::vector<float>> buffers(channels, std::vector<float>(block));
    AudioBufferListOwner list(channels);
    std::vector<float> out(in.samples.size());
    for (int64_t start = 0; start < in.frames(); start += block) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(block, in.frames() - start));
        for (int c = 0; c < channels; ++c) {
            for (uint32_t i = 0; i < n; ++i)
                buffers[c][i] = in.samples[(start + i) * channels + c];
            list.setBuffer(c, 1, buffers[c].data(), n);
        }
        kernel.process(list.get(), n);
        for (int c = 0; c < channels; ++c) {
            for (uint32_t i = 0; i < n; ++i)
                out[(start + i) * channels + c] = buffers[c][i];
        }
    }
    return out;
}

void expectSameSamples(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "sample " << i;
    }
}

} // namespace

TEST(AuhostProcess, RendersLikeTheEngineDrivenDirectly) {
    TempDir dir;
    TestAudio in{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(2, 10000, 44100)};
    writeTestAudio(dir.file("in.wav"), in);

    const Result r =
        auhost(dir, {"render", "-P", "Tin Can Radio", "-p", "ooze=0.5", "-p", "choke=On", "-b",
                     "256", dir.file("in.wav"), dir.file("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no terminal: no progress display
    const TestAudio out = readTestAudio(dir.file("out.wav"));
    EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(out.sampleRate, 44100);
    const float values[8] = {0.72f, 0.02f, 0.59f, 0.41f, 0.5f, 0.35f, 0.0f, 1.0f};
    expectSameSamples(out.samples, engineRender(in, 256, values));
}

TEST(AuhostProcess, SavedStateRestoresTheSameSound) {
    TempDir dir;
    TestAudio in{48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, testSignal(1, 5000, 48000)};
    writeTestAudio(dir.file("in.flac"), in);
    const std::string input = dir.file("in.flac");

    ASSERT_EQ(auhost(dir, {"render", "-P", "5", "-p", "volume=0.25", "-S", dir.file("state.plist"),
                           input, dir.file("a.wav")})
                  .status,
              0);
    const Result r =
        auhost(dir, {"render", "-s", dir.file("state.plist"), input, dir.file("b.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    const TestAudio a = readTestAudio(dir.file("a.wav"));
    expectSameSamples(readTestAudio(dir.file("b.wav")).samples, a.samples);

    const float filth[8] = {0.93f, 0.72f, 0.74f, 0.82f, 0.31f, 0.25f, 0.0f, 1.0f};
    expectSameSamples(a.samples, engineRender(readTestAudio(input), 512, filth));

    auto state = PropertyList::readFromFile(dir.file("state.plist"), nullptr);
    ASSERT_TRUE(state && state->dictionary());
    EXPECT_EQ(*state->dictionary()->find("name")->string(), "The Filth");
}

TEST(AuhostProcess, ListsParametersAndPresets) {
    TempDir dir;
    const Result r = auhost(dir, {"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* expected :
         {"grunt     Grunt     0.00", "volume    Volume    0.32", "bypass    Bypass    Off",
          "0  Default", "1  Gentle Drive", "2  Bad Attitude", "3  Tin Can Radio",
          "4  Rough Justice", "5  The Filth", "Current preset: Default"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    const Result on = auhost(dir, {"list", "-p", "bypass=on"});
    EXPECT_NE(on.out.find("bypass    Bypass    On"), std::string::npos) << on.out;
}

TEST(AuhostProcess, DemoSaysWhereItsOutputWent) {
    TempDir dir;
    const Result r = auhost(dir, {"demo", dir.file("demo.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(dir.file("demo.wav")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"Bad Attitude\""), std::string::npos) << r.out;
    EXPECT_EQ(readTestAudio(dir.file("demo.wav")).frames(), 6 * 48000);
}

TEST(AuhostProcess, BadInputExitsWithOneLineAndNoOutput) {
    TempDir dir;
    TestAudio in{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(2, 1000, 44100)};
    writeTestAudio(dir.file("in.wav"), in);
    std::ofstream(dir.file("bad.plist")) << "<?xml version=\"1.0\"?><plist><dict><key>x";
    // A state of another component: a real saved state with another subtype.
    ASSERT_EQ(auhost(dir, {"render", "-S", dir.file("other.plist"), dir.file("in.wav"),
                           dir.file("tmp.wav")})
                  .status,
              0);
    std::filesystem::remove(dir.file("tmp.wav"));
    auto other = PropertyList::readFromFile(dir.file("other.plist"), nullptr);
    other->dictionary()->set("subtype", fourCharCode("zzzz"));
    ASSERT_TRUE(other->writeToFile(dir.file("other.plist"), nullptr));
    const auto before = folderEntries(dir.path());

    const std::string in_ = dir.file("in.wav"), out = dir.file("out.wav");
    const std::vector<std::vector<std::string>> cases = {
        {"render", dir.file("missing.wav"), out},
        {"render", dir.file("bad.plist"), out},
        {"render", "-P", "Loudest", in_, out},
        {"render", "-p", "warmth=1", in_, out},
        {"render", "-s", dir.file("bad.plist"), in_, out},
        {"render", "-s", dir.file("other.plist"), in_, out},
    };
    for (const auto& args : cases) {
        const Result r = auhost(dir, args);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("auhost: ", 0), 0u);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}
