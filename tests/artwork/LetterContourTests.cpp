// The letters as pure geometry, on their design grid (units, y up).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tools/lettering/LetterShapes.hpp"

namespace {

using namespace lettering;

const std::string kAll = "abcefghiklmnoprstuvwxyz";

const Letter& L(char c) { return letters().at(c); }

double cross(Pt o, Pt a, Pt b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool onSegment(Pt p, Pt a, Pt b) {
    return std::min(a.x, b.x) - 1e-12 <= p.x && p.x <= std::max(a.x, b.x) + 1e-12 &&
           std::min(a.y, b.y) - 1e-12 <= p.y && p.y <= std::max(a.y, b.y) + 1e-12;
}

// Whether two closed segments share any point.
bool segmentsMeet(Pt a, Pt b, Pt c, Pt d) {
    const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    const double eps = 1e-12;
    return (std::abs(d1) < eps && onSegment(a, c, d)) || (std::abs(d2) < eps && onSegment(b, c, d)) ||
           (std::abs(d3) < eps && onSegment(c, a, b)) || (std::abs(d4) < eps && onSegment(d, a, b));
}

double signedArea(const std::vector<Pt>& ring) {
    double a = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Pt p = ring[i], q = ring[(i + 1) % ring.size()];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2; // negative: clockwise as seen with y up
}

int winding(const std::vector<std::vector<Pt>>& rings, Pt p) {
    int w = 0;
    for (const auto& ring : rings) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Pt a = ring[i], b = ring[(i + 1) % ring.size()];
            if (a.y <= p.y) {
                if (b.y > p.y && cross(a, b, p) > 0) ++w;
            } else if (b.y <= p.y && cross(a, b, p) < 0) {
                --w;
            }
        }
    }
    return w;
}

// Where the ink starts and stops along a row (y = at) or a column (x = at).
std::vector<double> inkEdges(const Letter& l, bool row, double at, double from, double to) {
    const auto rings = flatten(l.contour, 48);
    std::vector<double> cuts{from, to};
    for (const auto& ring : rings) {
        for (std::size_t i = 0; i < ring.size(); ++i) {
            const Pt a = ring[i], b = ring[(i + 1) % ring.size()];
            const double pa = row ? a.y : a.x, pb = row ? b.y : b.x;
            if ((pa > at) != (pb > at)) {
                const double t = (at - pa) / (pb - pa);
                const double v = row ? a.x + t * (b.x - a.x) : a.y + t * (b.y - a.y);
                if (v > from && v < to) cuts.push_back(v);
            }
        }
    }
    std::sort(cuts.begin(), cuts.end());
    std::vector<double> edges;
    bool inked = false;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const double mid = (cuts[i] + cuts[i + 1]) / 2;
        const bool ink = winding(rings, row ? Pt{mid, at} : Pt{at, mid}) != 0;
        if (ink != inked) edges.push_back(cuts[i]);
        inked = ink;
    }
    if (inked) edges.push_back(to);
    return edges;
}

