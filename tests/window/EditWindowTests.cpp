// auhost edit on a virtual display, driven from outside with xdotool as a
// person would: the window's size, its pixels against auhost snapshot, a
// drag, a double click, the bypass button, host automation, resizing,
// closing and the saved state.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>

#include "app/XProbe.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/foundation/BundleSeal.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/ArgumentVector.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

namespace {

using namespace std::chrono_literals;

// The grunt knob's frame at 560 by 320: the layout unit is 128 points.
constexpr double kUnit = 128, kMargin = 12.8;
const CGRect kGrunt =
    CGRectMake(kMargin + ((560 - kUnit - kMargin) - kMargin) / 3,
               kMargin + ((kMargin + kMargin) + (320 - kUnit - kMargin)) * 0.5, kUnit, kUnit);

void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// The value the drag rule gives a knob of width 128 at `start` for a
// movement (tx, ty) in its flipped coordinates.
float dragRule(float start, double tx, double ty) {
    const float low = -160, high = 160;
    const float home = low + ((start - 0.0f) * (high - low)) / (1.0f - 0.0f);
    const double d = ((tx - ty) * 0.7071067811865476) / (kUnit * 0.25);
    float a = home + (static_cast<float>(d) * 180.0f) / 3.1415925f;
    a = low <= a ? a : low;
    a = a < high ? a : high;
    return 0.0f + ((a - low) * (1.0f - 0.0f)) / (high - low);
}

std::string logLine(const std::string& id, float value) {
    std::ostringstream s;
    s << id << " " << std::setprecision(6) << value << "\n";
    return s.str();
}

// Largest difference of any colour channel between two opaque images of one
// size, and how many pixels differ at all; `outside` counts differing pixels
// outside `region` (in points, scale 1) and `largestOutside` is the largest
// difference there. Images of two sizes differ by 256 everywhere.
struct Difference {
    int largest = 0;
    int pixels = 0;
    int outside = 0;
    int largestOutside = 0;
};
Difference compare(const CGImage& a, const CGImage& b, CGRect region = CGRectZero) {
    Difference d;
    if (a.width() != b.width() || a.height() != b.height()) {
        const int all = static_cast<int>(a.width() * a.height());
        return {256, all, all, 256};
    }
    cairo_surface_t* sa = a.surface();
    cairo_surface_t* sb = b.surface();
    cairo_surface_flush(sa);
    cairo_surface_flush(sb);
    const int w = cairo_image_surface_get_width(sa), h = cairo_image_surface_get_height(sa);
    const int stride = cairo_image_surface_get_stride(sa),
              strideB = cairo_image_surface_get_stride(sb);
    for (int y = 0; y < h; ++y) {
        const auto* ra =
            reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(sa) + y * stride);
        const auto* rb =
            reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(sb) + y * strideB);
        for (int x = 0; x < w; ++x) {
            int most = 0;
            for (int shift : {0, 8, 16}) {
                const int ca = (ra[x] >> shift) & 0xff, cb = (rb[x] >> shift) & 0xff;
                most = std::max(most, std::abs(ca - cb));
            }
            if (most == 0)
                continue;
            d.largest = std::max(d.largest, most);
            ++d.pixels;
            const double px = x + 0.5, py = y + 0.5;
            if (!(px >= region.origin.x && px <= region.origin.x + region.size.width &&
                  py >= region.origin.y && py <= region.origin.y + region.size.height)) {
                ++d.outside;
                d.largestOutside = std::max(d.largestOutside, most);
            }
        }
    }
    return d;
}

// The window and the snapshot agree where no channel differs by more than this.
constexpr int kTolerance = 2;

// `auhost snapshot` of the editor at a size and scale (with more options,
// e.g. parameters), flattened as a screen shows it: the reference for what
// the window shows.
CGImageRef snapshot(CGSize size, int scale = 1, const std::string& options = "") {
    TempDir dir;
    const std::string png = dir.file("snapshot.png");
    const std::string command = "'" + std::string(AUHOST_PATH) + "' snapshot " + options +
                                " --size " + std::to_string(static_cast<int>(size.width)) + "x" +
                                std::to_string(static_cast<int>(size.height)) + " --scale " +
                                std::to_string(scale) + " '" + png + "'";
    if (std::system(command.c_str()) != 0)
        return nullptr;
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    cairo_surface_t* opaque = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(opaque);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    return std::make_shared<CGImage>(opaque);
}

