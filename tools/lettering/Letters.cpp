// The letters of the lettering, each written once, upright on the grid.
//
// Shared proportions: stems and bars 3 units; bowl corners 5.5 wide and 5
// high at the top (4.5 at the bottom); counters 3.5 wide, 3 high at their
// corners; the band's inner edge runs 1 unit inside every edge, so inner
// corners are 1 unit smaller (outline) or larger (counter). Every stroke
// crossover is the r's, moved to its stroke.
#include <cmath>
#include <stdexcept>

#include "tools/lettering/LetterShapes.hpp"

namespace lettering {
namespace {

using B = ContourBuilder;

StrokeFrame up(double x0) { return StrokeFrame::upright(x0); }

// The r: a stem and an arm under the x-height line; its crossover is the
// one every other stroke crossover copies.
Letter letterR() {
    B b;
    const auto s = up(0);
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 16});
    b.line({7, 16});
    b.line({7, 13});
    b.line({6, 13});
    b.curve({4.934, 12.966}, {4.167, 12.779}, {3.7, 12.437});
    b.curve({3.234, 12.095}, {3, 11.45}, {3, 10.5});
    b.upperCut(s);
    b.line({2, 10.6});
    b.curve({2.017, 11.8}, {2.355, 12.658}, {3.013, 13.175});
    b.curve({3.671, 13.691}, {4.667, 13.966}, {6, 14});
    b.line({6, 15});
    b.line({1, 15});
    b.stripRightEdge(s);
    b.line({3, 0});
    b.line({0, 0});
    b.lowerCut(s);
    b.line({1, 1});
    b.line({2, 1});
    b.line({2, 6});
    b.close();
    return b.take('r', 7, 0, 16);
}

// The b, point by point, as fractions of the bypass label's 88 by 24 grid
// (y down from the ascender line): end point, first and second control.
Letter letterB() {
    struct Row {
        char k;
        double x, y, c1x, c1y, c2x, c2y;
    };
    static const Row rows[] = {
        {'M', 0.02273, 0.58229, 0, 0, 0, 0},
        {'C', 0.01136, 0.52812, 0.02273, 0.57465, 0.01894, 0.55660},
        {'C', 0.00000, 0.45729, 0.00379, 0.49965, 0.00000, 0.47604},
        {'L', 0.00000, 0.00000, 0, 0, 0, 0},
        {'L', 0.03409, 0.00000, 0, 0, 0, 0},
        {'L', 0.03409, 0.16667, 0, 0, 0, 0},
        {'L', 0.08523, 0.16667, 0, 0, 0, 0},
        {'C', 0.12940, 0.22292, 0.10265, 0.16667, 0.11738, 0.18542},
        {'C', 0.14773, 0.37500, 0.14143, 0.26042, 0.14754, 0.31110},
        {'L', 0.14773, 0.62917, 0, 0, 0, 0},
        {'C', 0.12969, 0.77760, 0.14754, 0.69098, 0.14152, 0.74046},
        {'C', 0.08608, 0.83333, 0.11785, 0.81475, 0.10331, 0.83333},
        {'L', 0.06193, 0.83333, 0, 0, 0, 0},
        {'C', 0.01761, 0.77552, 0.04413, 0.83333, 0.02936, 0.81406},
        {'C', 0.00000, 0.62500, 0.00587, 0.73698, 0.00000, 0.68681},
        {'L', 0.00000, 0.54583, 0, 0, 0, 0},
        {'L', 0.00511, 0.56458, 0, 0, 0, 0},
        {'C', 0.01136, 0.59062, 0.00890, 0.57985, 0.01098, 0.58854},
        {'L', 0.01136, 0.62500, 0, 0, 0, 0},
        {'C', 0.02557, 0.74583, 0.01136, 0.67500, 0.01610, 0.71527},
        {'C', 0.06193, 0.79167, 0.03504, 0.77640, 0.04716, 0.79167},
        {'L', 0.08608, 0.79167, 0, 0, 0, 0},
        {'C', 0.12188, 0.74687, 0.10028, 0.79167, 0.11222, 0.77673},
        {'C', 0.13636, 0.62500, 0.13153, 0.71702, 0.13636, 0.67640},
        {'L', 0.13636, 0.37604, 0, 0, 0, 0},
        {'C', 0.12145, 0.25313, 0.13636, 0.32396, 0.13139, 0.28298},
        {'C', 0.08523, 0.20833, 0.11151, 0.22327, 0.09943, 0.20833},
        {'L', 0.02273, 0.20833, 0, 0, 0, 0},
        {'L', 0.02273, 0.04167, 0, 0, 0, 0},
        {'L', 0.01136, 0.04167, 0, 0, 0, 0},
        {'L', 0.01136, 0.45729, 0, 0, 0, 0},
        {'C', 0.01705, 0.48906, 0.01136, 0.46494, 0.01326, 0.47552},
        {'C', 0.02841, 0.53438, 0.02084, 0.50260, 0.02462, 0.51771},
        {'C', 0.03409, 0.58229, 0.03220, 0.55104, 0.03409, 0.56702},
        {'L', 0.03409, 0.60313, 0, 0, 0, 0},
        {'C', 0.04304, 0.68646, 0.03409, 0.64410, 0.03707, 0.67187},
        {'C', 0.07386, 0.70833, 0.04901, 0.70104, 0.05928, 0.70833},
        {'C', 0.10497, 0.68281, 0.08882, 0.70833, 0.09919, 0.69983},
        {'C', 0.11364, 0.58333, 0.11075, 0.66579, 0.11364, 0.63265},
        {'L', 0.11364, 0.41667, 0, 0, 0, 0},
        {'C', 0.10497, 0.31719, 0.11364, 0.36735, 0.11075, 0.33421},
        {'C', 0.07386, 0.29167, 0.09919, 0.30017, 0.08882, 0.29167},
        {'C', 0.04304, 0.31354, 0.05928, 0.29167, 0.04901, 0.29896},
        {'C', 0.03409, 0.39687, 0.03707, 0.32812, 0.03409, 0.35590},
        {'L', 0.03409, 0.49479, 0, 0, 0, 0},
        {'C', 0.02869, 0.47396, 0.03371, 0.49271, 0.03191, 0.48577},
        {'C', 0.02273, 0.45000, 0.02547, 0.46215, 0.02348, 0.45417},
        {'L', 0.02273, 0.39167, 0, 0, 0, 0},
        {'C', 0.03622, 0.28021, 0.02291, 0.33750, 0.02741, 0.30035},
        {'C', 0.07386, 0.25000, 0.04503, 0.26006, 0.05757, 0.25000},
        {'C', 0.11236, 0.28594, 0.09110, 0.25000, 0.10393, 0.26198},
        {'C', 0.12500, 0.41667, 0.12078, 0.30990, 0.12500, 0.35348},
        {'L', 0.12500, 0.58333, 0, 0, 0, 0},
        {'C', 0.11236, 0.71406, 0.12500, 0.64652, 0.12078, 0.69010},
        {'C', 0.07386, 0.75000, 0.10393, 0.73802, 0.09110, 0.75000},
        {'C', 0.03551, 0.71771, 0.05663, 0.75000, 0.04385, 0.73923},
        {'C', 0.02273, 0.60417, 0.02718, 0.69619, 0.02291, 0.65833},
        {'L', 0.02273, 0.58229, 0, 0, 0, 0},
    };
    auto unit = [](double fx, double fy) { return Pt{fx * 88, 20 - fy * 24}; };
    B b;
    int index = 0;
    for (const Row& r : rows) {
        // Its crossover: strip edges at elements 1-2 and 31-33, cuts at
        // 16-17 and 45-46.
        if (index == 1 || index == 31) b.beginStrip();
        if (index == 16 || index == 45) b.beginCut();
        switch (r.k) {
        case 'M': b.move(unit(r.x, r.y)); break;
        case 'L': b.line(unit(r.x, r.y)); break;
        default: b.curve(unit(r.c1x, r.c1y), unit(r.c2x, r.c2y), unit(r.x, r.y)); break;
        }
        if (index == 2 || index == 33) b.endStrip();
        if (index == 17 || index == 46) b.endCut();
        ++index;
    }
    b.close();
    return b.take('b', 13, 0, 20);
}