double distance(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Closed, one move and one close per subpath, the last element ending on the
// first point exactly; simple: no two edges of any subpath meet except
// neighbours at their shared point; clockwise as seen.
TEST(LetterContours, EveryLetterIsClosedSimpleAndClockwise) {
    ASSERT_EQ(letters().size(), kAll.size());
    for (char c : kAll) {
        SCOPED_TRACE(std::string("letter ") + c);
        const Contour& k = L(c).contour;
        ASSERT_FALSE(k.empty());
        Pt first{};
        int subpaths = 0;
        for (std::size_t i = 0; i < k.size(); ++i) {
            if (k[i].kind == Kind::Move) {
                first = k[i].end;
                ++subpaths;
                ASSERT_TRUE(i == 0 || k[i - 1].kind == Kind::Close);
            } else if (k[i].kind == Kind::Close) {
                ASSERT_GT(i, 0u);
                EXPECT_EQ(k[i - 1].end.x, first.x);
                EXPECT_EQ(k[i - 1].end.y, first.y);
            }
        }
        EXPECT_EQ(k.back().kind, Kind::Close);
        EXPECT_EQ(subpaths, c == 'i' ? 3 : 1);

        const auto rings = flatten(k, 24);
        struct Edge {
            Pt a, b;
            std::size_t ring, index, ringSize;
        };
        std::vector<Edge> edges;
        for (std::size_t r = 0; r < rings.size(); ++r) {
            for (std::size_t i = 0; i < rings[r].size(); ++i) {
                edges.push_back({rings[r][i], rings[r][(i + 1) % rings[r].size()], r, i, rings[r].size()});
            }
        }
        int meetings = 0;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            for (std::size_t j = i + 1; j < edges.size(); ++j) {
                const Edge &e = edges[i], &f = edges[j];
                const bool neighbours = e.ring == f.ring && (f.index == e.index + 1 ||
                                                             (e.index == 0 && f.index + 1 == f.ringSize));
                if (!neighbours && segmentsMeet(e.a, e.b, f.a, f.b)) ++meetings;
            }
        }
        EXPECT_EQ(meetings, 0);

        if (c == 'i') {
            EXPECT_LT(signedArea(rings[0]), 0); // dot outline
            EXPECT_GT(signedArea(rings[1]), 0); // dot's inner edge, the other way
            EXPECT_LT(signedArea(rings[2]), 0); // stem
        } else {
            EXPECT_LT(signedArea(rings[0]), 0);
        }
    }
}

// Each box exactly as the letter tables give it: the ink's extent.
TEST(LetterContours, BoxesAreTheTablesExtents) {
    struct Box {
        char c;
        double width, bottom, top;
    };
    const Box boxes[] = {
        {'a', 13, 0, 16}, {'b', 13, 0, 20}, {'c', 13, 0, 16}, {'e', 13, 0, 16}, {'f', 7, 0, 20},
        {'g', 13, -4, 16}, {'h', 13, 0, 20}, {'i', 3, 0, 20}, {'k', 13, 0, 20}, {'l', 7, 0, 20},
        {'m', 19, 0, 16}, {'n', 13, 0, 16}, {'o', 13, 0, 16}, {'p', 13, -4, 16}, {'r', 7, 0, 16},
        {'s', 13, 0, 16}, {'t', 8, 0, 20}, {'u', 13, 0, 16}, {'v', 13, 0, 16}, {'w', 19, 0, 16},
        {'x', 13, 0, 16}, {'y', 13, -4, 16.025}, {'z', 13, 0, 16},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(std::string("letter ") + b.c);
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (const auto& ring : flatten(L(b.c).contour, 64)) {
            for (Pt p : ring) {
                x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
            }
        }
        // The b is given as five-decimal fractions of the bypass grid.
        const double tol = b.c == 'b' ? 5e-4 : 1e-9;
        EXPECT_NEAR(x0, 0, tol);
        EXPECT_NEAR(x1, b.width, tol);
        EXPECT_NEAR(y0, b.bottom, tol);
        EXPECT_NEAR(y1, b.top, tol);
        EXPECT_EQ(L(b.c).width, b.width);
    }
}