// One `auhost edit` with its window; `environment` is added to this
// program's own.
class Editor {
  public:
    explicit Editor(const std::vector<std::string>& options,
                    std::vector<std::string> environment = {}) {
        std::vector<std::string> args = {AUHOST_PATH, "edit"};
        args.insert(args.end(), options.begin(), options.end());
        auto argv = argumentVector(args);
        auto envp = argumentVector(environment, environ);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        testsupport::waitFor(
            [&] { return (window_ = display_.findTopLevel("Vantrel")) != None || ended(); });
    }
    ~Editor() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    Window window() const { return window_; }
    xprobe::Display& display() { return display_; }
    std::string out() const { return fileBytes(out_); }
    std::string err() const { return fileBytes(err_); }
    bool ended() {
        int s = 0;
        if (!status_ && pid_ > 0 && waitpid(pid_, &s, WNOHANG) == pid_)
            status_ = s;
        return status_.has_value();
    }
    // The exit status after the close button, or -1.
    int close() {
        display_.askToClose(window_);
        if (!testsupport::waitFor([&] { return ended(); }))
            return -1;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }
    // Screen position of a point of the window's content.
    std::string at(double x, double y) {
        int wx = 0, wy = 0, w = 0, h = 0;
        display_.geometry(window_, wx, wy, w, h);
        return std::to_string(wx + static_cast<int>(std::lround(x))) + " " +
               std::to_string(wy + static_cast<int>(std::lround(y)));
    }
    CGImageRef shot() {
        int x = 0, y = 0, w = 0, h = 0;
        display_.geometry(window_, x, y, w, h);
        return display_.grab(window_, 0, 0, w, h);
    }
    // The window's picture once it shows what `wanted` asks and the next grab
    // is the same: drawn, and not about to change. The last grab when that
    // does not come.
    template <class F> CGImageRef shotWhen(F wanted) {
        return testsupport::waitForSteady([&] { return shot(); },
                                          [](const CGImageRef& a, const CGImageRef& b) {
                                              return a && b && compare(*a, *b).pixels == 0;
                                          },
                                          [&](const CGImageRef& s) { return s && wanted(*s); });
    }
    // The window's picture once it shows `reference`.
    CGImageRef shotLike(const CGImage& reference) {
        return shotWhen(
            [&](const CGImage& s) { return compare(s, reference).largest <= kTolerance; });
    }
    // What the log has grown by past `before` once that holds `lines` whole
    // lines (what it had grown by when that did not come).
    std::string logAfter(const std::string& before, std::size_t lines = 1) {
        return logWhen(before, [lines](const std::string& grown) {
            return static_cast<std::size_t>(std::count(grown.begin(), grown.end(), '\n')) >= lines;
        });
    }
    // What the log has grown by past `before` once `wanted` holds for it.
    template <class F> std::string logWhen(const std::string& before, F wanted) {
        std::string grown;
        testsupport::waitFor([&] {
            const std::string log = out();
            grown = log.size() > before.size() ? log.substr(before.size()) : "";
            return wanted(grown);
        });
        return grown;
    }

  private:
    TempDir dir_;
    std::string out_ = dir_.file("out.txt"), err_ = dir_.file("err.txt");
    xprobe::Display display_;
    pid_t pid_ = -1;
    Window window_ = None;
    std::optional<int> status_;
};

} // namespace

// At the preferred size, on a screen of one and of two pixels a point: on
// the latter the knobs' pictures are made at that scale too, and the window
// equals the snapshot at scale 2, knobs included.
class EditWindowAtScale : public ::testing::TestWithParam<int> {};

