// auhost snapshot, run in-process with the editor's controller as the
// plug-in's principal object: picture sizes and scales, the host's settings
// reaching the drawn controls, and every refusal.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "artwork/knobs/KnobFace.hpp"
#include "audiounit/VantrelAudioUnit.hpp"
#include "editor/VantrelAUViewControllerMac.hpp"
#include "host/HostCommand.hpp"
#include "platform/appkit/NSGraphicsContext.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/coreaudiokit/AUViewController.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/ChildProcess.hpp"
#include "support/OtherUser.hpp"
#include "support/TempDir.hpp"

namespace {

std::optional<HostedPlugIn> builtInPlugIn(const std::optional<std::string>&,
                                          std::shared_ptr<NSError>*) {
    auto controller = VantrelAUViewControllerMac::create();
    HostedPlugIn plugIn;
    plugIn.principalObject = controller;
    plugIn.factory = controller;
    plugIn.componentDescription = hostedComponentDescription();
    return plugIn;
}

struct Outcome {
    int status;
    std::string out, err;
};

Outcome snapshot(std::vector<std::string> args) {
    std::ostringstream out, err;
    HostEnvironment env{out, err, false};
    args.insert(args.begin(), "snapshot");
    const int status = runHost(args, env, PlugInLoader(builtInPlugIn));
    return {status, out.str(), err.str()};
}

// The PNG's pixels as stored by the platform's bitmaps.
CGImageRef readPng(const std::string& path) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return nullptr;
    }
    cairo_surface_t* argb =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(png),
                                   cairo_image_surface_get_height(png));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(png);
    return std::make_shared<const CGImage>(argb);
}

bool isBlack(CGImagePixel p) {
    return p.red < 40 && p.green < 40 && p.blue < 40;
}
bool isBackground(CGImagePixel p) {
    return std::abs(p.red - 204) <= 1 && std::abs(p.green - 34) <= 1 && std::abs(p.blue - 68) <= 1;
}

// Where the pointer dot of a knob of side 128 at (x, y) lies for a value.
CGPoint pointerDot(double x, double y, float value) {
    const CGRect group = artwork::snapRect(CGRectMake(0, 0, 128, 128), artwork::knobface::kGroup);
    const CGRect dot = artwork::snapRect(group, artwork::knobface::kPointerDot);
    const double radius = 64 - CGRectGetMidY(dot);
    const double a = (-160 + 320 * static_cast<double>(value)) * std::numbers::pi / 180;
    return CGPointMake(x + 64 + radius * std::sin(a), y + 64 - radius * std::cos(a));
}

CGImagePixel at(const CGImageRef& image, CGPoint p, double scale = 1) {
    return image->pixel(static_cast<std::size_t>(p.x * scale),
                        static_cast<std::size_t>(p.y * scale));
}

// A view whose drawing leaves the context in a failed state that is not
// for want of memory (a scale of zero cannot be inverted).
class UndrawableView : public NSView {
  public:
    void drawRect(CGRect) override {
        CGContextScaleCTM(NSGraphicsContext::currentCGContext(), 0, 0);
    }
};

// Another plug-in's editor: its view has an own size of `own` points and it
// states no preferred size.
class PlainEditor : public AUViewController, public AUAudioUnitFactory {
  public:
    PlainEditor(CGSize own, bool undrawable) : own_(own), undrawable_(undrawable) {}
    void loadView() override {
        const CGRect frame = CGRectMake(0, 0, own_.width, own_.height);
        setView(undrawable_ ? NSView::create<UndrawableView>(frame) : NSView::create(frame));
    }
    std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription& desc,
                                            std::shared_ptr<NSError>* outError) override {
        return AUAudioUnit::instantiate<VantrelAudioUnit>(desc, outError);
    }

  private:
    CGSize own_;
    bool undrawable_;
};

