// auhost edit ended from outside its window: by a signal (a closed terminal,
// a termination) or by another program destroying the window, also during a
// drag. Each keeps the session: the state that -S names is saved and one
// line says how the command ended.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "app/XProbe.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;

// `auhost edit -p grunt=0.25 -S state.plist [options]` with its window
// found.
class EditSession {
  public:
    explicit EditSession(const std::vector<std::string>& options = {})
        : edit_(arguments(options), dir_.file("err.txt")) {
        xprobe::waitFor(
            [&] {
                return (window_ = display_.findTopLevel("Vantrel")) != None ||
                       edit_.status().has_value();
            },
            testsupport::kPatience);
    }

    pid_t pid() const { return edit_.pid(); }
    Window window() const { return window_; }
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
    std::vector<std::string> arguments(const std::vector<std::string>& options) const {
        std::vector<std::string> args = {AUHOST_PATH, "edit", "-p", "grunt=0.25", "-S", state()};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    }

    TempDir dir_;
    xprobe::Display display_;
    xprobe::Child edit_;
    Window window_ = None;
};

void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

} // namespace

TEST(EditEnding, ASignalSavesTheStateAndEndsWithStatus130) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        EditSession edit;
        ASSERT_NE(edit.window(), None) << edit.err();
        kill(edit.pid(), signal);
        EXPECT_EQ(edit.exitStatus(), 130);
        EXPECT_EQ(edit.err(), "auhost: interrupted; the state was saved to '" + edit.state() + "'\n");
        EXPECT_EQ(edit.savedGrunt(), 0.25f);
    }
}

// A second signal ends the program at once, also while the state waits for
// a reader that never comes.
TEST(EditEnding, ASecondSignalEndsTheProgramAtOnce) {
    TempDir dir;
    const std::string fifo = dir.file("state.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EditSession edit({"-S", fifo}); // the last -S counts
    ASSERT_NE(edit.window(), None) << edit.err();
    kill(edit.pid(), SIGTERM);
    kill(edit.pid(), SIGINT);
    EXPECT_EQ(edit.exitStatus(), 130);
    EXPECT_EQ(edit.err(), "auhost: interrupted\n");
}

TEST(EditEnding, AWindowDestroyedByAnotherProgramSavesTheStateAndEndsWithStatus1) {
    enum class While { AtRest, Dragging, Automated };
    for (While what : {While::AtRest, While::Dragging, While::Automated}) {
        const bool dragging = what == While::Dragging;
        SCOPED_TRACE(dragging ? "during a drag" : what == While::Automated ? "automated" : "at rest");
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