TEST_P(EditWindowAtScale, OpensAtThePreferredSizeShowingWhatSnapshotDraws) {
    const int scale = GetParam();
    Editor editor({}, scale == 1 ? std::vector<std::string>{}
                                 : std::vector<std::string>{"GDK_SCALE=" + std::to_string(scale)});
    ASSERT_NE(editor.window(), None) << editor.err();
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(editor.display().geometry(editor.window(), x, y, w, h));
    EXPECT_EQ(w, 560 * scale);
    EXPECT_EQ(h, 320 * scale);
    auto reference = snapshot(CGSizeMake(560, 320), scale);
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->width(), 560u * scale);
    auto shot = editor.shotLike(*reference);
    ASSERT_TRUE(shot);
    const Difference d = compare(*shot, *reference);
    EXPECT_LE(d.largest, kTolerance) << d.pixels << " pixels differ";
    EXPECT_EQ(editor.close(), 0);
    EXPECT_EQ(editor.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Screens, EditWindowAtScale, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

TEST(EditWindow, ADragMovesTheKnobByTheDragRuleAndTheStateKeepsIt) {
    TempDir dir;
    Editor editor({"--log", "-S", dir.file("state.plist")});
    ASSERT_NE(editor.window(), None) << editor.err();
    // At connection the level knob reports its value once (the editor
    // writes it back through its taper).
    EXPECT_EQ(editor.logAfter(""), "volume 0.3162\n");
    const std::string connected = editor.out();
    auto reference = snapshot(CGSizeMake(560, 320));
    ASSERT_TRUE(reference);
    auto before = editor.shotLike(*reference);
    ASSERT_LE(compare(*before, *reference).largest, kTolerance);

    const double cx = CGRectGetMidX(kGrunt), cy = CGRectGetMidY(kGrunt);
    xdotool("mousemove " + editor.at(cx, cy) + " mousedown 1 sleep 0.05");
    for (int step = 1; step <= 4; ++step)
        xdotool("mousemove " + editor.at(cx + 6 * step, cy - 4 * step) + " sleep 0.05");
    xdotool("mouseup 1");
    // Every value logged is grunt's; the last is the rule's for the final
    // position, (24, -16) from the start (its line ends the wait).
    const float dragged = dragRule(0, 24, -16);
    const std::string log = editor.logWhen(connected, [&](const std::string& grown) {
        const std::string want = logLine("grunt", dragged);
        return grown.size() >= want.size() &&
               grown.compare(grown.size() - want.size(), want.size(), want) == 0 &&
               (grown.size() == want.size() || grown[grown.size() - want.size() - 1] == '\n');
    });
    std::istringstream lines(log);
    std::string line, last;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("grunt ", 0), 0u) << log;
        last = line + "\n";
    }
    EXPECT_EQ(last, logLine("grunt", dragged)) << log;

    // The knob turned; nothing else changed.
    auto after = editor.shotWhen([&](const CGImage& s) { return compare(*before, s).pixels > 0; });
    const Difference d = compare(*before, *after, kGrunt);
    EXPECT_GT(d.pixels, 100);
    EXPECT_EQ(d.outside, 0);

    EXPECT_EQ(editor.close(), 0);
    auto state = PropertyList::readFromFile(dir.file("state.plist"), nullptr);
    ASSERT_TRUE(state && state->dictionary());
    const PropertyList* params = state->dictionary()->find("VantrelParams");
    ASSERT_TRUE(params && params->dictionary());
    ASSERT_TRUE(params->dictionary()->find("grunt"));
    EXPECT_EQ(params->dictionary()->find("grunt")->floatValue(), dragged);
}

