// The lettered drawings: knob captions on their arc, word labels and the
// footer, from the placement rules down to pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "artwork/knobs/KnobCaptions.hpp"
#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "artwork/stylekit/WordLabels.hpp"
#include "support/GraphicsProbe.hpp"
#include "tools/lettering/Layout.hpp"

using namespace gfxtest;
using lettering::Pt;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kUnit = 1.0 / 144; // a grid unit as a fraction of a caption's frame

void expectRect(CGRect r, double x, double y, double w, double h, double tol = 1e-9) {
    EXPECT_NEAR(r.origin.x, x, tol);
    EXPECT_NEAR(r.origin.y, y, tol);
    EXPECT_NEAR(r.size.width, w, tol);
    EXPECT_NEAR(r.size.height, h, tol);
}

const lettering::CaptionSpec& caption(const std::string& word) {
    for (const auto& c : lettering::captionSpecs())
        if (c.word == word) return c;
    throw std::logic_error(word);
}

// A caption's letters placed, flattened, as fractions of the frame.
std::vector<std::vector<Pt>> placedInk(const lettering::CaptionSpec& spec, std::size_t index) {
    const auto& al = spec.letters[index];
    const auto& l = lettering::letters().at(al.letter);
    return lettering::flatten(
        lettering::mapContour(l.contour, [&](Pt p) { return lettering::placeOnArc(p, l.width, al); }), 64);
}

double segmentDistance(Pt p, Pt a, Pt b) {
    const Pt d = b - a;
    const double len2 = d.x * d.x + d.y * d.y;
    const double t = len2 == 0 ? 0 : std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0, 1.0);
    const Pt q = a + t * d;
    return std::hypot(p.x - q.x, p.y - q.y);
}

// ---- Placement on the arc ------------------------------------------------

TEST(CaptionPlacement, WorkedExamples) {
    // A 13-unit letter upright: its box from (0.46181, 0.05556) to (0.55208, 0.16667).
    const lettering::ArcLetter upright{'o', 0};
    const Pt low = lettering::placeOnArc({0, 0}, 13, upright), high = lettering::placeOnArc({13, 16}, 13, upright);
    EXPECT_NEAR(low.x, 0.46181, 5e-6);
    EXPECT_NEAR(low.y, 1.0 / 6, 1e-12);
    EXPECT_NEAR(high.x, 0.55208, 5e-6);
    EXPECT_NEAR(high.y, 0.05556, 5e-6);
    // The u of grunt's point (1, 9); where the r of grunt starts.
    const auto& grunt = caption("grunt");
    const Pt u = lettering::placeOnArc({1, 9}, 13, grunt.letters[2]);
    EXPECT_NEAR(u.x, 0.46061, 5e-6);
    EXPECT_NEAR(u.y, 0.10489, 5e-6);
    const auto& r = lettering::letters().at('r');
    const Pt rStart = lettering::placeOnArc(r.contour.front().end, 7, grunt.letters[1]);
    EXPECT_NEAR(rStart.x, 0.37840, 5e-6);
    EXPECT_NEAR(rStart.y, 0.14525, 5e-6);
}

