// auhost edit ended from outside its window: by a signal (a closed terminal,
// a termination) or by another program destroying the window, also during a
// drag. Each keeps the session: the state that -S names is saved and one
// line says how the command ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/XProbe.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;

// `auhost edit -p grunt=0.25 -S state.plist [options]` with its window
// found; with `logToPipe`, its standard output is a pipe that the test reads
// (readLogThenClose), as `head` reads `auhost edit --log | head -2`; with
// `ignored` (a signal's name for the shell's trap, say INT), auhost starts
// with that signal ignored, as nohup and a shell's background job start it.
class EditSession {
  public:
    explicit EditSession(const std::vector<std::string>& options = {}, bool logToPipe = false,
                         const std::string& ignored = "")
        : log_(logToPipe ? openLog() : -1),
          edit_(arguments(options, logToPipe, ignored), dir_.file("err.txt")) {
        xprobe::waitFor(
            [&] {
                return (window_ = display_.findTopLevel("Vantrel")) != None ||
                       edit_.status().has_value();
            },
            testsupport::kPatience);
    }

    pid_t pid() const { return edit_.pid(); }
    Window window() const { return window_; }
    void askToClose() const { display_.askToClose(window_); }
    // Reads the log until `lines` lines have come (or two minutes have
    // passed), then closes the pipe, as `head -LINES` does.
    std::string readLogThenClose(int lines) {
        std::string log;
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (log_ >= 0 && std::count(log.begin(), log.end(), '\n') < lines &&
               std::chrono::steady_clock::now() < end) {
            pollfd p{log_, POLLIN, 0};
            ::poll(&p, 1, 100);
            char c;
            while (std::count(log.begin(), log.end(), '\n') < lines && ::read(log_, &c, 1) == 1)
                log += c;
        }
        if (log_ >= 0)
            ::close(log_);
        log_ = -1;
        return log;
    }
    ~EditSession() {
        if (log_ >= 0)
            ::close(log_);
    }
    std::string state() const { return dir_.file("state.plist"); }
    std::string err() const { return fileBytes(dir_.file("err.txt")); }
    // The exit status once the program has ended, or -1 (the bound stops only a hang).
    int exitStatus() {
        if (!xprobe::waitFor([&] { return edit_.status().has_value(); }, testsupport::kPatience))
            return -1;
        const int status = *edit_.status();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The grunt value of the saved state, or -1 without one.
    float savedGrunt() const {
        auto saved = PropertyList::readFromFile(state(), nullptr);
        const PropertyList* params =
            saved && saved->dictionary() ? saved->dictionary()->find("VantrelParams") : nullptr;
        const PropertyList* grunt =
            params && params->dictionary() ? params->dictionary()->find("grunt") : nullptr;
        return grunt ? grunt->floatValue().value_or(-1) : -1;
    }

  private:
    std::vector<std::string> arguments(const std::vector<std::string>& options, bool logToPipe,
                                       const std::string& ignored) const {
        std::vector<std::string> args = {AUHOST_PATH, "edit", "-p", "grunt=0.25", "-S", state()};
        args.insert(args.end(), options.begin(), options.end());
        if (logToPipe || !ignored.empty()) {
            // auhost itself (the shell gives way to it), writing into the FIFO.
            const std::string trap = ignored.empty() ? "" : "trap '' " + ignored + "; ";
            const std::string log = logToPipe ? " >'" + logFifo() + "'" : "";
            args.insert(args.begin(), {"/bin/sh", "-c", trap + "exec \"$0\" \"$@\"" + log});
        }
        return args;
    }
    std::string logFifo() const { return dir_.file("log.fifo"); }
    // The reading end of the log's FIFO, open before auhost starts.
    int openLog() const {
        if (::mkfifo(logFifo().c_str(), 0600) != 0)
            return -1;
        return ::open(logFifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    TempDir dir_;
    xprobe::Display display_;
    int log_;
    xprobe::Child edit_;
    Window window_ = None;
};

void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// Whether the process's main thread is blocked opening a file for writing,
// as auhost is while a FIFO it saves to has no reader.
bool blockedInOpen(pid_t pid) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string folder, path, flags;
    if (!(syscall >> number >> folder >> path >> flags) || number != SYS_openat)
        return false;
    return (std::stoul(flags, nullptr, 16) & O_ACCMODE) == O_WRONLY;
}

} // namespace

TEST(EditEnding, ASignalSavesTheStateAndEndsWithStatus130) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        EditSession edit;
        ASSERT_NE(edit.window(), None) << edit.err();
        kill(edit.pid(), signal);
        EXPECT_EQ(edit.exitStatus(), 130);
        EXPECT_EQ(edit.err(),
                  "auhost: interrupted; the state was saved to '" + edit.state() + "'\n");
        EXPECT_EQ(edit.savedGrunt(), 0.25f);
    }
}

