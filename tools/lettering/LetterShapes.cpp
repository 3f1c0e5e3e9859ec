/*
 * ContourBuilder records Move, Line, Curve and Close elements while tracking the current point and
 * the subpath's first point. arc turns elliptical arcs into cubics. The crossover methods flatten
 * the elements recorded between beginPiece and endPiece into point lists kept in cuts_ or strips_.
 * take moves all of it into a Letter and empties the builder for the next letter.
 */
#include "tools/lettering/LetterShapes.hpp"

#include <cmath>
#include <stdexcept>

namespace lettering {
namespace {

constexpr double kPi = 3.14159265358979323846;

bool near(Pt a, Pt b, double tol) { return std::abs(a.x - b.x) <= tol && std::abs(a.y - b.y) <= tol; }

Pt bezier(Pt p0, Pt c1, Pt c2, Pt p3, double t) {
    const double u = 1 - t;
    return (u * u * u) * p0 + (3 * u * u * t) * c1 + (3 * u * t * t) * c2 + (t * t * t) * p3;
}

} // namespace

void ContourBuilder::move(Pt p) {
    out_.push_back({Kind::Move, p, {}, {}});
    current_ = start_ = p;
}

void ContourBuilder::line(Pt p) {
    out_.push_back({Kind::Line, p, {}, {}});
    current_ = p;
}

void ContourBuilder::lineIfApart(Pt p) {
    if (!near(current_, p, 1e-9)) line(p);
}

void ContourBuilder::curve(Pt c1, Pt c2, Pt end) {
    out_.push_back({Kind::Curve, end, c1, c2});
    current_ = end;
}

// pieces is the sweep in quarter turns, rounded up, with the 1e-9 keeping an exact 90 at one
// piece: 180 to 90 gives 1, and 0 to -180 gives 2.
void ContourBuilder::arc(Pt c, double rx, double ry, double a0, double a1, double squareness) {
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(a1 - a0) / 90.0 - 1e-9)));
    const double step = (a1 - a0) / pieces * kPi / 180;
    const Pt start{c.x + rx * std::cos(a0 * kPi / 180), c.y + ry * std::sin(a0 * kPi / 180)};
    if (!near(start, current_, 1e-3)) {
        throw std::logic_error("arc does not start at the current point");
    }
    // The cubic handle length for a circular arc, 4/3 tan(step/4), is 0.5523 for a quarter and
    // 0.718 with squareness 1.3. It carries the sign of step, so clockwise sweeps reverse the
    // handles.
    const double k = 4.0 / 3.0 * std::tan(step / 4) * squareness;
    double a = a0 * kPi / 180;
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const Pt p0{c.x + rx * std::cos(a), c.y + ry * std::sin(a)};
        const Pt p3{c.x + rx * std::cos(b), c.y + ry * std::sin(b)};
        const Pt c1{p0.x - k * rx * std::sin(a), p0.y + k * ry * std::cos(a)};
        const Pt c2{p3.x + k * rx * std::sin(b), p3.y - k * ry * std::cos(b)};
        // The first handle is shifted by the offset between the actual current point and p0, so
        // the curve starts exactly where the path is and keeps the handle's direction.
        curve(i == 0 ? current_ + (c1 - p0) : c1, c2, p3);
        a = b;
    }
}

void ContourBuilder::close() {
    if (!near(current_, start_, 1e-6)) {
        line(start_); // back along the last edge to the first point
    }
    out_.back().end = start_; // exactly on the first point
    out_.push_back({Kind::Close, {}, {}, {}});
    current_ = start_;
}

// Elements carry no start point, so the piece's start is kept here for endPiece to prepend as a
// Move.
void ContourBuilder::beginPiece() {
    pieceStart_ = out_.size();
    pieceFrom_ = current_;
}

// Flattens with 64 steps per curve and keeps only the first subpath.
void ContourBuilder::endPiece(std::vector<std::vector<Pt>>& into) {
    Contour piece{{Kind::Move, pieceFrom_, {}, {}}};
    piece.insert(piece.end(), out_.begin() + static_cast<std::ptrdiff_t>(pieceStart_), out_.end());
    into.push_back(flatten(piece, 64).front());
}

void ContourBuilder::beginCut() { beginPiece(); }
void ContourBuilder::endCut() { endPiece(cuts_); }
void ContourBuilder::beginStrip() { beginPiece(); }
void ContourBuilder::endStrip() { endPiece(strips_); }