// Bowl pieces shared by o, c, e, g, p: outline O (0..13 by 0..16), its
// inner edge I, the counter C (3..10 by 3..13) and the counter's band edge E.
constexpr Pt kOTL{5.5, 11}, kOTR{7.5, 11}, kOBL{5.5, 4.5}, kOBR{7.5, 4.5};
constexpr Pt kCT{6.5, 10}, kCB{6.5, 6};

// Counters and the band edges around them turn squarer corners than the
// outline, as in the b.
constexpr double kCounter = 1.3;

Letter letterO() {
    B b;
    const auto s = up(0);
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 11});
    b.arc(kOTL, 5.5, 5, 180, 90);
    b.line({7.5, 16});
    b.arc(kOTR, 5.5, 5, 90, 0);
    b.line({13, 4.5});
    b.arc(kOBR, 5.5, 4.5, 0, -90);
    b.line({5.5, 0});
    b.arc(kOBL, 5.5, 4.5, 270, 180);
    b.lowerCut(s);
    b.line({1, 4.5});
    b.arc(kOBL, 4.5, 3.5, 180, 270);
    b.line({7.5, 1});
    b.arc(kOBR, 4.5, 3.5, 270, 360);
    b.line({12, 11});
    b.arc(kOTR, 4.5, 4, 0, 90);
    b.line({5.5, 15});
    b.arc(kOTL, 4.5, 4, 90, 180);
    b.stripRightEdge(s);
    b.arc(kCB, 3.5, 3, 180, 270, kCounter);
    b.arc(kCB, 3.5, 3, 270, 360, kCounter);
    b.line({10, 10});
    b.arc(kCT, 3.5, 3, 0, 90, kCounter);
    b.arc(kCT, 3.5, 3, 90, 180, kCounter);
    b.upperCut(s);
    b.line({2, 10});
    b.arc(kCT, 4.5, 4, 180, 90, kCounter);
    b.arc(kCT, 4.5, 4, 90, 0, kCounter);
    b.line({11, 6});
    b.arc(kCB, 4.5, 4, 0, -90, kCounter);
    b.arc(kCB, 4.5, 4, 270, 180, kCounter);
    b.close();
    return b.take('o', 13, 0, 16);
}

double deg(double rad) { return rad * 180 / 3.14159265358979323846; }

// Angles at which the bowl's curves cross the terminals' heights.
double angleAt(double cy, double ry, double y) { return deg(std::asin((y - cy) / ry)); }

Letter letterC() {
    B b;
    const auto s = up(0);
    // The terminals are cut across at heights 11 and 5, from 9.9 to 13; the
    // counter's right corners end on them.
    const Pt tUp{6.5, 11}, tUpBand{6.5, 12}, tLow{6.5, 5}, tLowBand{6.5, 4};
    const double iUp = angleAt(kOTR.y, 4, 12);  // outline's inner edge at the upper end band
    const double iLow = angleAt(kOBR.y, 3.5, 4);
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 11});
    b.arc(kOTL, 5.5, 5, 180, 90);
    b.line({7.5, 16});
    b.arc(kOTR, 5.5, 5, 90, 0);
    b.line({9.9, 11});
    b.arc(tUp, 3.4, 2, 0, 90, kCounter);
    b.arc(kCT, 3.5, 3, 90, 180, kCounter);
    b.upperCut(s);
    b.line({2, 10});
    b.arc(kCT, 4.5, 4, 180, 90, kCounter);
    b.arc(tUpBand, 4.4, 2, 90, 0, kCounter);
    b.line({kOTR.x + 4.5 * std::cos(iUp * 3.14159265358979323846 / 180), 12});
    b.arc(kOTR, 4.5, 4, iUp, 90);
    b.line({5.5, 15});
    b.arc(kOTL, 4.5, 4, 90, 180);
    b.stripRightEdge(s);
    b.arc(kCB, 3.5, 3, 180, 270, kCounter);
    b.arc(tLow, 3.4, 2, 270, 360, kCounter);
    b.line({13, 5});
    b.line({13, 4.5});
    b.arc(kOBR, 5.5, 4.5, 0, -90);
    b.line({5.5, 0});
    b.arc(kOBL, 5.5, 4.5, 270, 180);
    b.lowerCut(s);
    b.line({1, 4.5});
    b.arc(kOBL, 4.5, 3.5, 180, 270);
    b.line({7.5, 1});
    b.arc(kOBR, 4.5, 3.5, 270, 360 + iLow);
    b.line({10.9, 4});
    b.arc(tLowBand, 4.4, 2, 0, -90, kCounter);
    b.arc(kCB, 4.5, 4, 270, 180, kCounter);
    b.close();
    return b.take('c', 13, 0, 16);
}