// Across stems and bars: two white lines 1 unit wide around a 1-unit
// inline, 3 units in all. Rows scan x at a height, columns scan y.
TEST(LetterContours, StrokesAreTwoLinesAroundAnInline) {
    struct Probe {
        char c;
        bool row;
        double at, from, to;
        std::vector<double> edges;
    };
    const double v0 = 5 - 12 * 5.0 / 16, w = 1.0476947; // the v's stroke along a row
    const std::vector<Probe> probes = {
        {'a', false, 6.5, -1, 17, {0, 1, 2, 3, 7, 8, 9, 10, 13, 14, 15, 16}},
        {'b', false, 6.5, -1, 21, {0, 1, 2, 3, 13, 14, 15, 16}},
        {'b', true, 18, -1, 14, {0, 1, 2, 3}},
        {'c', false, 6.5, -1, 17, {0, 1, 2, 3, 13, 14, 15, 16}},
        {'c', true, 9.6, -1, 14, {0, 1, 2, 3}},
        {'e', false, 6.5, -1, 17, {0, 1, 2, 3, 7, 8, 9, 10, 13, 14, 15, 16}},
        {'f', true, 3, -1, 8, {0, 1, 2, 3}},
        {'f', false, 4.5, 10, 15.5, {11, 12, 13, 14}},
        {'g', false, 6.5, -5, 17, {-4, -3, -2, -1, 0, 1, 2, 3, 13, 14, 15, 16}},
        {'g', true, 9.6, -1, 14, {0, 1, 2, 3, 10, 11, 12, 13}},
        {'h', true, 3, -1, 14, {0, 1, 2, 3, 10, 11, 12, 13}},
        {'h', true, 18, -1, 14, {0, 1, 2, 3}},
        {'h', false, 6.5, 12, 21, {13, 14, 15, 16}},
        {'i', true, 3, -1, 4, {0, 1, 2, 3}},
        {'i', false, 1.5, 16.5, 21, {17, 18, 19, 20}},
        {'k', true, 3, -1, 14, {0, 1, 2, 3, 10, 11, 12, 13}},
        {'k', true, 18, -1, 5, {0, 1, 2, 3}},
        {'l', true, 12, -1, 8, {0, 1, 2, 3}},
        {'l', false, 5.75, -1, 4.5, {0, 1, 2, 3}},
        {'m', true, 3, -1, 20, {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19}},
        {'m', false, 5.5, 12, 17, {13, 14, 15, 16}},
        {'n', true, 3, -1, 14, {0, 1, 2, 3, 10, 11, 12, 13}},
        {'n', false, 6.5, 12, 17, {13, 14, 15, 16}},
        {'o', false, 6.5, -1, 17, {0, 1, 2, 3, 13, 14, 15, 16}},
        {'o', true, 9.6, -1, 14, {0, 1, 2, 3, 10, 11, 12, 13}},
        {'p', true, -2, -1, 14, {0, 1, 2, 3}},
        {'p', false, 6.5, -5, 17, {0, 1, 2, 3, 13, 14, 15, 16}},
        {'p', true, 9.6, -1, 14, {0, 1, 2, 3, 10, 11, 12, 13}},
        {'r', true, 3, -1, 8, {0, 1, 2, 3}},
        {'s', false, 6.5, -1, 17, {0, 1, 2, 3, 6.5, 7.5, 8.5, 9.5, 13, 14, 15, 16}},
        // Below the spine only the slant, 1 unit wide across its 45 degrees,
        // open to the lower counter on its left and to the outside on its right.
        {'s', true, 6, -1, 14, {17.5 - std::sqrt(0.5) - 6, 17.5 + std::sqrt(0.5) - 6}},
        {'t', true, 10, -1, 9, {1, 2, 3, 4}},
        {'t', true, 18, -1, 9, {1, 2, 3, 4}},
        {'t', false, 5.5, 11, 17, {13, 14, 15, 16}},
        {'u', true, 12, -1, 14, {0, 1, 2, 3, 10, 11, 12, 13}},
        {'u', false, 6.5, -1, 5, {0, 1, 2, 3}},
        {'v', true, 12, -1, 14, {v0, v0 + w, v0 + 2 * w, v0 + 3 * w, 13 - v0 - 3 * w, 13 - v0 - 2 * w, 13 - v0 - w, 13 - v0}},
        {'w', true, 12, -1, 20, {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19}},
        {'w', false, 5.5, -1, 5, {0, 1, 2, 3}},
        {'y', true, 12, -1, 14, {0, 1, 2, 3, 10, 11, 12, 13}},
        {'y', false, 6.5, -5, 5, {-4, -3, -2, -1, 0, 1, 2, 3}},
        {'z', false, 2, 11, 17, {13, 14, 15, 16}},
        {'z', false, 11, -1, 5, {0, 1, 2, 3}},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(std::string("letter ") + p.c + (p.row ? " row " : " column ") + std::to_string(p.at));
        const auto edges = inkEdges(L(p.c), p.row, p.at, p.from, p.to);
        ASSERT_EQ(edges.size(), p.edges.size());
        for (std::size_t i = 0; i < edges.size(); ++i) EXPECT_NEAR(edges[i], p.edges[i], 0.01) << "edge " << i;
    }
}