// Every caption's ink box is the group rectangle of its table row: the
// first letter touches its left edge, the last its right edge, all within
// 0.1 grid unit; in grunt the u touches the top and the g the bottom.
TEST(CaptionPlacement, InkFillsTheGroupRectangle) {
    for (const auto& spec : lettering::captionSpecs()) {
        SCOPED_TRACE(spec.word);
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        std::vector<double> left(spec.letters.size(), 1e9), right(spec.letters.size(), -1e9);
        std::vector<double> top(spec.letters.size(), 1e9), bottom(spec.letters.size(), -1e9);
        for (std::size_t i = 0; i < spec.letters.size(); ++i) {
            for (const auto& ring : placedInk(spec, i)) {
                for (Pt p : ring) {
                    left[i] = std::min(left[i], p.x), right[i] = std::max(right[i], p.x);
                    top[i] = std::min(top[i], p.y), bottom[i] = std::max(bottom[i], p.y);
                }
            }
            x0 = std::min(x0, left[i]), x1 = std::max(x1, right[i]);
            y0 = std::min(y0, top[i]), y1 = std::max(y1, bottom[i]);
        }
        const double tol = 0.1 * kUnit;
        EXPECT_NEAR(left.front(), spec.group.x0.f, tol);
        EXPECT_NEAR(right.back(), spec.group.x1.f, tol);
        EXPECT_NEAR(x0, spec.group.x0.f, tol);
        EXPECT_NEAR(x1, spec.group.x1.f, tol);
        EXPECT_NEAR(y0, spec.group.y0.f, tol);
        EXPECT_NEAR(y1, spec.group.y1.f, tol);
        if (spec.word == "grunt") {
            EXPECT_NEAR(top[2], spec.group.y0.f, tol);    // u
            EXPECT_NEAR(bottom[0], spec.group.y1.f, tol); // g
        }
    }
}

// The tips of the knob face's teeth lie on the circle of radius 11/36: no
// caption reaches inside it, and the g's descender touches it.
TEST(CaptionPlacement, OnlyTheGTouchesTheToothCircle) {
    for (const auto& spec : lettering::captionSpecs()) {
        for (std::size_t i = 0; i < spec.letters.size(); ++i) {
            SCOPED_TRACE(spec.word + " letter " + spec.letters[i].letter);
            double nearest = 1e9;
            for (const auto& ring : placedInk(spec, i))
                for (std::size_t k = 0; k < ring.size(); ++k)
                    nearest = std::min(nearest, segmentDistance({0.5, 0.5}, ring[k], ring[(k + 1) % ring.size()]));
            if (spec.letters[i].letter == 'g') {
                EXPECT_NEAR(nearest, 11.0 / 36, 1e-9);
            } else {
                EXPECT_GT(nearest, 11.0 / 36 + 3 * kUnit);
            }
        }
    }
}

// The constants are the letters: each caption path, turned back upright,
// is its letter's contour (to the five decimals' rounding), so a letter
// has one contour wherever it stands; each label path likewise on its grid.
TEST(LetteringConstants, EveryPathIsItsLetterPlaced) {
    for (const auto& d : lettering::captionDrawings()) {
        const auto& spec = caption(d.word);
        const auto& g = spec.group;
        for (std::size_t i = 0; i < d.paths.size(); ++i) {
            const auto& al = spec.letters[i];
            const auto& l = lettering::letters().at(al.letter);
            SCOPED_TRACE(d.word + " letter " + al.letter);
            ASSERT_EQ(d.paths[i].size(), l.contour.size());
            const double th = al.theta * kPi / 180;
            auto upright = [&](Pt f) {
                const double X = (g.x0.f + f.x * (g.x1.f - g.x0.f) - 0.5) * 144;
                const double Y = (g.y0.f + f.y * (g.y1.f - g.y0.f) - 0.5) * 144;
                const double t = X * std::cos(th) + Y * std::sin(th), r = X * std::sin(th) - Y * std::cos(th);
                return Pt{t + l.width / 2 - al.refOffset, r - 48};
            };
            for (std::size_t k = 0; k < l.contour.size(); ++k) {
                ASSERT_EQ(d.paths[i][k].kind, l.contour[k].kind);
                if (l.contour[k].kind == lettering::Kind::Close) continue;
                const Pt p = upright(d.paths[i][k].end);
                EXPECT_NEAR(p.x, l.contour[k].end.x, 0.002);
                EXPECT_NEAR(p.y, l.contour[k].end.y, 0.002);
            }
        }
    }
    const auto labels = lettering::labelDrawings();
    for (std::size_t n = 0; n < labels.size(); ++n) {
        const auto& spec = lettering::labelSpecs()[n];
        for (std::size_t i = 0; i < spec.word.size(); ++i) {
            SCOPED_TRACE(spec.word + " letter " + spec.word[i]);
            const auto& l = lettering::letters().at(spec.word[i]);
            ASSERT_EQ(labels[n].paths[i].size(), l.contour.size());
            for (std::size_t k = 0; k < l.contour.size(); ++k) {
                if (l.contour[k].kind == lettering::Kind::Close) continue;
                const Pt f = labels[n].paths[i][k].end;
                EXPECT_NEAR(f.x * spec.gridWidth - spec.starts[i], l.contour[k].end.x, 0.0006);
                EXPECT_NEAR(20 - f.y * spec.gridHeight, l.contour[k].end.y, 0.0006);
            }
        }
    }
}

