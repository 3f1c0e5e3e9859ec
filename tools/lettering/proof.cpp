// lettering-proof OUT.png [SCALE [knobs|labels|WORD]]
//
// One picture for looking at the lettering where it is used: the six knob
// captions over the knob face at 128 points, the bypass and choke labels at
// the editor's sizes and at square units, mute, and the footer logotype, on
// a dark ground, SCALE pixels per point (2 by default); or only the knobs,
// or only the labels and the footer; or one knob caption over its knob face
// (WORD grunt, wrack, level, ooze, flux or ruin), or one label at the
// editor's size (WORD bypass or choke; mute at the choke label's height).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "platform/appkit/NSBezierPath.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSImage.hpp"

namespace {

constexpr double kWidth = 3 * 138 + 10, kKnobsHeight = 2 * 138 + 10, kLabelsHeight = 200;

void (*const kCaptions[])(CGRect) = {KnobsStyleKit::drawGruntUnderlay, KnobsStyleKit::drawWrackUnderlay,
                                     KnobsStyleKit::drawLevelUnderlay, KnobsStyleKit::drawOozeUnderlay,
                                     KnobsStyleKit::drawFluxUnderlay,  KnobsStyleKit::drawRuinUnderlay};

void drawKnobs() {
    for (int i = 0; i < 6; ++i) {
        const CGRect frame = CGRectMake(10 + (i % 3) * 138, 10 + (i / 3) * 138, 128, 128);
        KnobsStyleKit::drawNeoOverlay(frame);
        kCaptions[i](frame);
    }
}

void drawLabels(double y) {
    KnobsStyleKit::drawBypass(CGRectMake(10, y, 84.48, 25.6));
    KnobsStyleKit::drawChoke(CGRectMake(110, y, 69.12, 25.6));
    KnobsStyleKit::drawMute(CGRectMake(200, y, 51.2, 25.6));
    y += 35;
    KnobsStyleKit::drawBypass(CGRectMake(10, y, 96, 32));
    KnobsStyleKit::drawChoke(CGRectMake(120, y, 80, 32));
    KnobsStyleKit::drawMute(CGRectMake(215, y, 64, 32));
    y += 45;
    KnobsStyleKit::drawVantFooter(CGRectMake(10, y, 400, 120));
}

// Renders a flipped picture of size points on the dark ground, with draw
// on top, at scale pixels per point and writes it to path as a PNG.
bool writeOnGround(const char* path, CGSize size, double scale, std::function<void()> draw,
                   std::string* error) {
    auto image = NSImage::imageWithSize(size, true, [size, draw = std::move(draw)](CGRect) {
        NSColor::colorWithRed(0.16, 0.2, 0.27, 1)->setFill();
        NSBezierPath::bezierPathWithRect(CGRectMake(0, 0, size.width, size.height))->fill();
        draw();
        return true;
    });
    NSImageHints hints;
    hints.backingScaleFactor = scale;
    CGImageRef bitmap = image->CGImageForProposedRect(nullptr, nullptr, &hints);
    return bitmap && CGImageWriteToPNGFile(bitmap, path, error);
}

} // namespace

int main(int argc, char** argv) {
    const std::string part = argc == 4 ? argv[3] : "";
    const char* words[] = {"grunt", "wrack", "level", "ooze", "flux", "ruin"};
    int word = -1;
    for (int i = 0; i < 6; ++i)
        if (part == words[i]) word = i;
    struct Label {
        const char* word;
        void (*draw)(CGRect);
        double width;
    };
    const Label labelWords[] = {{"bypass", KnobsStyleKit::drawBypass, 84.48},
                                {"choke", KnobsStyleKit::drawChoke, 69.12},
                                {"mute", KnobsStyleKit::drawMute, 51.2}};
    const Label* label = nullptr;
    for (const Label& l : labelWords)
        if (part == l.word) label = &l;
    if (argc < 2 || argc > 4 ||
        (argc == 4 && part != "knobs" && part != "labels" && word < 0 && label == nullptr)) {
        std::fprintf(stderr, "usage: lettering-proof OUT.png [SCALE [knobs|labels|WORD]]\n");
        return 2;
    }
    const double scale = argc >= 3 ? std::atof(argv[2]) : 2;
    if (!(scale > 0 && scale <= 16)) {
        std::fprintf(stderr, "lettering-proof: SCALE must be a number from 0 to 16\n");
        return 2;
    }
    std::string error;
    if (label != nullptr) {
        const CGSize size = CGSizeMake(label->width + 20, 25.6 + 20);
        return writeOnGround(argv[1], size, scale,
                             [=] { label->draw(CGRectMake(10, 10, label->width, 25.6)); }, &error)
                   ? 0
                   : 1;
    }
    if (word >= 0) {
        return writeOnGround(argv[1], CGSizeMake(128, 48), scale,
                             [=] {
                                 KnobsStyleKit::drawNeoOverlay(CGRectMake(0, 0, 128, 128));
                                 kCaptions[word](CGRectMake(0, 0, 128, 128));
                             },
                             &error)
                   ? 0
                   : 1;
    }
    const bool knobs = part != "labels", labels = part != "knobs";
    const double height = (knobs ? kKnobsHeight : 0) + (labels ? kLabelsHeight : 0);
    if (!writeOnGround(argv[1], CGSizeMake(kWidth, height), scale,
                       [=] {
                           if (knobs) drawKnobs();
                           if (labels) drawLabels(knobs ? kKnobsHeight : 10);
                       },
                       &error)) {
        std::fprintf(stderr, "lettering-proof: cannot write %s %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