// The two cut ends of every crossover stand clear of the crossing strip:
// the r's (the pattern the others copy) by 0.99 units, no letter's less
// than the r's less 0.2 units. The s has no crossover but the same two
// ends, the point of its upper counter's line and the hook of its lower
// one, either side of the slant on which its outer line leaves the spine.
TEST(LetterContours, CutEndsStandClearOfTheStrip) {
    auto clearance = [](const Letter& l) {
        double best = 1e9;
        for (const auto& cut : l.cuts)
            for (const auto& strip : l.strips)
                for (Pt a : cut)
                    for (Pt b : strip) best = std::min(best, distance(a, b));
        return best;
    };
    const double r = clearance(L('r'));
    EXPECT_NEAR(r, 0.99, 0.01);
    for (char c : kAll) {
        SCOPED_TRACE(std::string("letter ") + c);
        const Letter& l = L(c);
        EXPECT_EQ(l.cuts.size(), 2u);
        EXPECT_EQ(l.strips.size(), 2u);
        EXPECT_GE(clearance(l), r - 0.2);
    }
}

// The r as given, element for element: move, lines and curves (end point,
// then first and second control), close.
TEST(LetterContours, TheRIsThe29GivenElements) {
    struct E {
        Kind k;
        double x, y, c1x = 0, c1y = 0, c2x = 0, c2y = 0;
    };
    const Kind M = Kind::Move, Li = Kind::Line, C = Kind::Curve;
    const E given[] = {
        {M, 2, 6}, {C, 1, 7.3, 2, 6.2, 1.667, 6.633}, {C, 0, 9, 0.334, 7.966, 0, 8.533}, {Li, 0, 16}, {Li, 7, 16},
        {Li, 7, 13}, {Li, 6, 13}, {C, 3.7, 12.437, 4.934, 12.966, 4.167, 12.779}, {C, 3, 10.5, 3.234, 12.095, 3, 11.45},
        {Li, 3, 8.1}, {C, 2.525, 8.6, 2.967, 8.15, 2.809, 8.316}, {C, 2, 9.175, 2.242, 8.883, 2.067, 9.075},
        {Li, 2, 10.6}, {C, 3.013, 13.175, 2.017, 11.8, 2.355, 12.658}, {C, 6, 14, 3.671, 13.691, 4.667, 13.966},
        {Li, 6, 15}, {Li, 1, 15}, {Li, 1, 9}, {C, 2, 7.7, 1, 8.8, 1.334, 8.366}, {C, 3, 6, 2.667, 7.033, 3, 6.466},
        {Li, 3, 0}, {Li, 0, 0}, {Li, 0, 6.9}, {Li, 0.45, 6.45}, {C, 1, 5.825, 0.784, 6.083, 0.967, 5.875},
        {Li, 1, 1}, {Li, 2, 1}, {Li, 2, 6},
    };
    const Contour& r = L('r').contour;
    ASSERT_EQ(r.size(), 29u);
    EXPECT_EQ(r.back().kind, Kind::Close);
    for (std::size_t i = 0; i < 28; ++i) {
        SCOPED_TRACE("element " + std::to_string(i + 1));
        EXPECT_EQ(r[i].kind, given[i].k);
        EXPECT_DOUBLE_EQ(r[i].end.x, given[i].x);
        EXPECT_DOUBLE_EQ(r[i].end.y, given[i].y);
        if (given[i].k == C) {
            EXPECT_DOUBLE_EQ(r[i].c1.x, given[i].c1x);
            EXPECT_DOUBLE_EQ(r[i].c1.y, given[i].c1y);
            EXPECT_DOUBLE_EQ(r[i].c2.x, given[i].c2x);
            EXPECT_DOUBLE_EQ(r[i].c2.y, given[i].c2y);
        }
    }
}

} // namespace