TEST(LetteringConstants, GeneratedSourcesAreCurrent) {
    auto read = [](const std::string& rel) {
        std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/" + rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_TRUE(read(lettering::kCaptionSourcePath) == lettering::captionSource())
        << lettering::kCaptionSourcePath << " is stale: run generate-lettering write";
    EXPECT_TRUE(read(lettering::kLabelSourcePath) == lettering::labelSource())
        << lettering::kLabelSourcePath << " is stale: run generate-lettering write";
}

// ---- The drawings --------------------------------------------------------

struct Lettered {
    const char* name;
    void (*draw)(CGRect);
    std::shared_ptr<NSImage> (*image)(CGRect);
    const artwork::LetteredDrawing* data;
    std::vector<int> elements; // per path: move, lines, curves, close
};

const std::vector<Lettered>& allLettered() {
    static const std::vector<Lettered> all = [] {
        std::vector<Lettered> v = {
            {"GruntUnderlay", KnobsStyleKit::drawGruntUnderlay, KnobsStyleKit::imageOfGruntUnderlay,
             &artwork::captions::kGruntCaption, {}},
            {"WrackUnderlay", KnobsStyleKit::drawWrackUnderlay, KnobsStyleKit::imageOfWrackUnderlay,
             &artwork::captions::kWrackCaption, {}},
            {"LevelUnderlay", KnobsStyleKit::drawLevelUnderlay, KnobsStyleKit::imageOfLevelUnderlay,
             &artwork::captions::kLevelCaption, {}},
            {"OozeUnderlay", KnobsStyleKit::drawOozeUnderlay, KnobsStyleKit::imageOfOozeUnderlay,
             &artwork::captions::kOozeCaption, {}},
            {"FluxUnderlay", KnobsStyleKit::drawFluxUnderlay, KnobsStyleKit::imageOfFluxUnderlay,
             &artwork::captions::kFluxCaption, {}},
            {"RuinUnderlay", KnobsStyleKit::drawRuinUnderlay, KnobsStyleKit::imageOfRuinUnderlay,
             &artwork::captions::kRuinCaption, {}},
            {"Bypass", KnobsStyleKit::drawBypass, KnobsStyleKit::imageOfBypass, &artwork::labels::kBypass, {}},
            {"Choke", KnobsStyleKit::drawChoke, KnobsStyleKit::imageOfChoke, &artwork::labels::kChoke, {}},
            {"Mute", KnobsStyleKit::drawMute, KnobsStyleKit::imageOfMute, &artwork::labels::kMute, {}},
            {"VantFooter", KnobsStyleKit::drawVantFooter, KnobsStyleKit::imageOfVantFooter,
             &artwork::labels::kVantFooter, {}},
        };
        for (auto& d : v)
            for (std::size_t p = 0; p < d.data->pathCount; ++p) d.elements.push_back(int(d.data->paths[p].count));
        return v;
    }();
    return all;
}

// One white fill per letter, in the word's order, nothing
// stroked; the path holds the letter's elements as built; white stays the
// fill colour.
TEST(LetteredDrawings, OneWhiteFillPerLetter) {
    const std::size_t letters[] = {5, 5, 5, 4, 4, 4, 6, 5, 4, 7};
    for (std::size_t n = 0; n < allLettered().size(); ++n) {
        const auto& d = allLettered()[n];
        SCOPED_TRACE(d.name);
        DrawingCanvas canvas(200, 200);
        NSColor::colorWithRed(0, 0, 0, 1)->setFill();
        d.draw(CGRectMake(0, 0, 200, 200));
        ASSERT_EQ(canvas.paints().size(), letters[n]);
        for (std::size_t p = 0; p < canvas.paints().size(); ++p) {
            const auto& paint = canvas.paints()[p];
            EXPECT_EQ(paint.mode, kCGPathFill);
            EXPECT_EQ(paint.color->red(), 1);
            EXPECT_EQ(paint.color->green(), 1);
            EXPECT_EQ(paint.color->blue(), 1);
            EXPECT_EQ(paint.color->alpha(), 1);
            EXPECT_EQ(static_cast<int>(paint.path.elementCount()), d.elements[p]);
        }
        const auto fill = canvas.context()->fillColor();
        EXPECT_EQ(fill->red(), 1);
        EXPECT_EQ(fill->alpha(), 1);
    }
}

TEST(LetteredDrawings, CaptionGroupRectangles) {
    struct Case {
        const artwork::LetteredDrawing* d;
        double x, y, w, h;
    };
    const Case cases[] = {
        {&artwork::captions::kGruntCaption, 22.61, 5.42, 55.56, 20.93},
        {&artwork::captions::kWrackCaption, 17.83, 5.2, 63.82, 21.89},
        {&artwork::captions::kLevelCaption, 20.18, 5.46, 57.08, 18.96},
        {&artwork::captions::kOozeCaption, 24.37, 5.87, 51.28, 16.27},
        {&artwork::captions::kFluxCaption, 27.04, 4.65, 45.3, 17.09},
        {&artwork::captions::kRuinCaption, 28.95, 3.04, 40.58, 18.22},
    };
    for (const Case& c : cases) expectRect(artwork::snapRect(CGRectMake(0, 0, 100, 100), c.d->group), c.x, c.y, c.w, c.h, 1e-9);
    expectRect(artwork::snapRect(CGRectMake(13, 7, 57, 61), artwork::captions::kFluxCaption.group), 28.04, 9.65, 26.3,
               10.09, 1e-9);
}

// Where the flux caption's f begins, in two frames; the constants rebuild
// the design's points to within 0.06 grid unit.
TEST(LetteredDrawings, FluxFirstPoint) {
    struct Case {
        CGRect frame;
        double x, y;
    };
    const Case cases[] = {{CGRectMake(0, 0, 100, 100), 27.489376, 12.6614502},
                          {CGRectMake(13, 7, 57, 61), 28.300896, 14.3799902}};
    for (const Case& c : cases) {
        DrawingCanvas canvas(100, 100);
        KnobsStyleKit::drawFluxUnderlay(c.frame);
        ASSERT_FALSE(canvas.paints().empty());
        const CGPoint first = canvas.paints()[0].path.element(0).points[0];
        EXPECT_NEAR(first.x, c.x, 0.06 * c.frame.size.width / 144);
        EXPECT_NEAR(first.y, c.y, 0.06 * c.frame.size.height / 144);
    }
}

// No ink outside G; none inside the teeth's circle; across a stem of the u
// of grunt at 10 points a unit: line, inline, line.
TEST(LetteredDrawings, CaptionPixels) {
    const double size = 1440;
    auto image = render(KnobsStyleKit::imageOfGruntUnderlay(CGRectMake(0, 0, size, size)));
    ASSERT_TRUE(image);
    const CGRect g = artwork::snapRect(CGRectMake(0, 0, size, size), artwork::captions::kGruntCaption.group);
    const double r = 11.0 / 36 * size;
    std::size_t outside = 0, inCircle = 0, painted = 0;
    for (std::size_t y = 0; y < image->height(); ++y) {
        for (std::size_t x = 0; x < image->width(); ++x) {
            const auto p = image->pixel(x, y);
            if (p.alpha == 0) continue;
            ++painted;
            EXPECT_TRUE(p.red == p.alpha && p.green == p.alpha && p.blue == p.alpha) << "not white at " << x << "," << y;
            if (x + 1 < g.origin.x || x > g.origin.x + g.size.width || y + 1 < g.origin.y ||
                y > g.origin.y + g.size.height)
                ++outside;
            if (std::hypot(x + 0.5 - size / 2, y + 0.5 - size / 2) < r - 1) ++inCircle;
        }
    }
    EXPECT_GT(painted, 0u);
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(inCircle, 0u);

    const auto& u = caption("grunt").letters[2];
    auto at = [&](double x, double y) {
        const Pt f = lettering::placeOnArc({x, y}, 13, u);
        return probe(image, f.x * size, f.y * size);
    };
    EXPECT_TRUE(isWhite(at(0.5, 12)));
    EXPECT_TRUE(isClear(at(1.5, 12)));
    EXPECT_TRUE(isWhite(at(2.5, 12)));
    EXPECT_TRUE(isClear(at(6.5, 8))); // the counter
    EXPECT_TRUE(isWhite(at(6.5, 0.5)));
    EXPECT_TRUE(isClear(at(6.5, 1.5)));
    EXPECT_TRUE(isWhite(at(6.5, 2.5)));
}

TEST(LetteredDrawings, LabelGroupRectangles) {
    struct Case {
        const artwork::LetteredDrawing* d;
        CGRect frame;
        double x, y, w, h;
    };
    using artwork::labels::kBypass, artwork::labels::kChoke, artwork::labels::kMute;
    const Case cases[] = {
        {&kBypass, CGRectMake(0, 0, 96, 32), 4.36, 4.06, 88, 24},
        {&kChoke, CGRectMake(0, 0, 80, 32), 3.91, 4.93, 73, 20},
        {&kMute, CGRectMake(0, 0, 64, 32), 3.39, 4.35, 58, 20},
        {&kBypass, CGRectMake(0, 0, 84.48, 25.6), 3.36, 4.06, 78, 19},
        {&kChoke, CGRectMake(0, 0, 69.12, 25.6), 3.91, 3.93, 63, 16},
        {&kBypass, CGRectMake(10.5, 20.25, 96, 32), 14.86, 24.31, 88, 24},
        {&kBypass, CGRectMake(0, 0, 97, 32), 4.36, 4.06, 89, 24},
        {&kBypass, CGRectMake(0, 0, 96, 33), 4.36, 5.06, 88, 24},
        {&kBypass, CGRectMake(0, 0, 1000, 1000), 43.36, 140.06, 917, 750},
        {&kBypass, CGRectMake(0, 0, 0, 0), 0.36, 0.06, 0, 0},
        {&kChoke, CGRectMake(0, 0, 0, 0), -0.09, -0.07, 0, 0},
        {&kMute, CGRectMake(0, 0, 0, 0), 0.39, 0.35, 0, 0},
        {&kBypass, CGRectMake(0, 0, 3.3, 1), 0.36, 0.06, 3, 1},
        {&kBypass, CGRectMake(96, 32, -96, -32), 4.36, 4.06, 88, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame.origin.x << "," << c.frame.origin.y << " " << c.frame.size.width
                                        << "x" << c.frame.size.height);
        expectRect(artwork::snapRect(c.frame, c.d->group), c.x, c.y, c.w, c.h, 1e-9);
    }
}

// Tight bounds of each letter's points, in the frame.
CGRect letterBounds(const std::vector<CGPaintRecord>& paints, std::size_t i) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    const CGPath& path = paints[i].path;
    for (std::size_t k = 0; k < path.elementCount(); ++k) {
        const auto e = path.element(k);
        const int n = e.type == kCGPathElementAddCurveToPoint ? 3 : e.type == kCGPathElementCloseSubpath ? 0 : 1;
        // Curves reach their end points; control points are left out.
        if (n) {
            const CGPoint p = e.points[n - 1];
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
    }
    return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

// bypass at 96 by 32, one unit to the point: the b's stem from x 4.36 to
// 7.36 and y 4.06 to 24.06; y and p down to 28.06; the second s from 79.36
// to 92.36, the first s's shape moved 15 units; in the b the band is
// painted and the inline and the counter are not.
TEST(LetteredDrawings, BypassAtOneUnitAPoint) {
    DrawingCanvas canvas(96, 32);
    KnobsStyleKit::drawBypass(CGRectMake(0, 0, 96, 32));
    const auto& paints = canvas.paints();
    ASSERT_EQ(paints.size(), 6u);
    const CGRect b = letterBounds(paints, 0);
    EXPECT_NEAR(b.origin.x, 4.36, 1e-9);
    EXPECT_NEAR(b.origin.y, 4.06, 1e-9);
    const double fifth = 5e-4; // the b's points are five-decimal fractions of 88 and 24 units
    EXPECT_NEAR(b.origin.y + b.size.height, 24.06, fifth);
    EXPECT_NEAR(paints[0].path.element(4).points[0].x, 7.36, 0.001); // the stem's top right corner
    EXPECT_NEAR(CGRectGetMaxY(letterBounds(paints, 1)), 28.06, 1e-9);
    EXPECT_NEAR(CGRectGetMaxY(letterBounds(paints, 2)), 28.06, 1e-9);
    const CGRect s2 = letterBounds(paints, 5), s1 = letterBounds(paints, 4);
    EXPECT_NEAR(s2.origin.x, 79.36, fifth);
    EXPECT_NEAR(CGRectGetMaxX(s2), 92.36, fifth);
    ASSERT_EQ(paints[4].path.elementCount(), paints[5].path.elementCount());
    for (std::size_t k = 0; k < paints[4].path.elementCount(); ++k) {
        const auto a = paints[4].path.element(k), c = paints[5].path.element(k);
        ASSERT_EQ(a.type, c.type);
        if (a.type == kCGPathElementCloseSubpath) continue;
        EXPECT_NEAR(c.points[0].x - a.points[0].x, 15, 0.001);
        EXPECT_NEAR(c.points[0].y, a.points[0].y, 1e-12);
    }
    EXPECT_NEAR(s2.size.width, s1.size.width, 0.001);

    const double scale = 10;
    auto image = render(KnobsStyleKit::imageOfBypass(CGRectMake(0, 0, 96, 32)), scale);
    ASSERT_TRUE(image);
    EXPECT_TRUE(isWhite(probe(image, 4.86, 6.06, scale)));
    EXPECT_TRUE(isWhite(probe(image, 6.86, 6.06, scale)));
    EXPECT_TRUE(isClear(probe(image, 5.86, 6.06, scale)));
    EXPECT_TRUE(isClear(probe(image, 10.86, 16.06, scale)));
}

// The first letter touches the group's left edge and the last its right
// edge; b, h, k and t touch its top, y and p its bottom; choke and mute
// stand on its bottom edge.
TEST(LetteredDrawings, LabelsFillTheirGroup) {
    auto extent = [](const artwork::LetteredDrawing& d, std::size_t i, int which) {
        double v = which < 2 ? 1e9 : -1e9;
        for (std::size_t k = 0; k < d.paths[i].count; ++k) {
            const auto& e = d.paths[i].elements[k];
            if (e.op == artwork::LetterOp::Close) continue;
            const double c = which % 2 == 0 ? e.x : e.y;
            v = which < 2 ? std::min(v, c) : std::max(v, c);
        }
        return v;
    };
    enum { MinX, MinY, MaxX, MaxY };
    for (const auto* d : {&artwork::labels::kBypass, &artwork::labels::kChoke, &artwork::labels::kMute,
                          &artwork::labels::kVantFooter}) {
        EXPECT_EQ(extent(*d, 0, MinX), 0);
        EXPECT_EQ(extent(*d, d->pathCount - 1, MaxX), 1);
        for (std::size_t i = 0; i < d->pathCount; ++i) {
            EXPECT_GE(extent(*d, i, MinX), 0);
            EXPECT_LE(extent(*d, i, MaxX), 1);
            EXPECT_GE(extent(*d, i, MinY), 0);
            EXPECT_LE(extent(*d, i, MaxY), 1);
        }
    }
    using artwork::labels::kBypass, artwork::labels::kChoke, artwork::labels::kMute;
    EXPECT_EQ(extent(kBypass, 0, MinY), 0);               // b
    EXPECT_EQ(extent(kChoke, 1, MinY), 0);                // h
    EXPECT_EQ(extent(kChoke, 3, MinY), 0);                // k
    EXPECT_EQ(extent(kMute, 2, MinY), 0);                 // t
    EXPECT_EQ(extent(kBypass, 1, MaxY), 1);               // y
    EXPECT_EQ(extent(kBypass, 2, MaxY), 1);               // p
    EXPECT_EQ(extent(kChoke, 0, MaxY), 1);
    EXPECT_EQ(extent(kMute, 0, MaxY), 1);
    EXPECT_EQ(extent(artwork::labels::kVantFooter, 0, MaxY), 1);
    EXPECT_EQ(extent(artwork::labels::kVantFooter, 3, MinY), 0); // the t reaches the top
}

TEST(LetteredDrawings, FooterGroupRectangle) {
    const auto& g = artwork::labels::kVantFooter.group;
    expectRect(artwork::snapRect(CGRectMake(0, 0, 1000, 1000), g), 12.71, 219.86, 976, 469);
    expectRect(artwork::snapRect(CGRectMake(100, 200, 2000, 3000), g), 124.71, 859.86, 1953, 1406);
    expectRect(artwork::snapRect(CGRectMake(0, 0, 0, 0), g), -0.29, -0.14, 0, 0);
    expectRect(artwork::snapRect(CGRectMake(1000, 0, -1000, 1000), g), 12.71, 219.86, 976, 469);
    expectRect(artwork::snapRect(CGRectMake(0, 0, 17, 10), g), -0.29, 1.86, 17, 5);
}

// Two images of one frame are two objects with the same pixels; the frame's
// origin changes nothing. A zero-size frame gives the labels and the footer
// an empty group, so they paint nothing (a caption's group keeps the
// fractions of a point its offsets add).
TEST(LetteredDrawings, ImagesOfEveryLetteredDrawing) {
    for (const auto& d : allLettered()) {
        SCOPED_TRACE(d.name);
        auto a = d.image(CGRectMake(0, 0, 96, 40)), b = d.image(CGRectMake(50, 50, 96, 40));
        ASSERT_NE(a, b);
        EXPECT_TRUE(a->isFlipped());
        EXPECT_EQ(a->size().width, 96);
        EXPECT_EQ(a->size().height, 40);
        auto pa = render(a, 2), pb = render(b, 2);
        ASSERT_TRUE(pa && pb);
        EXPECT_FALSE(allClear(pa));
        EXPECT_TRUE(pa->pixelsEqual(*pb));
        if (std::string(d.name).find("Underlay") == std::string::npos) {
            DrawingCanvas canvas(10, 10);
            d.draw(CGRectMake(3, 3, 0, 0));
            EXPECT_TRUE(allClear(canvas.image()));
        }
    }
}

} // namespace