TEST(EditWindow, ADoubleClickResetsAndBypassShowsItsDisc) {
    // The two presses of the double click count as one however late the
    // second comes on a busy machine: the editor's double-click time is ten
    // minutes (GTK's settings, read from the folder XDG_CONFIG_HOME names).
    TempDir config;
    std::filesystem::create_directory(config.file("gtk-3.0"));
    std::ofstream(config.file("gtk-3.0/settings.ini"))
        << "[Settings]\ngtk-double-click-time=600000\n";
    Editor editor({"--log", "-p", "grunt=0.5"}, {"XDG_CONFIG_HOME=" + config.path()});
    ASSERT_NE(editor.window(), None) << editor.err();
    const std::string connected = editor.logAfter("");
    auto reference = snapshot(CGSizeMake(560, 320), 1, "-p grunt=0.5");
    ASSERT_TRUE(reference);
    auto before = editor.shotLike(*reference);
    ASSERT_LE(compare(*before, *reference).largest, kTolerance);
    xdotool("mousemove " + editor.at(CGRectGetMidX(kGrunt), CGRectGetMidY(kGrunt)) +
            " click --repeat 2 --delay 10 1");
    EXPECT_EQ(editor.logAfter(connected), logLine("grunt", 0));
    const std::string afterReset = editor.out();

    // Bypass: the lower right button, radio size 25.6 at 560 by 320.
    const double r = kUnit / 5, bx = 560 - kMargin - r, by = (320 - kUnit - kMargin + kUnit) - r;
    xdotool("mousemove " + editor.at(bx + r / 2, by + r / 2) + " click 1");
    const std::string logged = editor.logAfter(afterReset);
    ASSERT_EQ(logged, "bypass On\n");
    // -p takes the logged line back.
    std::string assignment = logged.substr(0, logged.size() - 1);
    assignment[assignment.find(' ')] = '=';
    const std::string list = "'" + std::string(AUHOST_PATH) + "' list -p " + assignment;
    EXPECT_EQ(std::system((list + " >/dev/null").c_str()), 0) << assignment;
    // The ring's centre was the red ground and is now the dark disc.
    auto centre = [&](const CGImage& image) {
        cairo_surface_t* s = image.surface();
        cairo_surface_flush(s);
        const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                            static_cast<int>(by + r / 2) *
                                                                cairo_image_surface_get_stride(s));
        return row[static_cast<int>(bx + r / 2)] & 0xffffffu;
    };
    auto after = editor.shotWhen([&](const CGImage& s) { return centre(s) != centre(*before); });
    EXPECT_GT((centre(*before) >> 16) & 0xff, 0x80u);
    EXPECT_LT((centre(*after) >> 16) & 0xff, 0x40u);
    EXPECT_EQ(editor.close(), 0);
}

TEST(EditWindow, HostAutomationMovesOnlyThatKnob) {
    Editor editor({"--automate", "grunt"});
    ASSERT_NE(editor.window(), None) << editor.err();
    // The first picture drawn: all but the knob as the snapshot has it.
    auto reference = snapshot(CGSizeMake(560, 320));
    ASSERT_TRUE(reference);
    CGImageRef first, second;
    ASSERT_TRUE(testsupport::waitFor([&] {
        first = editor.shot();
        return first && compare(*first, *reference, kGrunt).largestOutside <= kTolerance;
    }));
    // A later one, once the knob has moved.
    EXPECT_TRUE(testsupport::waitFor([&] {
        second = editor.shot();
        return second && compare(*first, *second, kGrunt).pixels > 100;
    }));
    ASSERT_TRUE(second);
    const Difference d = compare(*first, *second, kGrunt);
    EXPECT_GT(d.pixels, 100);
    EXPECT_EQ(d.outside, 0);
    EXPECT_EQ(editor.close(), 0);
}

TEST(EditWindow, ResizingGivesTheLayoutOfTheNewSize) {
    Editor editor({});
    ASSERT_NE(editor.window(), None) << editor.err();
    xdotool("windowmove " + std::to_string(editor.window()) + " 0 0");
    xdotool("windowsize " + std::to_string(editor.window()) + " 1120 640");
    ASSERT_TRUE(testsupport::waitFor([&] {
        int x, y, w, h;
        return editor.display().geometry(editor.window(), x, y, w, h) && w == 1120 && h == 640;
    }));
    auto reference = snapshot(CGSizeMake(1120, 640));
    ASSERT_TRUE(reference);
    auto shot = editor.shotLike(*reference);
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width(), 1120u);
    const Difference d = compare(*shot, *reference);
    EXPECT_LE(d.largest, kTolerance) << d.pixels << " pixels differ";
    EXPECT_EQ(editor.close(), 0);
}