Letter letterE() {
    B b;
    const auto s = up(0);
    const Pt tLow{6.5, 5}, tLowBand{6.5, 4}; // the lower terminal, as in the c
    const double iLow = angleAt(kOBR.y, 3.5, 4);
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 11});
    b.arc(kOTL, 5.5, 5, 180, 90);
    b.line({7.5, 16});
    b.arc(kOTR, 5.5, 5, 90, 0);
    b.line({13, 7}); // down to the bar's underside
    b.line({4, 7});
    b.line({4, 10});
    b.line({10, 10}); // the bar's top is the eye's floor
    b.arc(kCT, 3.5, 3, 0, 90, kCounter);
    b.arc(kCT, 3.5, 3, 90, 180, kCounter);
    b.upperCut(s);
    b.line({2, 10});
    b.arc(kCT, 4.5, 4, 180, 90, kCounter);
    b.arc(kCT, 4.5, 4, 90, 0, kCounter);
    b.line({11, 9});
    b.line({5, 9});
    b.line({5, 8});
    b.line({12, 8});
    b.line({12, 11});
    b.arc(kOTR, 4.5, 4, 0, 90);
    b.line({5.5, 15});
    b.arc(kOTL, 4.5, 4, 90, 180);
    b.stripRightEdge(s);
    b.arc(kCB, 3.5, 3, 180, 270, kCounter);
    b.arc(tLow, 3.4, 2, 270, 360, kCounter);
    b.line({13, 5});
    b.line({13, 4.5});
    b.arc(kOBR, 5.5, 4.5, 0, -90);
    b.line({5.5, 0});
    b.arc(kOBL, 5.5, 4.5, 270, 180);
    b.lowerCut(s);
    b.line({1, 4.5});
    b.arc(kOBL, 4.5, 3.5, 180, 270);
    b.line({7.5, 1});
    b.arc(kOBR, 4.5, 3.5, 270, 360 + iLow);
    b.line({10.9, 4});
    b.arc(tLowBand, 4.4, 2, 0, -90, kCounter);
    b.arc(kCB, 4.5, 4, 270, 180, kCounter);
    b.close();
    return b.take('e', 13, 0, 16);
}

// Two-storey a: an arch from a terminal cut upright at x 2 into the right
// stem, and a lower bowl whose flat top stops 1 unit short of the stem.
Letter letterA() {
    B b;
    const auto s = up(10);
    const Pt arch{7.55, 11}, archIn{6.5, 10}, bowlBL{5.5, 4.5}, bowlTL{5.5, 5.5}, cnt{6.5, 5.5};
    b.move({12, 6});
    b.stripLeftEdge(s);
    b.line({10, 10});
    b.arc(archIn, 3.5, 3, 0, 90, kCounter);
    b.line({2, 13});
    b.line({2, 16});
    b.line({7.55, 16});
    b.arc(arch, 5.45, 5, 90, 0);
    b.upperCut(s);
    b.line({12, 11});
    b.arc(arch, 4.45, 4, 0, 90);
    b.line({3, 15});
    b.line({3, 14});
    b.line({6.5, 14});
    b.arc(archIn, 4.5, 4, 90, 0, kCounter);
    b.stripRightEdge(s);
    b.line({13, 0});
    b.line({5.5, 0});
    b.arc(bowlBL, 5.5, 4.5, 270, 180);
    b.line({0, 5.5});
    b.arc(bowlTL, 5.5, 4.5, 180, 90);
    b.line({9, 10});
    b.line({9, 7});
    b.line({6.5, 7});
    b.arc(cnt, 3.5, 1.5, 90, 180, kCounter);
    b.arc(cnt, 3.5, 2.5, 180, 270, kCounter);
    b.arc(cnt, 3.5, 2.5, 270, 360, kCounter);
    b.lowerCut(s);
    b.line({11, 5.5});
    b.arc(cnt, 4.5, 3.5, 0, -90, kCounter);
    b.arc(cnt, 4.5, 3.5, 270, 180, kCounter);
    b.arc(cnt, 4.5, 2.5, 180, 90, kCounter);
    b.line({8, 8});
    b.line({8, 9});
    b.line({5.5, 9});
    b.arc(bowlTL, 4.5, 3.5, 90, 180);
    b.line({1, 4.5});
    b.arc(bowlBL, 4.5, 3.5, 180, 270);
    b.line({12, 1});
    b.close();
    return b.take('a', 13, 0, 16);
}

Letter letterP() {
    B b;
    const auto s = up(0);
    const Pt bowlBR{7.5, 4.9}; // the b's bowl, its right side from 4.9 to 11
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 16});
    b.line({7.5, 16});
    b.arc(kOTR, 5.5, 5, 90, 0);
    b.line({13, 4.9});
    b.arc(bowlBR, 5.5, 4.9, 0, -90);
    b.line({3, 0});
    b.line({3, -4});
    b.line({0, -4});
    b.lowerCut(s);
    b.line({1, -3});
    b.line({2, -3});
    b.line({2, 1});
    b.line({7.5, 1});
    b.arc(bowlBR, 4.5, 3.9, 270, 360);
    b.line({12, 11});
    b.arc(kOTR, 4.5, 4, 0, 90);
    b.line({1, 15});
    b.stripRightEdge(s);
    b.arc(kCB, 3.5, 3, 180, 270, kCounter);
    b.arc(kCB, 3.5, 3, 270, 360, kCounter);
    b.line({10, 10});
    b.arc(kCT, 3.5, 3, 0, 90, kCounter);
    b.arc(kCT, 3.5, 3, 90, 180, kCounter);
    b.upperCut(s);
    b.line({2, 10});
    b.arc(kCT, 4.5, 4, 180, 90, kCounter);
    b.arc(kCT, 4.5, 4, 90, 0, kCounter);
    b.line({11, 6});
    b.arc(kCB, 4.5, 4, 0, -90, kCounter);
    b.arc(kCB, 4.5, 4, 270, 180, kCounter);
    b.close();
    return b.take('p', 13, -4, 16);
}

