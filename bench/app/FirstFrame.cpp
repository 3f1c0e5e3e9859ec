// Whole-process timing of the application's start: from starting the
// program to its first drawn frame (the content area showing its
// background), seen from outside on the display of $DISPLAY.
//
//   app_first_frame VANTREL [RUNS]     (run.sh starts a virtual display)
//
// Each run starts the program, polls the window's pixels every millisecond
// until the content is drawn, then closes the window and waits for the
// program to end. Prints each run and the minimum, median and maximum.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "XProbe.hpp"

using namespace std::chrono_literals;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_first_frame VANTREL [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    xprobe::Display x;
    if (!x) {
        std::fprintf(stderr, "app_first_frame: no display\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        xprobe::Child app(argv[1]);
        Window top = None;
        int left, topY, width, height;
        auto drawn = [&] {
            if (top == None && (top = x.findTopLevel("Vantrel")) == None)
                return false;
            if (!x.geometry(top, left, topY, width, height) || height < 300)
                return false;
            auto c = x.grab(top, 0, height - 300, 400, 300);
            auto p = c ? c->pixel(0, 299) : CGImagePixel{};
            return p.red == 204 && p.green == 34 && p.blue == 68;
        };
        if (!xprobe::waitFor(drawn, testsupport::kPatience, 1ms)) {
            std::fprintf(stderr, "run %d: no frame drawn\n", i + 1);
            return 1;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(xprobe::Clock::now() - app.startTime())
                .count();
        times.push_back(ms);
        std::printf("run %2d: first frame after %.1f ms\n", i + 1, ms);
        x.askToClose(top);
        if (!xprobe::waitFor([&] { return app.status().has_value(); }, testsupport::kPatience,
                             1ms)) {
            std::fprintf(stderr, "run %d: did not end after closing\n", i + 1);
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("start to first frame over %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n",
                runs, times.front(), times[times.size() / 2], times.back());
    return 0;
}