// Threads that already run when the plug-in and the window library are
// loaded change nothing: a preloaded library's (an allocator's background
// thread, a profiler's), or those the plug-in's own start-up code starts.
TEST(EditWindow, OpensWhateverThreadsTheProcessAlreadyRuns) {
    {
        std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
        if (const char* given = std::getenv("ASAN_OPTIONS"))
            asan += std::string(":") + given;
        Editor editor({}, {std::string("LD_PRELOAD=") + THREAD_PRELOAD, asan});
        ASSERT_NE(editor.window(), None) << editor.err();
        EXPECT_EQ(editor.close(), 0) << editor.err();
    }
    // A copy of the bundle with that build of the plug-in's module, sealed.
    TempDir dir;
    const std::string app = dir.file("Vantrel.app");
    std::filesystem::copy(VANTREL_APP_BUNDLE_DIR, app, std::filesystem::copy_options::recursive);
    const std::string appex = app + "/Contents/PlugIns/VantrelAUMac.appex";
    std::filesystem::copy_file(THREAD_PLUGIN_MODULE, appex + "/Contents/MacOS/VantrelAUMac",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(writeBundleSeal(appex, {"Contents/MacOS/VantrelAUMac"}, nullptr));
    Editor editor({"--app", app});
    ASSERT_NE(editor.window(), None) << editor.err();
    EXPECT_EQ(editor.close(), 0) << editor.err();
}

TEST(EditWindow, WithoutADisplayOneLineAndStatusOne) {
    const std::string command =
        "env -u DISPLAY -u WAYLAND_DISPLAY '" + std::string(AUHOST_PATH) + "' edit 2>&1 >/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        const int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    EXPECT_EQ(out, "auhost: cannot open the editor: no display to open windows on (DISPLAY is "
                   "not set)\n");
}

namespace {

// A display server of the test's own, which the test may end.
class PrivateDisplay {
  public:
    PrivateDisplay() {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        std::vector<std::string> args = {"Xvfb", "-displayfd", "3",         "-screen",
                                         "0",    "800x600x24", "-nolisten", "tcp"};
        auto argv = argumentVector(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        char c;
        while (pid_ > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    ~PrivateDisplay() { end(); }
    const std::string& name() const { return name_; }
    void end() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace

// The display going away under the editor: one line says so and the state
// that -S names is saved from memory.
TEST(EditWindow, ALostDisplayIsReportedAndTheStateStillSaved) {
    PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    TempDir dir;
    const std::string state = dir.file("state.plist");
    const std::string command = "DISPLAY=" + display.name() + " exec '" + std::string(AUHOST_PATH) +
                                "' edit -p grunt=0.25 -S '" + state + "' 2>'" +
                                dir.file("err.txt") + "'";
    std::vector<std::string> args = {"/bin/sh", "-c", command};
    auto argv = argumentVector(args);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
    // The window is up on that display (asked from another process: a
    // connection of this one would end with the server).
    const std::string search =
        "DISPLAY=" + display.name() + " xdotool search --name Vantrel >/dev/null 2>&1";
    EXPECT_TRUE(testsupport::waitFor([&] { return std::system(search.c_str()) == 0; },
                                     testsupport::kPatience, 50ms));
    display.end();

    int status = 0;
    const bool ended = testsupport::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(fileBytes(dir.file("err.txt")), "auhost: lost the display " + display.name() +
                                                  "; the state was saved to '" + state + "'\n");
    auto saved = PropertyList::readFromFile(state, nullptr);
    ASSERT_TRUE(saved && saved->dictionary());
    const PropertyList* params = saved->dictionary()->find("VantrelParams");
    ASSERT_TRUE(params && params->dictionary() && params->dictionary()->find("grunt"));
    EXPECT_EQ(params->dictionary()->find("grunt")->floatValue(), 0.25f);
}

// -S is checked before the window opens.
TEST(EditWindow, AnUnwritableStateDestinationFailsBeforeTheWindowOpens) {
    TempDir dir;
    Editor editor({"-S", dir.file("no/such/folder/state.plist")});
    EXPECT_EQ(editor.window(), None);
    ASSERT_TRUE(editor.ended());
    EXPECT_EQ(editor.err(), "auhost: cannot save state: cannot write '" +
                                dir.file("no/such/folder/state.plist") +
                                "': No such file or directory\n");
}