// n and h: a stem and a shoulder into a right stem; h's stem rises to the
// ascender line.
Letter letterNH(char name, double stemTop) {
    B b;
    const auto s = up(0);
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, stemTop});
    if (stemTop > 16) {
        b.line({3, stemTop});
        b.line({3, 16});
    }
    b.line({7.5, 16});
    b.arc(kOTR, 5.5, 5, 90, 0);
    b.line({13, 0});
    b.line({10, 0});
    b.line({10, 10});
    b.arc(kCT, 3.5, 3, 0, 90, kCounter);
    b.arc(kCT, 3.5, 3, 90, 180, kCounter);
    b.upperCut(s);
    b.line({2, 10});
    b.arc(kCT, 4.5, 4, 180, 90, kCounter);
    b.arc(kCT, 4.5, 4, 90, 0, kCounter);
    b.line({11, 1});
    b.line({12, 1});
    b.line({12, 11});
    b.arc(kOTR, 4.5, 4, 0, 90);
    if (stemTop > 16) {
        b.line({2, 15});
        b.line({2, stemTop - 1});
        b.line({1, stemTop - 1});
    } else {
        b.line({1, 15});
    }
    b.stripRightEdge(s);
    b.line({3, 0});
    b.line({0, 0});
    b.lowerCut(s);
    b.line({1, 1});
    b.line({2, 1});
    b.close();
    return b.take(name, 13, 0, stemTop);
}

Letter letterM() {
    B b;
    const auto s = up(0);
    const Pt a1{5.5, 10.5}, a2{13.5, 10.5}, sh{13.5, 11};
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 16});
    b.line({13.5, 16});
    b.arc(sh, 5.5, 5, 90, 0);
    b.line({19, 0});
    b.line({16, 0});
    b.line({16, 10.5});
    b.arc(a2, 2.5, 2.5, 0, 90, kCounter);
    b.arc(a2, 2.5, 2.5, 90, 180, kCounter);
    b.line({11, 0});
    b.line({8, 0});
    b.line({8, 10.5});
    b.arc(a1, 2.5, 2.5, 0, 90, kCounter);
    b.arc(a1, 2.5, 2.5, 90, 180, kCounter);
    b.upperCut(s);
    b.line({2, 10.5});
    b.arc(a1, 3.5, 3.5, 180, 90, kCounter);
    b.arc(a1, 3.5, 3.5, 90, 0, kCounter);
    b.line({9, 1});
    b.line({10, 1});
    b.line({10, 10.5});
    b.arc(a2, 3.5, 3.5, 180, 90, kCounter);
    b.arc(a2, 3.5, 3.5, 90, 0, kCounter);
    b.line({17, 1});
    b.line({18, 1});
    b.line({18, 11});
    b.arc(sh, 4.5, 4, 0, 90);
    b.line({1, 15});
    b.stripRightEdge(s);
    b.line({3, 0});
    b.line({0, 0});
    b.lowerCut(s);
    b.line({1, 1});
    b.line({2, 1});
    b.close();
    return b.take('m', 19, 0, 16);
}

Letter letterU() {
    B b;
    const auto s = up(0);
    const Pt bl{5.5, 5};
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 16});
    b.line({3, 16});
    b.upperCut(s);
    b.line({2, 15});
    b.line({1, 15});
    b.stripRightEdge(s);
    b.arc(kCB, 3.5, 3, 180, 270, kCounter);
    b.arc(kCB, 3.5, 3, 270, 360, kCounter);
    b.line({10, 16});
    b.line({13, 16});
    b.line({13, 0});
    b.line({5.5, 0});
    b.arc(bl, 5.5, 5, 270, 180);
    b.lowerCut(s);
    b.line({1, 5});
    b.arc(bl, 4.5, 4, 180, 270);
    b.line({12, 1});
    b.line({12, 15});
    b.line({11, 15});
    b.line({11, 6});
    b.arc(kCB, 4.5, 4, 0, -90, kCounter);
    b.arc(kCB, 4.5, 4, 270, 180, kCounter);
    b.close();
    return b.take('u', 13, 0, 16);
}

// y: the u's upper part with the right stem running on into a tail along the
// descender line. Its left arm stands 0.025 above the x-height line.
Letter letterY() {
    B b;
    const auto s = up(0);
    const Pt bl{5.5, 5}, tailOut{7.5, 0.5}, tailIn{7.5, 0};
    const double armTop = 16.025;
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, armTop});
    b.line({3, armTop});
    b.upperCut(s);
    b.line({2, armTop - 1});
    b.line({1, armTop - 1});
    b.stripRightEdge(s);
    b.arc(kCB, 3.5, 3, 180, 270, kCounter);
    b.arc(kCB, 3.5, 3, 270, 360, kCounter);
    b.line({10, 16});
    b.line({13, 16});
    b.line({13, 0.5});
    b.arc(tailOut, 5.5, 4.5, 0, -90);
    b.line({2, -4});
    b.line({2, -1});
    b.line({7.5, -1});
    b.arc(tailIn, 2.5, 1, 270, 360, kCounter);
    b.line({5.5, 0});
    b.arc(bl, 5.5, 5, 270, 180);
    b.lowerCut(s);
    b.line({1, 5});
    b.arc(bl, 4.5, 4, 180, 270);
    b.line({11, 1});
    b.line({11, 0});
    b.arc(tailIn, 3.5, 2, 0, -90, kCounter);
    b.line({3, -2});
    b.line({3, -3});
    b.line({7.5, -3});
    b.arc(tailOut, 4.5, 3.5, 270, 360);
    b.line({12, 15});
    b.line({11, 15});
    b.line({11, 6});
    b.arc(kCB, 4.5, 4, 0, -90, kCounter);
    b.arc(kCB, 4.5, 4, 270, 180, kCounter);
    b.close();
    return b.take('y', 13, -4, armTop);
}

