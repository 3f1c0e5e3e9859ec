// render-artwork NAME WIDTH HEIGHT OUTPUT.png [SCALE]
//
// Renders the style kit's imageOf<NAME> at WIDTH by HEIGHT points, SCALE
// pixels per point (1 by default), to a PNG with transparency.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/appkit/NSImage.hpp"
#include "tools/ArtworkCatalog.hpp"

namespace {

// Lists each catalog name after the usage line, printed by its size and data so that a name need
// not end in a zero byte.
void usage(std::FILE* to) {
    std::fprintf(to, "usage: render-artwork NAME WIDTH HEIGHT OUTPUT.png [SCALE]\n"
                     "names:");
    for (const auto& entry : artworkCatalog())
        std::fprintf(to, " %.*s", static_cast<int>(entry.name.size()), entry.name.data());
    std::fprintf(to, "\n");
}

// A finite number, positive or (when allowZero) zero, else false.
bool parseNumber(const char* text, bool allowZero, double* out) {
    // Rejects input when strtod reads nothing, when text trails the number ("12px"), when the
    // result is infinite or NaN, when it is negative, or when it is zero and allowZero is false.
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(v) || v < 0 || (!allowZero && v == 0))
        return false;
    *out = v;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A lone help flag is the only way to get usage on stdout with exit 0.
    if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        usage(stdout);
        return 0;
    }
    if (argc != 5 && argc != 6) {
        usage(stderr);
        return 2;
    }
    // An unknown name is reported before WIDTH and HEIGHT are parsed.
    const ArtworkEntry* entry = findArtwork(argv[1]);
    if (!entry) {
        std::fprintf(stderr, "render-artwork: no drawing named '%s'\n", argv[1]);
        usage(stderr);
        return 2;
    }
    double width = 0, height = 0, scale = 1;
    if (!parseNumber(argv[2], false, &width) || !parseNumber(argv[3], false, &height)) {
        std::fprintf(stderr, "render-artwork: WIDTH and HEIGHT must be positive numbers\n");
        return 2;
    }
    // When SCALE is omitted, scale keeps its default of 1.
    if (argc == 6 && !parseNumber(argv[5], false, &scale)) {
        std::fprintf(stderr, "render-artwork: SCALE must be a positive number\n");
        return 2;
    }
    auto image = entry->imageOf(CGRectMake(0, 0, width, height));
    NSImageHints hints;
    hints.backingScaleFactor = scale;
    CGImageRef bitmap = image->CGImageForProposedRect(nullptr, nullptr, &hints);
    if (!bitmap) {
        std::fprintf(stderr, "render-artwork: cannot make a %g by %g bitmap at scale %g\n", width,
                     height, scale);
        return 1;
    }
    std::string error;
    // Bad arguments exit with 2, and a failed bitmap or PNG write exits with 1.
    if (!CGImageWriteToPNGFile(bitmap, argv[4], &error)) {
        std::fprintf(stderr, "render-artwork: %s\n", error.c_str());
        return 1;
    }
    // Reports the bitmap's own pixel size rather than one computed from the points and scale.
    std::printf("%s: %zu x %zu pixels\n", argv[4], bitmap->width(), bitmap->height());
    return 0;
}