// A signal ignored when auhost starts stays ignored while the window is
// open: the session goes on and ends as the window closes (status 0, the
// state saved).
TEST(EditEnding, ASignalIgnoredAtStartLeavesTheSessionOpen) {
    for (int signal : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        EditSession edit({}, false, sigabbrev_np(signal));
        ASSERT_NE(edit.window(), None) << edit.err();
        kill(edit.pid(), signal);
        edit.askToClose();
        EXPECT_EQ(edit.exitStatus(), 0);
        EXPECT_EQ(edit.err(), "");
        EXPECT_EQ(edit.savedGrunt(), 0.25f);
    }
}

// While the state waits for a reader that never comes (a FIFO), a signal
// ends the program with the interrupted outcome and says that the state was
// not saved, however the session ended: the first signal after the window
// was closed or destroyed by another program, or the second after a first
// one ended the session.
TEST(EditEnding, ASignalWhileTheStateWaitsForAReaderEndsTheProgramUnsaved) {
    enum class Ended { Closed, Destroyed, Signalled };
    for (const Ended ended : {Ended::Closed, Ended::Destroyed, Ended::Signalled}) {
        SCOPED_TRACE(ended == Ended::Closed      ? "window closed"
                     : ended == Ended::Destroyed ? "window destroyed"
                                                 : "ended by SIGTERM");
        TempDir dir;
        const std::string fifo = dir.file("state.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        EditSession edit({"-S", fifo}); // the last -S counts
        ASSERT_NE(edit.window(), None) << edit.err();
        if (ended == Ended::Closed)
            edit.askToClose();
        else if (ended == Ended::Destroyed)
            xdotool("windowclose " + std::to_string(edit.window()));
        else
            kill(edit.pid(), SIGTERM);
        ASSERT_TRUE(xprobe::waitFor([&] { return blockedInOpen(edit.pid()); }, 120s))
            << "auhost never waited for the FIFO's reader; " << edit.err();
        kill(edit.pid(), SIGINT);
        EXPECT_EQ(edit.exitStatus(), 130);
        EXPECT_EQ(edit.err(), "auhost: interrupted; the state was not saved to '" + fifo + "'\n");
    }
}

// A log whose reader has gone (`auhost edit --log | head -2`) ends the
// session as a closed terminal does: the state is saved, status 130.
TEST(EditEnding, ALogWhoseReaderHasGoneSavesTheStateAndEndsWithStatus130) {
    EditSession edit({"--log", "--automate", "grunt"}, true);
    ASSERT_NE(edit.window(), None) << edit.err();
    const std::string log = edit.readLogThenClose(2);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_EQ(edit.exitStatus(), 130);
    EXPECT_EQ(edit.err(), "auhost: interrupted; the state was saved to '" + edit.state() + "'\n");
    EXPECT_GE(edit.savedGrunt(), 0.0f);
}

TEST(EditEnding, AWindowDestroyedByAnotherProgramSavesTheStateAndEndsWithStatus1) {
    enum class While { AtRest, Dragging, Automated };
    for (While what : {While::AtRest, While::Dragging, While::Automated}) {
        const bool dragging = what == While::Dragging;
        SCOPED_TRACE(dragging                   ? "during a drag"
                     : what == While::Automated ? "automated"
                                                : "at rest");
        EditSession edit(what == While::Automated ? std::vector<std::string>{"--automate", "ruin"}
                                                  : std::vector<std::string>{});
        ASSERT_NE(edit.window(), None) << edit.err();
        const std::string id = std::to_string(edit.window());
        if (dragging) {
            // From the grunt knob's middle (at 560 by 320) a little to the right.
            xdotool("mousemove --window " + id + " 212 179 mousedown 1 mousemove_relative 6 0");
        }
        xdotool("windowclose " + id);
        EXPECT_EQ(edit.exitStatus(), 1);
        if (dragging)
            xdotool("mouseup 1");
        EXPECT_EQ(edit.err(), "auhost: the window was destroyed by another program; the state "
                              "was saved to '" +
                                  edit.state() + "'\n");
        EXPECT_GE(edit.savedGrunt(), 0.25f);
    }
}