// g: a bowl whose right side is a stem running down into the tail of the y.
Letter letterG() {
    B b;
    const auto s = up(0);
    const Pt tailOut{7.5, 0.5}, tailIn{7.5, 0};
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 11});
    b.arc(kOTL, 5.5, 5, 180, 90);
    b.line({13, 16});
    b.line({13, 0.5});
    b.arc(tailOut, 5.5, 4.5, 0, -90);
    b.line({2, -4});
    b.line({2, -1});
    b.line({7.5, -1});
    b.arc(tailIn, 2.5, 1, 270, 360, kCounter);
    b.line({5.5, 0});
    b.arc(kOBL, 5.5, 4.5, 270, 180);
    b.lowerCut(s);
    b.line({1, 4.5});
    b.arc(kOBL, 4.5, 3.5, 180, 270);
    b.line({11, 1});
    b.line({11, 0});
    b.arc(tailIn, 3.5, 2, 0, -90, kCounter);
    b.line({3, -2});
    b.line({3, -3});
    b.line({7.5, -3});
    b.arc(tailOut, 4.5, 3.5, 270, 360);
    b.line({12, 15});
    b.line({5.5, 15});
    b.arc(kOTL, 4.5, 4, 90, 180);
    b.stripRightEdge(s);
    b.arc(kCB, 3.5, 3, 180, 270, kCounter);
    b.arc(kCB, 3.5, 3, 270, 360, kCounter);
    b.line({10, 10});
    b.arc(kCT, 3.5, 3, 0, 90, kCounter);
    b.arc(kCT, 3.5, 3, 90, 180, kCounter);
    b.upperCut(s);
    b.line({2, 10});
    b.arc(kCT, 4.5, 4, 180, 90, kCounter);
    b.arc(kCT, 4.5, 4, 90, 0, kCounter);
    b.line({11, 6});
    b.arc(kCB, 4.5, 4, 0, -90, kCounter);
    b.arc(kCB, 4.5, 4, 270, 180, kCounter);
    b.close();
    return b.take('g', 13, -4, 16);
}

// w: three stems on one bottom, the left corner rounded, two counters with
// round bottoms.
Letter letterW() {
    B b;
    const auto s = up(0);
    const Pt bl{5.5, 5}, c1{5.5, 5.5}, c2{13.5, 5.5};
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 16});
    b.line({3, 16});
    b.upperCut(s);
    b.line({2, 15});
    b.line({1, 15});
    b.stripRightEdge(s);
    b.line({3, 5.5});
    b.arc(c1, 2.5, 2.5, 180, 270, kCounter);
    b.arc(c1, 2.5, 2.5, 270, 360, kCounter);
    b.line({8, 16});
    b.line({11, 16});
    b.line({11, 5.5});
    b.arc(c2, 2.5, 2.5, 180, 270, kCounter);
    b.arc(c2, 2.5, 2.5, 270, 360, kCounter);
    b.line({16, 16});
    b.line({19, 16});
    b.line({19, 0});
    b.line({5.5, 0});
    b.arc(bl, 5.5, 5, 270, 180);
    b.lowerCut(s);
    b.line({1, 5});
    b.arc(bl, 4.5, 4, 180, 270);
    b.line({18, 1});
    b.line({18, 15});
    b.line({17, 15});
    b.line({17, 5.5});
    b.arc(c2, 3.5, 3.5, 0, -90, kCounter);
    b.arc(c2, 3.5, 3.5, 270, 180, kCounter);
    b.line({10, 15});
    b.line({9, 15});
    b.line({9, 5.5});
    b.arc(c1, 3.5, 3.5, 0, -90, kCounter);
    b.arc(c1, 3.5, 3.5, 270, 180, kCounter);
    b.close();
    return b.take('w', 19, 0, 16);
}

// t: stem 1..4, crossbar 0..7 on the x-height, foot curving right to 8.
Letter letterT() {
    B b;
    const auto s = up(1);
    const Pt outer{5.5, 4.5}, inner{6.5, 5.5}; // the l's foot, one unit further right
    b.move({3, 6});
    b.stripLeftEdge(s);
    b.line({1, 13});
    b.line({0, 13});
    b.line({0, 16});
    b.line({1, 16});
    b.line({1, 20});
    b.line({4, 20});
    b.line({4, 16});
    b.line({7, 16});
    b.line({7, 13});
    b.line({4, 13});
    b.upperCut(s);
    b.line({3, 14});
    b.line({6, 14});
    b.line({6, 15});
    b.line({3, 15});
    b.line({3, 19});
    b.line({2, 19});
    b.line({2, 15});
    b.line({1, 15});
    b.line({1, 14});
    b.line({2, 14});
    b.stripRightEdge(s);
    b.line({4, 5.5});
    b.arc(inner, 2.5, 2.5, 180, 270, kCounter);
    b.line({8, 3});
    b.line({8, 0});
    b.line({5.5, 0});
    b.arc(outer, 4.5, 4.5, 270, 180);
    b.lowerCut(s);
    b.line({2, 4.5});
    b.arc(outer, 3.5, 3.5, 180, 270);
    b.line({7, 1});
    b.line({7, 2});
    b.line({6.5, 2});
    b.arc(inner, 3.5, 3.5, 270, 180, kCounter);
    b.close();
    return b.take('t', 8, 0, 20);
}

// l: a stem turning right into a foot, the r's arm mirrored to the baseline.
Letter letterL() {
    B b;
    const auto s = up(0);
    const Pt outer{4.5, 4.5}, inner{5.5, 5.5};
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 20});
    b.line({3, 20});
    b.upperCut(s);
    b.line({2, 19});
    b.line({1, 19});
    b.stripRightEdge(s);
    b.line({3, 5.5});
    b.arc(inner, 2.5, 2.5, 180, 270, kCounter);
    b.line({7, 3});
    b.line({7, 0});
    b.line({4.5, 0});
    b.arc(outer, 4.5, 4.5, 270, 180);
    b.lowerCut(s);
    b.line({1, 4.5});
    b.arc(outer, 3.5, 3.5, 180, 270);
    b.line({6, 1});
    b.line({6, 2});
    b.line({5.5, 2});
    b.arc(inner, 3.5, 3.5, 270, 180, kCounter);
    b.close();
    return b.take('l', 7, 0, 20);
}