// The approach line is drawn before beginPiece, so only the two curves in the stroke frame become
// the strip edge.
void ContourBuilder::stripLeftEdge(const StrokeFrame& f) {
    lineIfApart(f.at(2, 6));
    beginPiece();
    curve(f.at(2, 6.2), f.at(1.667, 6.633), f.at(1, 7.3));
    curve(f.at(0.334, 7.966), f.at(0, 8.533), f.at(0, 9));
    endPiece(strips_);
}

void ContourBuilder::upperCut(const StrokeFrame& f) {
    lineIfApart(f.at(3, 8.1));
    beginPiece();
    curve(f.at(2.967, 8.15), f.at(2.809, 8.316), f.at(2.525, 8.6));
    curve(f.at(2.242, 8.883), f.at(2.067, 9.075), f.at(2, 9.175));
    endPiece(cuts_);
}

void ContourBuilder::stripRightEdge(const StrokeFrame& f) {
    lineIfApart(f.at(1, 9));
    beginPiece();
    curve(f.at(1, 8.8), f.at(1.334, 8.366), f.at(2, 7.7));
    curve(f.at(2.667, 7.033), f.at(3, 6.466), f.at(3, 6));
    endPiece(strips_);
}

void ContourBuilder::lowerCut(const StrokeFrame& f) {
    lineIfApart(f.at(0, 6.9));
    beginPiece();
    line(f.at(0.45, 6.45));
    curve(f.at(0.784, 6.083), f.at(0.967, 5.875), f.at(1, 5.825));
    endPiece(cuts_);
}

// Empties the moved-from vectors so the next letter starts clean; current_ and start_ keep their
// values.
Letter ContourBuilder::take(char name, double width, double bottom, double top) {
    Letter l{name, width, bottom, top, std::move(out_), std::move(cuts_), std::move(strips_)};
    out_.clear();
    cuts_.clear();
    strips_.clear();
    return l;
}

// Moves each edge d along its right-hand normal; each new corner is where its two moved edges
// meet. The clockwise square (0,0),(0,1),(1,1),(1,0) with d 0.25 gives (0.25,0.25) first. Edges
// need nonzero length and neighbouring edges must not be parallel, because len and den are
// divisors.
std::vector<Pt> insetPolygon(const std::vector<Pt>& v, double d) {
    const std::size_t n = v.size();
    // Offset line of edge i (from v[i] to v[i+1]): point and direction.
    std::vector<Pt> p(n), dir(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Pt a = v[i];
        const Pt b = v[(i + 1) % n];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        dir[i] = {(b.x - a.x) / len, (b.y - a.y) / len};
        const Pt right{dir[i].y, -dir[i].x};
        p[i] = a + d * right;
    }
    std::vector<Pt> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Corner i joins edge i-1 and edge i.
        const std::size_t e0 = (i + n - 1) % n;
        const std::size_t e1 = i;
        const double den = dir[e0].x * dir[e1].y - dir[e0].y * dir[e1].x;
        const Pt w = p[e1] - p[e0];
        const double t = (w.x * dir[e1].y - w.y * dir[e1].x) / den;
        out[i] = p[e0] + t * dir[e0];
    }
    return out;
}

// Each Move opens a list, so the contour must begin with one. A curve adds steps points at t =
// i/steps, the last exactly its end, and Close drops a final point equal to the first.
std::vector<std::vector<Pt>> flatten(const Contour& contour, int steps) {
    std::vector<std::vector<Pt>> out;
    Pt cur{};
    for (const Element& e : contour) {
        switch (e.kind) {
        case Kind::Move:
            out.push_back({e.end});
            cur = e.end;
            break;
        case Kind::Line:
            out.back().push_back(e.end);
            cur = e.end;
            break;
        case Kind::Curve:
            for (int i = 1; i <= steps; ++i) {
                out.back().push_back(i == steps ? e.end : bezier(cur, e.c1, e.c2, e.end, double(i) / steps));
            }
            cur = e.end;
            break;
        case Kind::Close:
            if (out.back().size() > 1 && near(out.back().back(), out.back().front(), 1e-12)) {
                out.back().pop_back();
            }
            break;
        }
    }
    return out;
}

} // namespace lettering
