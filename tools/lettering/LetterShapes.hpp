// The outline letters on their design grid, and the little vocabulary their
// contours are written in.
//
// Grid units: 1/16 of the x-height. x grows to the right, y upwards, the
// origin is the left end of the letter's baseline. Baseline 0, x-height 16,
// ascender line 20, descender line -4.
//
// A letter is not filled as its area: what is filled is a band one unit wide
// along the inside of its outline, so it shows as a white outline of a bold
// letter (3-unit strokes: two 1-unit lines around a 1-unit unpainted inline).
// A crossover on one stroke cuts that band open and joins it into one strip,
// whose boundary is the letter's single contour, clockwise as seen.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace lettering {

struct Pt {
    double x = 0;
    double y = 0;
};

inline Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
inline Pt operator-(Pt a, Pt b) { return {a.x - b.x, a.y - b.y}; }
inline Pt operator*(double k, Pt a) { return {k * a.x, k * a.y}; }

enum class Kind { Move, Line, Curve, Close };

// A curve carries its end point, then its first and second control points.
struct Element {
    Kind kind;
    Pt end;
    Pt c1;
    Pt c2;
};

using Contour = std::vector<Element>;

struct Letter {
    char name = 0;
    double width = 0;  // box from x 0 to width
    double bottom = 0; // box from y bottom to top
    double top = 0;
    Contour contour; // one closed subpath; the i has three
    // The crossover's pieces, as points along them: the two cut ends and the
    // two edges of the crossing strip.
    std::vector<std::vector<Pt>> cuts;
    std::vector<std::vector<Pt>> strips;
};

// A stroke's own frame: u across it (0 on its left edge, 3 on its right edge,
// looking along it), s along it. Upright strokes use origin (x0, 0) and
// direction (0, 1).
struct StrokeFrame {
    Pt origin{0, 0};
    Pt along{0, 1}; // unit vector
    Pt at(double u, double s) const {
        const Pt across{along.y, -along.x};
        return origin + u * across + s * along;
    }
    static StrokeFrame upright(double x0) { return {{x0, 0}, {0, 1}}; }
};

class ContourBuilder {
public:
    void move(Pt p);
    void line(Pt p);
    void lineIfApart(Pt p); // no zero-length lines
    void curve(Pt c1, Pt c2, Pt end);
    // An elliptical arc about centre c from angle a0 to a1 (degrees,
    // anticlockwise from the +x axis with y up), one cubic per quarter or
    // less. The current point must be the arc's start. squareness scales the
    // control handles: 1 follows the ellipse, more draws a squarer corner.
    void arc(Pt c, double rx, double ry, double a0, double a1, double squareness = 1);
    void close();

    // The four joints of the crossover, each with the straight approach that
    // leads into it along its band line:
    //   strip's left edge: from (2, 6) up to (0, 9)
    //   upper cut: from (3, 8.1) on the right edge to (2, 9.175)
    //   strip's right edge: from (1, 9) down to (3, 6)
    //   lower cut: from (0, 6.9) on the left edge to (1, 5.825)
    void stripLeftEdge(const StrokeFrame& f);
    void upperCut(const StrokeFrame& f);
    void stripRightEdge(const StrokeFrame& f);
    void lowerCut(const StrokeFrame& f);
    // A cut or a strip edge of another shape: the elements added until the
    // matching end.
    void beginCut();
    void endCut();
    void beginStrip();
    void endStrip();

    Pt current() const { return current_; }
    Letter take(char name, double width, double bottom, double top);

private:
    void beginPiece();
    void endPiece(std::vector<std::vector<Pt>>& into);

    Contour out_;
    std::size_t pieceStart_ = 0;
    Pt pieceFrom_{};
    std::vector<std::vector<Pt>> cuts_, strips_;
    Pt current_{};
    Pt start_{};
};

// Offsets each edge of a closed polygon (clockwise as seen, ink on the right
// of travel) by d into the ink and returns the corners of the offset polygon,
// one for each corner of the original.
std::vector<Pt> insetPolygon(const std::vector<Pt>& corners, double d);

// Every letter of the lettering by name.
const std::map<char, Letter>& letters();

// Points along a contour's subpaths (curves flattened), for geometry checks.
std::vector<std::vector<Pt>> flatten(const Contour& contour, int stepsPerCurve = 24);

} // namespace lettering