// f: a stem with a rounded top turning into an arm along the ascender line,
// and a bar to the right below the x-height.
Letter letterF() {
    B b;
    const auto s = up(0);
    const Pt hook{5, 15}, under{6, 14.5};
    const double barTop = 14, barBottom = 11;
    b.move({0, 15}); // where the stem's left edge turns into the hook
    b.arc(hook, 5, 5, 180, 90);
    b.line({7, 20});
    b.line({7, 17});
    b.line({6, 17});
    b.arc(under, 3, 2.5, 90, 180, kCounter);
    b.line({3, barTop});
    b.line({7, barTop});
    b.line({7, barBottom});
    b.line({3, barBottom});
    b.upperCut(s);
    b.line({2, barBottom + 1});
    b.line({6, barBottom + 1});
    b.line({6, barTop - 1});
    b.line({2, barTop - 1});
    b.line({2, 14.5});
    b.arc(under, 4, 3.5, 180, 90, kCounter);
    b.line({6, 19});
    b.line({5, 19});
    b.arc(hook, 4, 4, 90, 180);
    b.stripRightEdge(s);
    b.line({3, 0});
    b.line({0, 0});
    b.lowerCut(s);
    b.line({1, 1});
    b.line({2, 1});
    b.stripLeftEdge(s);
    b.close();
    return b.take('f', 7, 0, 20);
}

// i: the dot (outline clockwise, its inner edge anticlockwise), then the stem.
Letter letterI() {
    B b;
    const auto s = up(0);
    b.move({0, 20});
    b.line({3, 20});
    b.line({3, 18.5});
    b.arc({1.5, 18.5}, 1.5, 1.5, 0, -180);
    b.close();
    b.move({1, 19});
    b.line({1, 18.5});
    b.arc({1.5, 18.5}, 0.5, 0.5, 180, 360);
    b.line({2, 19});
    b.close();
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 16});
    b.line({3, 16});
    b.upperCut(s);
    b.line({2, 15});
    b.line({1, 15});
    b.stripRightEdge(s);
    b.line({3, 0});
    b.line({0, 0});
    b.lowerCut(s);
    b.line({1, 1});
    b.line({2, 1});
    b.close();
    return b.take('i', 3, 0, 20);
}

Pt meet(Pt p, Pt d, Pt q, Pt e) {
    const double den = d.x * e.y - d.y * e.x;
    const Pt w = q - p;
    const double t = (w.x * e.y - w.y * e.x) / den;
    return p + t * d;
}

Pt unitVec(Pt a) {
    const double l = std::hypot(a.x, a.y);
    return {a.x / l, a.y / l};
}

// k: stem, a straight arm rising to the x-height (its end cut along the
// x-height line and upright at x 12), and a leg that turns like a shoulder
// into the right stem. The upper cut of the crossover meets the junction.
Letter letterK() {
    B b;
    const auto s = up(0);
    const Pt dir = unitVec({7.6, 4.4});   // the arm, upwards to the right
    const Pt right{dir.y, -dir.x};        // across it, downwards
    const Pt upperStart{3, 11.6};
    const Pt lowerStart = upperStart + 3 * right;
    const Pt armEndLow = meet(lowerStart, dir, {12, 0}, {0, 1});
    const Pt armMeetsLeg = meet(lowerStart, dir, {0, 11}, {1, 0});
    const Pt leg{armMeetsLeg.x, 6};
    // The band's inner edges along the arm.
    const Pt in1 = upperStart + 1 * right, in2 = upperStart + 2 * right;
    const Pt i1 = meet(in1, dir, {2, 0}, {0, 1});
    const Pt i2 = meet(in1, dir, {0, 15}, {1, 0});
    const Pt i3 = meet(in2, dir, {11, 0}, {0, 1});
    const Pt i4 = meet(in2, dir, {0, 10}, {1, 0});
    b.move({2, 6});
    b.stripLeftEdge(s);
    b.line({0, 20});
    b.line({3, 20});
    b.line(upperStart);
    b.line({10.6, 16});
    b.line({12, 16});
    b.line(armEndLow);
    b.line(armMeetsLeg);
    b.arc(leg, 13 - leg.x, 5, 90, 0);
    b.line({13, 0});
    b.line({10, 0});
    b.line({10, 6});
    b.arc(leg, 10 - leg.x, 2, 0, 90, kCounter);
    b.line({3, 8});
    // The upper cut, from the junction's corner to the inner edge's corner.
    b.beginCut();
    b.curve({2.967, 8.0465}, {2.809, 8.2009}, {2.525, 8.4651});
    b.curve({2.242, 8.7284}, {2.067, 8.907}, {2, 9});
    b.endCut();
    b.line({leg.x, 9});
    b.arc(leg, 11 - leg.x, 3, 90, 0, kCounter);
    b.line({11, 1});
    b.line({12, 1});
    b.line({12, 6});
    b.arc(leg, 12 - leg.x, 4, 0, 90);
    b.line(i4);
    b.line(i3);
    b.line({11, 15});
    b.line(i2);
    b.line(i1);
    b.line({2, 19});
    b.line({1, 19});
    b.stripRightEdge(s);
    b.line({3, 0});
    b.line({0, 0});
    b.lowerCut(s);
    b.line({1, 1});
    b.line({2, 1});
    b.close();
    return b.take('k', 13, 0, 20);
}

// v: two straight strokes on a flat foot; the crossover follows the left one.
Letter letterV() {
    const Pt dir = unitVec({-5, 16}); // the left stroke, upwards
    const double across = 3 / dir.y;  // a stroke's width along a row
    const std::vector<Pt> outline = {{5, 0}, {0, 16}, {across, 16}, {6.5, 16 - (6.5 - across) / 5 * 16},
                                     {13 - across, 16}, {13, 16}, {8, 0}};
    const std::vector<Pt> inset = insetPolygon(outline, 1);
    // Put the crossover's middle on the stroke's middle height.
    StrokeFrame f{{5, 0}, dir};
    const double mid = (8 - 0) / dir.y; // distance along the stroke to height 8
    f.origin = Pt{5, 0} + (mid - 7.5) * dir;
    B b;
    b.move(f.at(2, 6));
    b.stripLeftEdge(f);
    b.line(outline[1]);
    b.line(outline[2]);
    b.upperCut(f);
    b.line(inset[2]);
    b.line(inset[1]);
    b.stripRightEdge(f);
    b.line(outline[3]);
    b.line(outline[4]);
    b.line(outline[5]);
    b.line(outline[6]);
    b.line(outline[0]);
    b.lowerCut(f);
    b.line(inset[0]);
    b.line(inset[6]);
    b.line(inset[5]);
    b.line(inset[4]);
    b.line(inset[3]);
    b.close();
    return b.take('v', 13, 0, 16);
}

