// Looking at and driving another program's windows on an X display (the
// virtual display of the window tests): finding a top-level window by its
// title, grabbing its pixels, pressing keys through XTest, asking a window
// to close as a window manager's close button does, and running the program
// itself.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform/coregraphics/CGImage.hpp"
#include "../support/ArgumentVector.hpp"
#include "../support/WaitFor.hpp"

extern char** environ;

namespace xprobe {

using Clock = std::chrono::steady_clock;

using testsupport::waitFor;

// A program started with the environment of this one: the program's path
// and its arguments; its standard error goes to `errorFile` when one is
// named, and its standard output then nowhere.
class Child {
  public:
    explicit Child(const std::string& path) : Child(std::vector<std::string>{path}) {}
    explicit Child(std::vector<std::string> args, const std::string& errorFile = "")
        : started_(Clock::now()) {
        auto argv = argumentVector(args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errorFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    Clock::time_point startTime() const { return started_; }
    // The wait status once it has ended (polled), none while it runs.
    std::optional<int> status() {
        if (!status_ && pid_ > 0) {
            int s = 0;
            if (waitpid(pid_, &s, WNOHANG) == pid_) {
                status_ = s;
                ended_ = Clock::now();
            }
        }
        return status_;
    }
    Clock::time_point endTime() const { return ended_; }

  private:
    pid_t pid_ = -1;
    Clock::time_point started_;
    Clock::time_point ended_;
    std::optional<int> status_;
};

class Display {
  public:
    Display() : d_(XOpenDisplay(nullptr)) {}
    ~Display() {
        if (d_)
            XCloseDisplay(d_);
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    ::Display* get() const { return d_; }
    explicit operator bool() const { return d_ != nullptr; }

    // The window's title: _NET_WM_NAME, else WM_NAME.
    std::string title(Window w) const {
        Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
        Atom netName = XInternAtom(d_, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string result;
        if (XGetWindowProperty(d_, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            result.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
            return result;
        }
        char* name = nullptr;
        if (XFetchName(d_, w, &name) && name) {
            result = name;
            XFree(name);
        }
        return result;
    }

    // A mapped child of the root window titled `title`, or none.
    Window findTopLevel(const std::string& title) const {
        Window root, parent;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = None;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count))
            return None;
        for (unsigned i = 0; i < count && found == None; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable &&
                this->title(children[i]) == title)
                found = children[i];
        }
        if (children)
            XFree(children);
        return found;
    }

    // The window's rectangle on the root window.
    bool geometry(Window w, int& x, int& y, int& width, int& height) const {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d_, w, &a))
            return false;
        Window child;
        XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
        width = a.width;
        height = a.height;
        return true;
    }

    // The pixels of a rectangle of the window, as an opaque bitmap.
    CGImageRef grab(Window w, int x, int y, int width, int height) const {
        XImage* image = XGetImage(d_, w, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image)
            return nullptr;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_surface_flush(surface);
        unsigned char* pixels = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        for (int row = 0; row < height; ++row) {
            auto* out = reinterpret_cast<uint32_t*>(pixels + row * stride);
            for (int col = 0; col < width; ++col)
                out[col] = 0xff000000u | (XGetPixel(image, col, row) & 0xffffffu);
        }
        cairo_surface_mark_dirty(surface);
        XDestroyImage(image);
        return std::make_shared<CGImage>(surface);
    }

    // Gives the window the keyboard focus and presses `key` with Control
    // through XTest, as a person at the keyboard would.
    void pressControlAnd(Window w, KeySym key) const {
        XSetInputFocus(d_, w, RevertToParent, CurrentTime);
        XSync(d_, False);
        KeyCode control = XKeysymToKeycode(d_, XK_Control_L);
        KeyCode code = XKeysymToKeycode(d_, key);
        XTestFakeKeyEvent(d_, control, True, CurrentTime);
        XTestFakeKeyEvent(d_, code, True, CurrentTime);
        XTestFakeKeyEvent(d_, code, False, CurrentTime);
        XTestFakeKeyEvent(d_, control, False, CurrentTime);
        XSync(d_, False);
    }

    // What a window manager sends when the close button is clicked.
    void askToClose(Window w) const {
        XEvent e;
        std::memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XSync(d_, False);
    }

  private:
    ::Display* d_;
};

} // namespace xprobe
