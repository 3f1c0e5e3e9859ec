// Waits, on the display of $DISPLAY, until a top-level window titled TITLE
// is shown and drawn: its pixel at (X, Y) has the colour RRGGBB (hex).
// Exits 0 then, 1 when that never comes (a bound that stops only a hang).
//
//   window_shown Vantrel 300 5 cc2244     (cpu.sh, before it measures)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "XProbe.hpp"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: window_shown TITLE X Y RRGGBB\n");
        return 2;
    }
    const std::string title = argv[1];
    const int px = std::atoi(argv[2]), py = std::atoi(argv[3]);
    const unsigned long colour = std::strtoul(argv[4], nullptr, 16);
    xprobe::Display x;
    if (!x) {
        std::fprintf(stderr, "window_shown: no display\n");
        return 1;
    }
    const bool shown = xprobe::waitFor(
        [&] {
            const Window top = x.findTopLevel(title);
            int left = 0, topY = 0, width = 0, height = 0;
            if (top == None || !x.geometry(top, left, topY, width, height) || px >= width ||
                py >= height)
                return false;
            const auto image = x.grab(top, px, py, 1, 1);
            if (!image)
                return false;
            const CGImagePixel p = image->pixel(0, 0);
            return static_cast<unsigned long>(p.red) == ((colour >> 16) & 0xff) &&
                   static_cast<unsigned long>(p.green) == ((colour >> 8) & 0xff) &&
                   static_cast<unsigned long>(p.blue) == (colour & 0xff);
        },
        testsupport::kPatience, std::chrono::milliseconds(10));
    if (!shown)
        std::fprintf(stderr, "window_shown: no window '%s' drawn\n", title.c_str());
    return shown ? 0 : 1;
}