// z: two bars and a diagonal of 3 units; the crossover follows the diagonal.
Letter letterZ() {
    // Row width h of the diagonal between the bars so that it is 3 units
    // thick: 10 h = 3 sqrt((13 - h)^2 + 100).
    const double h = (-234 + std::sqrt(234.0 * 234 + 4 * 91 * 2421.0)) / 182;
    const std::vector<Pt> v = {{0, 16}, {13, 16}, {13, 13}, {h, 3}, {13, 3},
                               {13, 0}, {0, 0},   {0, 3},   {13 - h, 13}, {0, 13}};
    const std::vector<Pt> w = insetPolygon(v, 1);
    const Pt dir = unitVec(v[8] - v[7]);
    // Crossover centred on the diagonal's middle.
    const Pt centre{6.5, 8};
    StrokeFrame f{{0, 0}, dir};
    const Pt across{dir.y, -dir.x};
    f.origin = centre - 1.5 * across - 7.5 * dir;
    B b;
    b.move(f.at(2, 6));
    b.stripLeftEdge(f);
    b.line(v[8]);
    b.line(v[9]);
    b.line(v[0]);
    b.line(v[1]);
    b.line(v[2]);
    b.upperCut(f);
    b.line(w[2]);
    b.line(w[1]);
    b.line(w[0]);
    b.line(w[9]);
    b.line(w[8]);
    b.stripRightEdge(f);
    b.line(v[3]);
    b.line(v[4]);
    b.line(v[5]);
    b.line(v[6]);
    b.line(v[7]);
    b.lowerCut(f);
    b.line(w[7]);
    b.line(w[6]);
    b.line(w[5]);
    b.line(w[4]);
    b.line(w[3]);
    b.close();
    return b.take('z', 13, 0, 16);
}

// x: two crossing strokes. The crossing strip runs along the falling stroke
// through the middle; the cuts lie on the rising stroke, either side of it.
Letter letterX() {
    const double h = [] {
        // Row width h so that a stroke from (0, 0) to (13 - h, 16) is 3 thick.
        return (-234 + std::sqrt(234.0 * 234 + 4 * 247 * 3825.0)) / 494;
    }();
    const Pt centre{6.5, 8};
    const Pt rise = unitVec({13 - h, 16}); // lower left to upper right
    const Pt fall = unitVec({-(13 - h), 16}); // lower right to upper left
    const auto cross = [](Pt p0, Pt d0, Pt p1, Pt d1) { return meet(p0, d0, p1, d1); };
    const Pt lt = cross({0, 0}, rise, {13 - h, 0}, fall);  // left notch
    const Pt tt = cross({0, 0}, rise, {13, 0}, fall);      // top notch
    const Pt rt = cross({h, 0}, rise, {13, 0}, fall);      // right notch
    const Pt bt = cross({h, 0}, rise, {13 - h, 0}, fall);  // bottom notch
    const std::vector<Pt> v = {{0, 0}, lt, {0, 16}, {h, 16}, tt, {13 - h, 16}, {13, 16}, rt, {13, 0}, {13 - h, 0}, bt, {h, 0}};
    const std::vector<Pt> w = insetPolygon(v, 1);
    auto centred = [&](Pt dir, double shift) {
        StrokeFrame f{{0, 0}, dir};
        const Pt across{dir.y, -dir.x};
        f.origin = centre - 1.5 * across - (7.5 + shift) * dir;
        return f;
    };
    const StrokeFrame strip = centred(fall, 0);
    const double cutShift = 1.2;
    const StrokeFrame lowCut = centred(rise, cutShift);
    const StrokeFrame highCut = centred(rise, -cutShift);
    B b;
    b.move(strip.at(2, 6));
    b.stripLeftEdge(strip);
    b.line(v[2]);
    b.line(v[3]);
    b.line(v[4]);
    b.line(v[5]);
    b.line(v[6]);
    b.upperCut(highCut);
    b.line(w[6]);
    b.line(w[5]);
    b.line(w[4]);
    b.line(w[3]);
    b.line(w[2]);
    b.stripRightEdge(strip);
    b.line(v[8]);
    b.line(v[9]);
    b.line(v[10]);
    b.line(v[11]);
    b.line(v[0]);
    b.lowerCut(lowCut);
    b.line(w[0]);
    b.line(w[11]);
    b.line(w[10]);
    b.line(w[9]);
    b.line(w[8]);
    b.close();
    return b.take('x', 13, 0, 16);
}

// A rounded corner of a path: from where it leaves the straight run towards
// corner, a circular arc of radius r turning onto the run towards next.
struct Turn {
    Pt start;
    Pt centre;
    double r, a0, a1;
};

Turn turnAt(Pt from, Pt corner, Pt next, double r) {
    const Pt d1 = unitVec(corner - from), d2 = unitVec(next - corner);
    const double angle = std::atan2(d1.x * d2.y - d1.y * d2.x, d1.x * d2.x + d1.y * d2.y); // + turns left
    const Pt start = corner - r * std::tan(std::abs(angle) / 2) * d1;
    const Pt toCentre = angle > 0 ? Pt{-d1.y, d1.x} : Pt{d1.y, -d1.x};
    const Pt centre = start + r * toCentre;
    const double a0 = deg(std::atan2(start.y - centre.y, start.x - centre.x));
    return {start, centre, r, a0, a0 + deg(angle)};
}

void turn(B& b, Pt corner, Pt next, double r) {
    const Turn t = turnAt(b.current(), corner, next, r);
    b.lineIfApart(t.start);
    b.arc(t.centre, t.r, t.r, t.a0, t.a1);
}

