// The auhost program as a process, with the effect itself: its output must
// equal the engine driven directly with the same settings and block sizes.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/VantrelDSPKernel.hpp"
#include "host/TestAudio.hpp"
#include "platform/audiotoolbox/AudioUnitTypes.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/KernelParams.hpp"
#include "support/OtherUser.hpp"
#include "support/ShellWords.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace {

using Result = testsupport::CommandResult;

using testsupport::quote;

// `program` (an auhost) with `args`.
Result run(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
    std::string command = quote(program);
    for (const auto& a : args)
        command += " " + quote(a);
    command += " >" + quote(dir.file("stdout.txt")) + " 2>" + quote(dir.file("stderr.txt"));
    const int raw = std::system(command.c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, fileBytes(dir.file("stdout.txt")),
             fileBytes(dir.file("stderr.txt"))};
    std::filesystem::remove(dir.file("stdout.txt"));
    std::filesystem::remove(dir.file("stderr.txt"));
    return r;
}

Result auhost(const TempDir& dir, const std::vector<std::string>& args) {
    return run(dir, AUHOST_PATH, args);
}

// The engine alone: allocate, set the eight values, process block by block.
std::vector<float> engineRender(const TestAudio& in, int64_t block, const float (&values)[8]) {
    VantrelDSPKernel kernel;
    kernel.allocate(in.channels, block, in.sampleRate);
    setKernelParams(kernel, values);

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

namespace {

// auhost started in the background, its output going to `logs`, with the
// `ignored` signals ignored as it starts (as nohup and a shell leave them).
pid_t startAuhost(const TempDir& logs, const std::vector<std::string>& args,
                  std::initializer_list<int> ignored = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGPIPE})
            std::signal(signal, SIG_DFL); // not as this test left them
        for (int signal : ignored)
            std::signal(signal, SIG_IGN);
        const int out = ::open(logs.file("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(logs.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(AUHOST_PATH)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(AUHOST_PATH, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Whether the process is blocked in a call (asleep in the kernel's words),
// as when it waits for input or for room to write.
bool asleep(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name = line.rfind(')');
    return name != std::string::npos && line.compare(name, 3, ") S") == 0;
}

// The raw wait status, or none when the process has not ended within the time.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

} // namespace

namespace {

// A render whose input stalls: `fifo` opened by auhost and fed the first
// `bytes` of the file, which auhost renders before it waits for more. Returns
// the writing end, or -1 when auhost never opened its input.
int feedPart(const std::string& fifo, pid_t pid, const std::string& bytes, std::size_t part) {
    int feed = -1;
    testsupport::waitFor([&] {
        feed = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        return feed >= 0;
    });
    if (feed < 0)
        return -1;
    ::fcntl(feed, F_SETFL, 0);
    std::size_t written = 0;
    while (written < part) {
        const ssize_t n = ::write(feed, bytes.data() + written, part - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    EXPECT_TRUE(testsupport::waitFor([&] { return asleep(pid); }))
        << "auhost never waited for more";
    return feed;
}

// How a process ended, as a text the tests compare.
std::string howItEnded(const std::optional<int>& status) {
    if (!status)
        return "still running";
    if (WIFSIGNALED(*status))
        return std::string("killed by ") + sigabbrev_np(WTERMSIG(*status));
    return "exited with " + std::to_string(WEXITSTATUS(*status));
}

// Waits for the end of `pid`; one still running long after is killed.
std::optional<int> waitForEnd(pid_t pid) {
    auto status = waitFor(pid, testsupport::kPatience);
    if (!status) {
        ::kill(pid, SIGKILL);
        waitFor(pid, testsupport::kPatience);
    }
    return status;
}

} // namespace

// A render whose input stalls (a FIFO fed part of a file) is stopped by each
// signal: the interrupts end it at once with status 130; SIGPIPE, which says
// that a reader has gone, ends it by SIGPIPE without a word, as it ends cat;
// and none, not even SIGKILL, leaves anything in the output's folder.
TEST(AuhostProcess, SignalsEndAStalledRenderLeavingNothing) {
    std::signal(SIGPIPE, SIG_IGN); // our writes to a FIFO whose reader is gone fail instead
    TempDir logs;
    TestAudio in{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(2, 200000, 44100)};
    writeTestAudio(logs.file("in.wav"), in);
    const std::string bytes = fileBytes(logs.file("in.wav"));

    struct Case {
        int signal;
        const char* ended;
        const char* err;
    };
    for (const Case& c :
         {Case{SIGINT, "exited with 130", "auhost: interrupted\n"},
          Case{SIGTERM, "exited with 130", "auhost: interrupted\n"},
          Case{SIGHUP, "exited with 130", "auhost: interrupted\n"},
          Case{SIGPIPE, "killed by PIPE", ""}, Case{SIGKILL, "killed by KILL", ""}}) {
        SCOPED_TRACE(strsignal(c.signal));
        TempDir dir;
        const std::string fifo = dir.file("in.wav");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const auto before = folderEntries(dir.path());
        const pid_t pid =
            startAuhost(logs, {"render", "-S", dir.file("s.plist"), fifo, dir.file("out.wav")});
        const int feed = feedPart(fifo, pid, bytes, 300000);
        ASSERT_GE(feed, 0) << "auhost never opened its input";

        ::kill(pid, c.signal);
        const auto status = waitForEnd(pid);
        ::close(feed);
        EXPECT_EQ(howItEnded(status), c.ended);
        EXPECT_EQ(fileBytes(logs.file("stderr.txt")), c.err);
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

// A signal ignored when auhost starts stays ignored (nohup ignores SIGHUP, a
// shell SIGINT for a script's background job): sent in the middle of a
// render, it changes nothing, and the render ends as it would have.
TEST(AuhostProcess, ASignalIgnoredAtStartStaysIgnored) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir logs;
    TestAudio in{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(2, 200000, 44100)};
    writeTestAudio(logs.file("in.wav"), in);
    const std::string bytes = fileBytes(logs.file("in.wav"));

    for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string fifo = dir.file("in.wav");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t pid = startAuhost(logs, {"render", fifo, dir.file("out.wav")}, {signal});
        const int feed = feedPart(fifo, pid, bytes, 300000);
        ASSERT_GE(feed, 0) << "auhost never opened its input";

        ::kill(pid, signal);
        // The rest of the file.
        std::size_t written = 300000;
        while (written < bytes.size()) {
            const ssize_t n = ::write(feed, bytes.data() + written, bytes.size() - written);
            if (n <= 0)
                break;
            written += static_cast<std::size_t>(n);
        }
        ::close(feed);
        EXPECT_EQ(written, bytes.size());
        const auto status = waitForEnd(pid);
        EXPECT_EQ(howItEnded(status), "exited with 0");
        EXPECT_EQ(fileBytes(logs.file("stderr.txt")), "");
        EXPECT_EQ(readTestAudio(dir.file("out.wav")).frames(), in.frames());
    }
}

// What each command writes on its standard output, text or a file, is
// checked to the end. A full device fails the command in one line (status
// 1). A reader that has gone ends it by SIGPIPE, without a word, as it ends
// cat; where SIGPIPE was ignored as it started, the command says that the
// pipe is broken (status 1). An output that was to go with it (-S) is not
// left behind.
TEST(AuhostProcess, StandardOutputThatCannotBeWrittenFailsTheCommand) {
    TempDir dir;
    writeTestAudio(dir.file("in.wav"), TestAudio{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                 testSignal(2, 2000, 44100)});
    enum class Out { Full, ReaderGone, ReaderGoneIgnored };
    struct Way {
        Out out;
        const char* ended;
        const char* err;
    };
    const Way ways[] = {
        {Out::Full, "exited with 1",
         "auhost: cannot write standard output: No space left on device\n"},
        {Out::ReaderGone, "killed by PIPE", ""},
        {Out::ReaderGoneIgnored, "exited with 1",
         "auhost: cannot write standard output: Broken pipe\n"},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"list"},
        {"--version"},
        {"help"},
        {"render", "--help"},
        {"render", "-q", "-S", dir.file("s.plist"), dir.file("in.wav"), "-"},
        {"snapshot", "-"},
    };
    const auto before = folderEntries(dir.path());
    for (const Way& way : ways) {
        for (const auto& args : commands) {
            SCOPED_TRACE(args[0] + " " + args.back() + ", way " +
                         std::to_string(static_cast<int>(way.out)));
            int pipeEnds[2] = {-1, -1};
            if (way.out != Out::Full) {
                ASSERT_EQ(::pipe(pipeEnds), 0);
                ::close(pipeEnds[0]); // no reader
            }
            const pid_t pid = fork();
            if (pid == 0) {
                std::signal(SIGPIPE, way.out == Out::ReaderGoneIgnored ? SIG_IGN : SIG_DFL);
                const int out = way.out == Out::Full ? ::open("/dev/full", O_WRONLY) : pipeEnds[1];
                const int err =
                    ::open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(out, STDOUT_FILENO);
                ::dup2(err, STDERR_FILENO);
                std::vector<char*> argv{const_cast<char*>(AUHOST_PATH)};
                for (const auto& a : args)
                    argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                ::execv(AUHOST_PATH, argv.data());
                ::_exit(127);
            }
            if (pipeEnds[1] >= 0)
                ::close(pipeEnds[1]);
            const auto status = waitForEnd(pid);
            EXPECT_EQ(howItEnded(status), way.ended);
            EXPECT_EQ(fileBytes(dir.file("stderr.txt")), way.err);
            std::filesystem::remove(dir.file("stderr.txt"));
            EXPECT_EQ(folderEntries(dir.path()), before);
        }
    }
}

namespace {

// Runs a shell command line (auhost named "$AUHOST") in `dir`; its status
// (that of the whole line), what it wrote on its standard error.
Result shell(const TempDir& dir, const std::string& line) {
    const std::string command = "cd " + quote(dir.path()) + " && AUHOST=" + quote(AUHOST_PATH) +
                                " bash -o pipefail -c " + quote(line) + " 2>" +
                                quote(dir.file("stderr.txt"));
    const int raw = std::system(command.c_str());
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, "", fileBytes(dir.file("stderr.txt"))};
    std::filesystem::remove(dir.file("stderr.txt"));
    return r;
}

} // namespace

// Standard output, pipes reached by name (also through the system's links to
// open descriptors) and process substitution are written to as a FIFO is;
// "-" is the standard output for OUTPUT, the state and snapshot, never a file
// named "-". The file that arrives equals the one written to a file.
TEST(AuhostProcess, WritesToStandardOutputAndPipes) {
    TempDir dir;
    TestAudio in{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(2, 20000, 44100)};
    writeTestAudio(dir.file("in.wav"), in);
    ASSERT_EQ(auhost(dir, {"render", "-q", "-S", dir.file("s.plist"), dir.file("in.wav"),
                           dir.file("expected.wav")})
                  .status,
              0);
    const std::string expected = fileBytes(dir.file("expected.wav"));
    const auto before = folderEntries(dir.path());

    for (const std::string output : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(output);
        const Result r = shell(dir, "\"$AUHOST\" render -q in.wav " + output + " | cat >got.wav");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fileBytes(dir.file("got.wav")) == expected);
        std::filesystem::remove(dir.file("got.wav"));
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
    // Process substitution; the state and a picture on the standard output.
    Result r = shell(dir, "\"$AUHOST\" render -q in.wav >(cat >got.wav); wait $!");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fileBytes(dir.file("got.wav")) == expected);
    r = shell(dir, "\"$AUHOST\" render -q -S - in.wav got.wav | cat >state.plist");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileBytes(dir.file("state.plist")), fileBytes(dir.file("s.plist")));
    r = shell(dir, "\"$AUHOST\" snapshot - | cat >got.png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileBytes(dir.file("got.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The demo's message goes to the standard error when its file takes the
    // standard output.
    r = shell(dir, "\"$AUHOST\" demo - | cat >demo.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("into the standard output"), std::string::npos) << r.err;
    EXPECT_EQ(fileBytes(dir.file("demo.wav")).substr(0, 4), "RIFF");
    // OUTPUT and the state cannot both take the standard output.
    r = shell(dir, "\"$AUHOST\" render -q -S - in.wav - | cat >/dev/null");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
    // sox reads what comes through the pipe without a word.
    r = shell(dir, "\"$AUHOST\" render -q in.wav - >piped.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(soxComplaints("-", fileBytes(dir.file("piped.wav"))), "");
}

namespace {

// auhost with its standard output on a new pseudo-terminal (its standard
// error in a file, nothing on its input): what the terminal got is `out`.
Result onTerminal(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {AUHOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errPath = dir.file("stderr.txt");
    int terminal = -1, slave = -1;
    if (openpty(&terminal, &slave, nullptr, nullptr, nullptr) != 0)
        return {-1, "", std::string("openpty: ") + std::strerror(errno)};
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = open("/dev/null", O_RDONLY);
        if (err < 0 || none < 0 || dup2(none, 0) < 0 || dup2(slave, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        close(terminal);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    // What the terminal shows, until its last writer has gone (EIO).
    std::string shown;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        const int n = poll(&ready, 1, static_cast<int>(testsupport::kPatience.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            kill(pid, SIGKILL); // a hang
            break;
        }
        char buffer[4096];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        shown.append(buffer, static_cast<std::size_t>(got));
    }
    close(terminal);
    int raw = 0;
    waitpid(pid, &raw, 0);
    Result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, shown, fileBytes(errPath)};
    std::filesystem::remove(errPath);
    return r;
}

} // namespace

// Audio and pictures are not written to a terminal, as "-" or by another
// name of it: one line and status 2, and the terminal shows nothing. A
// state, which is text, may go there.
TEST(AuhostProcess, WritesNoAudioOrPictureToATerminal) {
    TempDir dir;
    writeTestAudio(dir.file("in.wav"), TestAudio{44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                 testSignal(1, 1000, 44100)});
    const std::string in = dir.file("in.wav");
    auto refusal = [](const std::string& what, const std::string& command) {
        return "auhost: " + what +
               " is not written to a terminal; name a file or pipe it to a program (see 'auhost " +
               command + " --help')\n";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"render", "-q", in, "-"}, 2, refusal("audio", "render")},
        {{"render", "-q", in, "/dev/stdout"}, 2, refusal("audio", "render")},
        {{"demo", "-q", "-"}, 2, refusal("audio", "demo")},
        {{"snapshot", "-"}, 2, refusal("a picture", "snapshot")},
        {{"render", "-q", "-S", "-", in, dir.file("out.wav")}, 0, ""},
    };
    const auto before = folderEntries(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
        const Result r = onTerminal(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            EXPECT_NE(r.out.find("<plist"), std::string::npos) << r.out;
            std::filesystem::remove(dir.file("out.wav"));
        } else {
            EXPECT_TRUE(r.out.empty()) << "the terminal got " << r.out.size() << " bytes";
        }
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

// "-" as INPUT is the standard input, a pipe or a file; formats that cannot
// be read in one pass are refused from a pipe, saying which can.
TEST(AuhostProcess, ReadsStandardInput) {
    TempDir dir;
    TestAudio in{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(2, 20000, 44100)};
    writeTestAudio(dir.file("in.wav"), in);
    writeTestAudio(dir.file("in.flac"), {44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, in.samples});
    ASSERT_EQ(auhost(dir, {"render", "-q", dir.file("in.wav"), dir.file("expected.wav")}).status,
              0);
    const std::string expected = fileBytes(dir.file("expected.wav"));

    struct Case {
        const char* line;
        bool same; // as the file rendered from in.wav
    };
    for (const Case& c : {Case{"\"$AUHOST\" render -q - got.wav <in.wav", true},
                          Case{"cat in.wav | \"$AUHOST\" render -q - got.wav", true},
                          Case{"\"$AUHOST\" render -q - got.wav <in.flac", false}}) {
        SCOPED_TRACE(c.line);
        const Result r = shell(dir, c.line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readTestAudio(dir.file("got.wav")).frames(), in.frames());
        if (c.same) {
            EXPECT_TRUE(fileBytes(dir.file("got.wav")) == expected);
        }
    }
    const Result r = shell(dir, "cat in.flac | \"$AUHOST\" render -q - got2.wav");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("auhost: cannot read standard input: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("only WAV, AIFF"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("got2.wav")));
}

// "-" as the state to restore is the standard input, for every command that
// restores one; the standard input cannot also be INPUT.
TEST(AuhostProcess, ReadsTheStateFromStandardInput) {
    TempDir dir;
    TestAudio in{44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(1, 3000, 44100)};
    writeTestAudio(dir.file("in.wav"), in);
    ASSERT_EQ(auhost(dir, {"render", "-P", "5", "-S", dir.file("state.plist"), dir.file("in.wav"),
                           dir.file("a.wav")})
                  .status,
              0);

    Result r = shell(dir, "\"$AUHOST\" list -s - <state.plist >list.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(fileBytes(dir.file("list.txt")).find("grunt     Grunt     0.93"), std::string::npos);
    r = shell(dir, "cat state.plist | \"$AUHOST\" render -q -s - in.wav b.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameSamples(readTestAudio(dir.file("b.wav")).samples,
                      readTestAudio(dir.file("a.wav")).samples);
    r = shell(dir, "\"$AUHOST\" snapshot -s - - <state.plist | cat >got.png");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileBytes(dir.file("got.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");

    r = shell(dir, "echo nonsense | \"$AUHOST\" list -s -");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("auhost: cannot restore state: standard input: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    r = shell(dir, "\"$AUHOST\" render -q -s - - c.wav <in.wav");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.wav")));
}

// A signal that comes once the output is in place does not turn the run
// into an interrupted one: here the demo's closing message waits on a full
// standard output after its file was committed.
TEST(AuhostProcess, SignalAfterTheOutputIsInPlaceStillSucceeds) {
    TempDir dir;
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::remove(dir.file("demo.wav"));
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        ::fcntl(out[1], F_SETFL, O_NONBLOCK);
        while (::write(out[1], "xxxxxxxxxxxxxxxx", 16) == 16) {
        }
        ::fcntl(out[1], F_SETFL, 0);
        const pid_t pid = fork();
        if (pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int err =
                ::open(dir.file("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::execl(AUHOST_PATH, AUHOST_PATH, "demo", dir.file("demo.wav").c_str(), nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        testsupport::waitFor([&] { return std::filesystem::exists(dir.file("demo.wav")); });
        ASSERT_TRUE(std::filesystem::exists(dir.file("demo.wav")));
        // Once it waits on the full standard output.
        EXPECT_TRUE(testsupport::waitFor([&] { return asleep(pid); }));
        ::kill(pid, signal);
        // Drain the standard output until the program is done.
        char buffer[65536];
        while (::read(out[0], buffer, sizeof buffer) > 0) {
        }
        ::close(out[0]);
        const auto status = waitFor(pid, testsupport::kPatience);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(fileBytes(dir.file("stderr.txt")).find("interrupted"), std::string::npos);
        EXPECT_GT(readTestAudio(dir.file("demo.wav")).frames(), 0);
    }
}

namespace {

// A tone in in.wav, and the state a plain render of it saves in good.plist.
void saveGoodState(const TempDir& dir) {
    TestAudio in{44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, testSignal(1, 1000, 44100)};
    writeTestAudio(dir.file("in.wav"), in);
    ASSERT_EQ(auhost(dir, {"render", "-S", dir.file("good.plist"), dir.file("in.wav"),
                           dir.file("out.wav")})
                  .status,
              0);
}

// Renders in.wav after restoring the state in bad.plist.
Result renderFromBadState(const TempDir& dir) {
    return auhost(dir,
                  {"render", "-s", dir.file("bad.plist"), dir.file("in.wav"), dir.file("o.wav")});
}

} // namespace

// The real unit takes a saved state as it stands; the host refuses values it
// would refuse on the command line, and states the unit would ignore.
TEST(AuhostProcess, RefusesStatesWithValuesTheUnitShouldNotGet) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(saveGoodState(dir));
    const auto good = PropertyList::readFromFile(dir.file("good.plist"), nullptr);
    ASSERT_TRUE(good && good->dictionary());

    struct Case {
        const char* key;
        PropertyList value;
        std::string says;
    };
    const Case cases[] = {
        {"volume", std::numeric_limits<double>::infinity(), "'volume' is inf, outside 0 to 1"},
        {"volume", -std::numeric_limits<double>::infinity(), "'volume' is -inf"},
        {"grunt", std::nan(""), "'grunt' is nan"},
        {"ruin", 1.5, "'ruin' is 1.5, outside 0 to 1"},
        {"bypass", 2, "'bypass' is 2, outside 0 to 1"},
        {"ooze", "0.5", "'ooze' is a string, not a number"},
        {"label", "x", "'label' beside"},
        {"extra", PropertyList::Array{}, "'extra' beside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto state = *good->dictionary();
        auto params = *state.find("VantrelParams")->dictionary();
        params.set("grunt", 0.75); // a value the unit would otherwise take
        params.set(c.key, c.value);
        state.set("VantrelParams", params);
        ASSERT_TRUE(PropertyList(state).writeToFile(dir.file("bad.plist"), nullptr));
        const auto before = folderEntries(dir.path());
        const Result r = renderFromBadState(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

// A state whose numbers are malformed as written, or whose parameters are
// not a dictionary, is refused: never a render at volume 0.
TEST(AuhostProcess, RefusesStatesWithMalformedNumbersNamingTheText) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(saveGoodState(dir));
    const std::string good = fileBytes(dir.file("good.plist"));
    const std::string volumeKey = "<key>volume</key>";
    const std::size_t at = good.find(volumeKey);
    ASSERT_NE(at, std::string::npos);
    const std::size_t valueStart = good.find('<', at + volumeKey.size());
    const std::size_t valueEnd = good.find('\n', valueStart);
    struct Case {
        std::string text; // the volume's element as written
        std::string says;
    };
    const Case cases[] = {
        {"<real>0,5</real>", "'volume' is <real>0,5</real>, not a number"},
        {"<real/>", "'volume' is <real/>, not a number"},
        {"<real>   </real>", "'volume' is <real>   </real>, not a number"},
        {"<real>0.5abc</real>", "'volume' is <real>0.5abc</real>, not a number"},
        {"<real>1e</real>", "'volume' is <real>1e</real>, not a number"},
        {"<integer>0.5</integer>", "'volume' is <integer>0.5</integer>, not a whole number"},
        {"<integer>99999999999999999999999</integer>",
         "'volume' is <integer>99999999999999999999999</integer>, a whole number too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(dir.file("bad.plist"))
            << good.substr(0, valueStart) + c.text + good.substr(valueEnd);
        const auto before = folderEntries(dir.path());
        const Result r = renderFromBadState(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(
                      "auhost: cannot restore state: " + dir.file("bad.plist") + ": " + c.says, 0),
                  0u)
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(folderEntries(dir.path()), before);
    }

    // The parameters as an array: the unit would pass over them.
    auto state = *PropertyList::readFromFile(dir.file("good.plist"), nullptr)->dictionary();
    for (const auto& [value, kind] :
         {std::pair<PropertyList, std::string>{PropertyList::Array{}, "an array"},
          {PropertyList(0.5), "a number"}}) {
        state.set("VantrelParams", value);
        ASSERT_TRUE(PropertyList(state).writeToFile(dir.file("bad.plist"), nullptr));
        const Result r = renderFromBadState(dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "auhost: cannot restore state from '" + dir.file("bad.plist") +
                             "': 'VantrelParams' is " + kind + ", not a dictionary\n");
    }
}

TEST(AuhostProcess, VersionAndTheLevelKnobsParameter) {
    TempDir dir;
    const auto info = PropertyList::readFromFile(
        std::string(VANTREL_APP_BUNDLE_DIR) + "/Contents/Info.plist", nullptr);
    ASSERT_TRUE(info && info->dictionary());
    const Result r = auhost(dir, {"--version"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "auhost " + *info->dictionary()->find("CFBundleShortVersionString")->string() +
                         " (" + *info->dictionary()->find("CFBundleVersion")->string() + ")\n");

    const Result level = auhost(dir, {"list", "-p", "level=0.5"});
    EXPECT_EQ(level.status, 1);
    EXPECT_EQ(level.err, "auhost: unknown parameter 'level' (parameters: grunt, ruin, wrack, "
                         "flux, ooze, volume, bypass, choke; the level knob's parameter is "
                         "'volume')\n");
}

TEST(AuhostProcess, ListShowsZeroWithoutSign) {
    TempDir dir;
    const Result r = auhost(dir, {"list", "-p", "grunt=-0", "-p", "ruin=1e-50"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("grunt     Grunt     0.00    0 to 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ruin      Ruin      0.00    0 to 1"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("-0"), std::string::npos) << r.out;
}

TEST(AuhostProcess, LoadsThePlugInFromTheBundleAndCarriesNoProductCode) {
    TempDir dir;
    // Found beside the program by default, or wherever --app says.
    const Result r = auhost(dir, {"list", "--app", VANTREL_APP_BUNDLE_DIR});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("grunt"), std::string::npos);
    const Result missing = auhost(dir, {"list", "--app", dir.file("Nowhere.app")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "auhost: no application bundle at " + dir.file("Nowhere.app") + "\n");

    // None of the product's classes is in the program.
    std::string symbols;
    if (FILE* p = popen(("nm -C " + quote(AUHOST_PATH)).c_str(), "r")) {
        char buf[4096];
        while (std::fgets(buf, sizeof buf, p))
            symbols += buf;
        pclose(p);
    }
    ASSERT_FALSE(symbols.empty());
    for (const char* name : {"VantrelAudioUnit", "VantrelDSPKernel", "KnobsStyleKit",
                             "VantrelAUViewControllerMac", "AURotaryControl"}) {
        EXPECT_EQ(symbols.find(name), std::string::npos) << name;
    }
}

// libsndfile is loaded only to read a file or write an AIFF file: where it
// cannot be loaded (here an empty file found first under its name), those
// fail with one line and status 1 and leave nothing, and the rest works.
TEST(AuhostProcess, WithoutTheAudioFileLibraryOnlyReadingAndAiffFail) {
    TempDir dir;
    writeTestAudio(dir.file("in.wav"), TestAudio{44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                                 testSignal(2, 1000, 44100)});
    std::filesystem::create_directory(dir.file("lib"));
    std::ofstream(dir.file("lib/libsndfile.so.1")).flush();
    ScopedEnv path("LD_LIBRARY_PATH", dir.file("lib"));

    const Result list = auhost(dir, {"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    const Result demo = auhost(dir, {"demo", dir.file("demo.wav")});
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("demo.wav")));

    const auto before = folderEntries(dir.path());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"render", dir.file("in.wav"), dir.file("out.wav")},
             {"demo", dir.file("out.aiff")},
         }) {
        const Result r = auhost(dir, args);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("auhost: ", 0), 0u);
        // The library is named as the cause, not the file.
        EXPECT_EQ(r.err.rfind("auhost: cannot load the audio file library: ", 0), 0u);
        EXPECT_NE(r.err.find("libsndfile.so.1"), std::string::npos);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
        EXPECT_EQ(folderEntries(dir.path()), before);
    }
}

// edit's start-up check goes through the writer's (its cases are in
// AtomicFileWriterTests): a link that another user put in a sticky folder
// anyone may write, leading to a FIFO, is refused in the one line render
// gives, before any window is asked for, and the FIFO is not opened.
TEST(AuhostProcess, EditRefusesAtStartUpAStateItMayNotWrite) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string sticky = ownedFolder(dir.file("sticky"), 0, 01777);
    const std::string hidden = ownedFolder(dir.file("hidden"), 0, 0700);
    const std::string fifo = hidden + "/fifo", planted = sticky + "/s.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ChildOutcome made =
        runAsNobody([&] { return ::symlink(fifo.c_str(), planted.c_str()) == 0 ? 0 : 1; },
                    std::chrono::minutes(2));
    ASSERT_TRUE(made.exitedWith(0)) << made.describe();
    // A reader, so that the FIFO wrongly opened does not wait.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Result e = [&] {
        // No display: a window would fail, and differently.
        ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
        return auhost(dir, {"edit", "-S", planted});
    }();
    ::close(reader);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, "auhost: cannot save state: cannot write '" + planted +
                         "': it is another user's link in the sticky folder '" + sticky +
                         "' (Permission denied)\n");
}