Outcome snapshotOf(std::shared_ptr<PlainEditor> editor, std::vector<std::string> args) {
    std::ostringstream out, err;
    HostEnvironment env{out, err, false};
    args.insert(args.begin(), "snapshot");
    const PlugInLoader loader = [editor](const std::optional<std::string>&,
                                         std::shared_ptr<NSError>*) {
        HostedPlugIn plugIn;
        plugIn.principalObject = editor;
        plugIn.factory = editor;
        plugIn.componentDescription = hostedComponentDescription();
        return std::optional<HostedPlugIn>(plugIn);
    };
    const int status = runHost(args, env, loader);
    return {status, out.str(), err.str()};
}

TEST(Snapshot, DefaultIsThePreferredSizeAtScaleOne) {
    TempDir dir;
    const Outcome run = snapshot({dir.file("editor.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    CGImageRef image = readPng(dir.file("editor.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 560u);
    EXPECT_EQ(CGImageGetHeight(image), 320u);
    EXPECT_TRUE(isBackground(image->pixel(300, 5)));
    // The editor was connected: the level knob shows Volume's default.
    EXPECT_TRUE(isBlack(at(image, pointerDot(419.2, 115.2, std::log10(3.8458f)))));
    EXPECT_TRUE(isBlack(at(image, pointerDot(148.2667, 115.2, 0.0f)))); // grunt at 0
    EXPECT_EQ(NSImage::defaultBackingScaleFactor(), 1.0);
    EXPECT_EQ(DispatchMainQueue::pendingCount(), 0u);
}

TEST(Snapshot, SizesAndScales) {
    struct Case {
        std::vector<std::string> options;
        std::size_t width, height;
    };
    const Case cases[] = {
        {{"--scale", "2"}, 1120, 640},
        {{"--size", "1120x640"}, 1120, 640},
        {{"--size", "320x560"}, 320, 560},
        {{"--size", "100.5X50", "--scale", "1.5"}, 151, 75},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(dir.file("out.png"));
        const Outcome run = snapshot(args);
        ASSERT_EQ(run.status, 0) << run.err;
        CGImageRef image = readPng(dir.file("out.png"));
        ASSERT_TRUE(image);
        EXPECT_EQ(CGImageGetWidth(image), c.width) << c.options[1];
        EXPECT_EQ(CGImageGetHeight(image), c.height) << c.options[1];
        EXPECT_EQ(NSImage::defaultBackingScaleFactor(), 1.0);
    }
}

TEST(Snapshot, ScaleTwoDrawsTheSameEditorTwiceAsFine) {
    TempDir dir;
    ASSERT_EQ(snapshot({"-P", "Bad Attitude", dir.file("one.png")}).status, 0);
    ASSERT_EQ(snapshot({"-P", "Bad Attitude", "--scale", "2", dir.file("two.png")}).status, 0);
    CGImageRef one = readPng(dir.file("one.png"));
    CGImageRef two = readPng(dir.file("two.png"));
    ASSERT_TRUE(one && two);
    // Grunt stands at 0.93 in that preset; its dot is in the same place.
    const CGPoint dot = pointerDot(148.2667, 115.2, 0.93f);
    EXPECT_TRUE(isBlack(at(one, dot)));
    EXPECT_TRUE(isBlack(at(two, dot, 2)));
}

TEST(Snapshot, SettingsReachTheControlsBeforeTheyAreDrawn) {
    TempDir dir;
    // A saved state with choke on, then a parameter on top of it.
    {
        std::shared_ptr<NSError> error;
        auto unit =
            AUAudioUnit::instantiate<VantrelAudioUnit>(hostedComponentDescription(), &error);
        ASSERT_TRUE(unit);
        unit->parameterTree()->parameterWithAddress(7)->setValue(1.0f);
        ASSERT_TRUE(PropertyList(*unit->fullState()).writeToFile(dir.file("state.plist"), &error));
    }
    const Outcome run = snapshot(
        {"-s", dir.file("state.plist"), "-p", "bypass=On", "-p", "grunt=0.5", dir.file("out.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    CGImageRef image = readPng(dir.file("out.png"));
    ASSERT_TRUE(image);
    EXPECT_TRUE(isBlack(image->pixel(534, 25)));  // choke button: the disc
    EXPECT_TRUE(isBlack(image->pixel(534, 294))); // bypass button: the disc
    EXPECT_TRUE(isBlack(at(image, pointerDot(148.2667, 115.2, 0.5f))));
}

TEST(Snapshot, RefusalsWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{}, 2, "snapshot needs one OUT.png"},
        {{"a.png", "b.png"}, 2, "snapshot needs one OUT.png"},
        {{"--size", "560", "OUT"}, 2, "WIDTHxHEIGHT"},
        {{"--size", "0x320", "OUT"}, 2, "WIDTHxHEIGHT"},
        {{"--size", "-5x320", "OUT"}, 2, "WIDTHxHEIGHT"},
        {{"--size", "nanx320", "OUT"}, 2, "WIDTHxHEIGHT"},
        {{"--size", "560x320px", "OUT"}, 2, "WIDTHxHEIGHT"},
        {{"--scale", "0", "OUT"}, 2, "a scale is a positive number"},
        {{"--scale", "inf", "OUT"}, 2, "a scale is a positive number"},
        {{"--size", "20000x100", "--scale", "2", "OUT"}, 2, "40000x200 pixels"},
        // Sizes in pixels as they are, worked out before anything is made.
        {{"--size", "99999999999999999999x1", "OUT"}, 2, "1e+20x1 pixels"},
        {{"--scale", "1e-300", "OUT"}, 2, "5.6e-298x3.2e-298 pixels"},
        {{"--size", "0.5x320", "OUT"}, 2, "0.5x320 pixels"},
        {{"--scale", "100", "OUT"}, 2, "56000x32000 pixels"},
        {{"--size", "32767x32767", "OUT"}, 2, "32767x32767 pixels"},
        {{"--size", "8192x8193", "OUT"}, 2, "8192x8193 pixels"},
        // The editor is made at its own size first, at the picture's scale.
        {{"--size", "56x32", "--scale", "146", "OUT"}, 2, "own size of 560x320 points"},
        {{"-S", "state.plist", "OUT"}, 2, "snapshot takes no option -S"},
        {{"-P", "No Such Preset", "OUT"}, 1, "unknown preset"},
        {{"-p", "grunt=2", "OUT"}, 1, "grunt"},
        {{"-s", "missing.plist", "OUT"}, 1, "cannot restore state"},
    };
    for (const Case& c : cases) {
        // A folder of its own, so that a row that writes shows as that row.
        TempDir dir;
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "OUT" ? dir.file("out.png") : a);
        const Outcome run = snapshot(args);
        EXPECT_EQ(run.status, c.status) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.message;
    }
}

// The picture is a PNG: a name that says another kind of file is refused
// before anything is drawn, as render refuses one of another audio format.
// The name that counts is that of the file written, a link's target.
TEST(Snapshot, WritesOnlyUnderANameThatSaysPng) {
    struct Case {
        const char* name;
        const char* linkTo; // null: no link
        int status;
    };
    const Case cases[] = {
        {"shot.png", nullptr, 0},    {"shot.PNG", nullptr, 0},      {"shot", nullptr, 0},
        {"shot.jpg", nullptr, 1},    {"shot.JPEG", nullptr, 1},     {"shot.png.svg", nullptr, 1},
        {"shot.png", "shot.jpg", 1}, {"shot.jpg", "target.png", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.linkTo ? std::string(" -> ") + c.linkTo : ""));
        TempDir dir;
        if (c.linkTo != nullptr)
            std::filesystem::create_symlink(c.linkTo, dir.file(c.name));
        const auto before = std::distance(std::filesystem::directory_iterator(dir.path()),
                                          std::filesystem::directory_iterator());
        const Outcome run = snapshot({dir.file(c.name)});
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string written = dir.file(c.linkTo != nullptr ? c.linkTo : c.name);
        if (c.status == 0) {
            EXPECT_TRUE(readPng(written)) << written;
            continue;
        }
        EXPECT_EQ(run.err, "auhost: cannot write '" + dir.file(c.name) + "'" +
                               (c.linkTo != nullptr ? " (a link to '" + written + "')" : "") +
                               ": auhost snapshot writes PNG pictures only; name a .png output\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  before);
    }
}

// A picture whose pixels cannot be had is one line naming its size, and
// nothing is written. (In a child process whose address space is limited.)
TEST(Snapshot, RunningOutOfMemorySaysWhatCouldNotBeHad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers do not run under an address space limit";
#endif
    TempDir dir;
    const ChildOutcome child = runInChild([&] {
        // The picture alone takes 268 MB.
        if (!limitAddressSpace(100 << 20))
            return 98;
        const Outcome run = snapshot({"--size", "8192x8192", dir.file("out.png")});
        std::ofstream(dir.file("said.txt")) << run.err;
        return run.status;
    });
    const std::string said = fileBytes(dir.file("said.txt"));
    EXPECT_TRUE(child.exitedWith(1)) << child.describe();
    EXPECT_EQ(said.rfind("auhost: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("8192x8192 pixels"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
}

// With no size stated by the plug-in, what is checked is its view's own size,
// the size that is made and drawn.
TEST(Snapshot, AnEditorOfItsOwnSizeIsCheckedAtThatSize) {
    struct Case {
        CGSize own;
        std::vector<std::string> options;
        int status;
        const char* said; // in the message, or the picture's size when drawn
        std::size_t width = 0, height = 0;
    };
    const Case cases[] = {
        // Small enough at a scale at which 560x320 points would not be.
        {{10, 10}, {"--scale", "20"}, 0, "", 200, 200},
        {{300, 100}, {}, 0, "", 300, 100},
        {{10, 10}, {"--scale", "4000"}, 2, "the picture would be 40000x40000 pixels"},
        // A small picture of an editor too large to be made at that scale.
        {{4000, 4000},
         {"--size", "10x10", "--scale", "5"},
         2,
         "own size of 4000x4000 points, which at this scale would be 20000x20000 pixels"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = c.options;
        args.push_back(dir.file("out.png"));
        const Outcome run = snapshotOf(std::make_shared<PlainEditor>(c.own, false), args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        if (c.status != 0) {
            EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << run.err;
            continue;
        }
        CGImageRef image = readPng(dir.file("out.png"));
        EXPECT_TRUE(image) << run.err;
        if (!image)
            continue;
        EXPECT_EQ(CGImageGetWidth(image), c.width);
        EXPECT_EQ(CGImageGetHeight(image), c.height);
    }
    EXPECT_EQ(NSImage::defaultBackingScaleFactor(), 1.0);
}

// A drawing that fails for another reason than memory says that reason, and
// writes nothing.
TEST(Snapshot, ADrawingThatFailsSaysWhyAndWritesNothing) {
    TempDir dir;
    const Outcome run =
        snapshotOf(std::make_shared<PlainEditor>(CGSizeMake(40, 30), true), {dir.file("out.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              std::string("auhost: cannot draw the editor as a picture of 40x30 pixels: ") +
                  cairo_status_to_string(CAIRO_STATUS_INVALID_MATRIX) + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Snapshot, OtherCommandsRefuseItsOptionsAndUnitsWithoutAnEditorCannotBeDrawn) {
    std::ostringstream out, err;
    HostEnvironment env{out, err, false};
    EXPECT_EQ(runHost({"list", "--scale", "2"}, env, PlugInLoader(builtInPlugIn)), 2);
    EXPECT_NE(err.str().find("list takes no option --scale (an option of snapshot)"),
              std::string::npos)
        << err.str();

    err.str("");
    TempDir dir;
    const AudioUnitLoader unitOnly = [](std::shared_ptr<NSError>* e) {
        return AUAudioUnit::instantiate<VantrelAudioUnit>(hostedComponentDescription(), e);
    };
    EXPECT_EQ(runHost({"snapshot", dir.file("out.png")}, env, unitOnly), 1);
    EXPECT_NE(err.str().find("editor"), std::string::npos) << err.str();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    err.str("");
    EXPECT_EQ(runHost({"snapshot", dir.path() + "/no/such/folder/out.png"}, env,
                      PlugInLoader(builtInPlugIn)),
              1);
    EXPECT_NE(err.str().find("cannot write"), std::string::npos) << err.str();
}

} // namespace

// The picture goes through the writer's checks: links, files and FIFOs that
// another user put in a sticky folder anyone may write are refused at every
// part of the path (the writer's tests hold every case), and nothing reaches
// what they lead to.
TEST(Snapshot, WhatAnotherUserPlantedInAStickyFolderIsRefused) {
    if (!canBecomeNobody())
        GTEST_SKIP() << "needs root, to run as nobody";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string sticky = ownedFolder(dir.file("sticky"), 0, 01777);
    const std::string hidden = ownedFolder(dir.file("hidden"), 0, 0700);
    const std::string victim = hidden + "/victim.png", fifo = hidden + "/fifo";
    std::ofstream(victim) << "precious";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ChildOutcome planted = runAsNobody(
        [&] {
            std::ofstream(sticky + "/theirs.png") << "theirs";
            return ::symlink(fifo.c_str(), (sticky + "/to-fifo.png").c_str()) == 0 &&
                           ::symlink(victim.c_str(), (sticky + "/to-file.png").c_str()) == 0 &&
                           ::symlink(hidden.c_str(), (sticky + "/dl").c_str()) == 0 &&
                           ::symlink(victim.c_str(), (sticky + "/second.png").c_str()) == 0
                       ? 0
                       : 1;
        },
        std::chrono::minutes(2));
    ASSERT_TRUE(planted.exitedWith(0)) << planted.describe();
    ASSERT_EQ(::symlink("second.png", (sticky + "/chain.png").c_str()), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string where = " in the sticky folder '" + sticky + "' (Permission denied)\n";
    const std::pair<std::string, std::string> cases[] = {
        {sticky + "/to-fifo.png", "it is another user's link" + where},
        {sticky + "/to-file.png", "it is another user's link" + where},
        {sticky + "/dl/victim.png",
         "it passes through '" + sticky + "/dl', another user's link" + where},
        {sticky + "/chain.png",
         "it leads to '" + sticky + "/second.png', another user's link" + where},
        {sticky + "/theirs.png", "it is another user's file" + where},
    };
    for (const auto& [path, why] : cases) {
        const Outcome run = snapshot({"--size", "56x32", path});
        EXPECT_EQ(run.status, 1) << path;
        EXPECT_EQ(run.err, "auhost: cannot write '" + path + "': " + why);
    }
    EXPECT_EQ(fileBytes(victim), "precious");
    EXPECT_EQ(fileBytes(sticky + "/theirs.png"), "theirs");
    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

// A picture that the file system cannot take is one line that names the
// file once, and the older file stays. (In a child process whose files may
// not grow past 1 kB, as on a full disk.)
TEST(Snapshot, AFullDiskNamesTheFileOnce) {
    TempDir dir;
    const std::string out = dir.file("s.png");
    std::ofstream(out) << "older";
    const ChildOutcome child = runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 98;
        const Outcome run = snapshot({out});
        std::ofstream(dir.file("said.txt")) << run.err;
        return run.status;
    });
    EXPECT_TRUE(child.exitedWith(1)) << child.describe();
    EXPECT_EQ(fileBytes(dir.file("said.txt")),
              "auhost: cannot write '" + out + "': " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(fileBytes(out), "older");
}