// s: no crossover. The outer line runs all around, from terminal to
// terminal: it leaves the underside of the spine on a slant down to the
// right and goes on as the lower bowl's right edge. Above the slant the line
// of the upper counter, coming round the spine's top, ends in a point on the
// right side; below it the line of the lower counter ends in a short hook.
// The slant and the two ends are cut at 45 degrees, the slant 1 unit wide
// and about 1 unit clear of each end, so the inline of the upper part opens to the
// right of the slant and that of the lower part into the lower counter.
Letter letterS() {
    const Pt oTR{7.5, 11}, oTL{5.5, 11}; // upper bowl; the lower one is the o's
    const Pt upIn{6.5, 11}, upCnt{6.5, 11.25};
    const Pt spL{3, 9.5};            // the spine's left corner; the spine runs from 6.5 to 9.5
    const Pt spR{10, 6.7}, tip{13, 6.7}; // its top turns down the right side into the point
    const Pt hookIn{10, 5.3}, hookOut{11, 4.3};
    // The slant's edges lie on x + y = k, halfway between the point and the hook.
    const double kTip = tip.x + tip.y, kHook = hookIn.x + hookIn.y;
    const double kHi = (kTip + kHook) / 2 + std::sqrt(0.5), kLo = kHi - std::sqrt(2.0);
    // The lower counter: its left corner ends upright on the terminal at
    // 3.075, like the c's; its right corner ends upright in the hook.
    const double lowTerm = 3.075;
    const Pt cntL{6.5, 5}, bandL{6.5, 4}, cntR{6.5, hookIn.y}, bandR{6.5, hookOut.y};
    const double iUp = angleAt(oTR.y, 4, 12), iLow = angleAt(kOBL.y, 3.5, 4);
    // The slant's lower edge turns off the spine on radius rSpine and onto the
    // right side on rRight, each edge above it on a radius 1 unit larger;
    // both edges come onto the right side where the bowl's corner begins.
    const double rSpine = 1.5, rRight = (kLo - 12 - kOBR.y) / std::tan(3.14159265358979323846 / 8);
    B b;
    b.move(tip);
    // The point's cut, then round onto the underside of the upper counter's line.
    const Turn intoSpine = turnAt(tip, {kTip - 8.5, 8.5}, {6.5, 8.5}, rSpine + 2);
    b.beginCut();
    b.line(intoSpine.start);
    b.endCut();
    b.arc(intoSpine.centre, intoSpine.r, intoSpine.r, intoSpine.a0, intoSpine.a1);
    b.line({6.5, 8.5});
    b.arc(upCnt, 4.5, 2.75, 270, 180, kCounter);
    b.arc(upCnt, 4.5, 2.75, 180, 90, kCounter);
    b.arc({6.5, 12}, 4.5, 2, 90, 0, kCounter);
    b.line({oTR.x + 4.5 * std::cos(iUp * 3.14159265358979323846 / 180), 12});
    b.arc(oTR, 4.5, 4, iUp, 90);
    b.line({5.5, 15});
    b.arc(oTL, 4.5, 4, 90, 180);
    b.line({1, 9.5});
    b.arc(spL, 2, 2, 180, 270);
    // The slant's upper edge, from the spine's inline down to the right edge.
    const Pt slantHi{kHi - 7.5, 7.5}, rightHi{13, kHi - 13};
    b.lineIfApart(turnAt(b.current(), slantHi, rightHi, rSpine + 1).start);
    b.beginStrip();
    turn(b, slantHi, rightHi, rSpine + 1);
    turn(b, rightHi, {13, 0}, rRight + 1);
    b.endStrip();
    b.lineIfApart({13, kOBR.y});
    b.arc(kOBR, 5.5, 4.5, 0, -90);
    b.line({5.5, 0});
    b.arc(kOBL, 5.5, 4.5, 270, 180);
    b.line({0, 5});
    b.line({lowTerm, 5});
    b.arc(cntL, cntL.x - lowTerm, 2, 180, 270, kCounter);
    b.arc(cntR, 3.5, cntR.y - 3, 270, 360, kCounter);
    b.beginCut();
    b.line(hookOut);
    b.endCut();
    b.arc(bandR, 4.5, bandR.y - 2, 0, -90, kCounter);
    b.arc(bandL, bandL.x - lowTerm + 1, 2, 270, 180, kCounter);
    b.line({kOBL.x + 4.5 * std::cos((180 - iLow) * 3.14159265358979323846 / 180), 4});
    b.arc(kOBL, 4.5, 3.5, 180 - iLow, 270);
    b.line({7.5, 1});
    b.arc(kOBR, 4.5, 3.5, 270, 360);
    // The slant's lower edge, up from the lower bowl's inline onto the spine's underside.
    const Pt rightLo{12, kLo - 12}, slantLo{kLo - 6.5, 6.5};
    b.lineIfApart(turnAt(b.current(), rightLo, slantLo, rRight).start);
    b.beginStrip();
    turn(b, rightLo, slantLo, rRight);
    turn(b, slantLo, {3, 6.5}, rSpine);
    b.endStrip();
    b.line({3, 6.5});
    b.arc(spL, 3, 3, 270, 180);
    b.line({0, 11});
    b.arc(oTL, 5.5, 5, 180, 90);
    b.line({7.5, 16});
    b.arc(oTR, 5.5, 5, 90, 0);
    b.line({10, 11});
    b.arc(upIn, 3.5, 2, 0, 90, kCounter);
    b.arc(upCnt, 3.5, 1.75, 90, 180, kCounter);
    b.arc(upCnt, 3.5, 1.75, 180, 270, kCounter);
    b.line({spR.x, 9.5});
    b.arc(spR, tip.x - spR.x, 9.5 - spR.y, 90, 0);
    b.close();
    return b.take('s', 13, 0, 16);
}

} // namespace

const std::map<char, Letter>& letters() {
    static const std::map<char, Letter> all = [] {
        std::map<char, Letter> m;
        for (Letter l : {letterA(), letterB(), letterC(), letterE(), letterF(), letterG(), letterNH('h', 20),
                         letterI(), letterK(), letterL(), letterM(), letterNH('n', 16), letterO(), letterP(),
                         letterR(), letterS(), letterT(), letterU(), letterV(), letterW(), letterX(),
                         letterY(), letterZ()}) {
            m.emplace(l.name, std::move(l));
        }
        return m;
    }();
    return all;
}

} // namespace lettering
