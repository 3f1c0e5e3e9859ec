// How the letters become the drawings' constants: the knob captions set on
// their arc, the word labels and the footer upright on their grids.
#pragma once

#include <string>
#include <vector>

#include "tools/lettering/LetterShapes.hpp"

namespace lettering {

struct Triple {
    double f, a, b;
};

struct Snap {
    Triple x0, x1, y0, y1;
};

// A drawing's paths with every point a fraction of its group rectangle, x to
// the right and y downwards, rounded to five decimals.
struct Drawing {
    std::string name; // as in draw<Name>
    Snap group;
    std::string word;
    std::vector<Contour> paths; // one for each letter, in the word's order
};

// A caption letter: its rotation in degrees (clockwise as seen) and its
// reference point, `refOffset` units left of the middle of its box.
struct ArcLetter {
    char letter;
    double theta;
    double refOffset = 1;
};

struct CaptionSpec {
    std::string name;
    std::string word;
    Snap group;
    std::vector<ArcLetter> letters;
};

struct LabelSpec {
    std::string name;
    std::string word;
    Snap group;
    double gridWidth, gridHeight; // the group in units; ascender line on top
    std::vector<double> starts;   // each letter's left edge
};

const std::vector<CaptionSpec>& captionSpecs();
const std::vector<LabelSpec>& labelSpecs(); // the three labels, then the footer

// A point of a letter (grid units, y up) set on the baseline circle: the
// result is in fractions of the frame, y downwards.
Pt placeOnArc(Pt p, double boxWidth, const ArcLetter& l);

// A letter's contour with every point mapped by place.
template <class F>
Contour mapContour(const Contour& c, F place) {
    Contour out = c;
    for (Element& e : out) {
        if (e.kind == Kind::Close) continue;
        e.end = place(e.end);
        if (e.kind == Kind::Curve) {
            e.c1 = place(e.c1);
            e.c2 = place(e.c2);
        }
    }
    return out;
}

double round5(double v);

std::vector<Drawing> captionDrawings();
std::vector<Drawing> labelDrawings();

// The generated sources, as they are committed.
std::string captionSource();
std::string labelSource();
inline constexpr const char* kCaptionSourcePath = "artwork/knobs/KnobCaptionPaths.cpp";
inline constexpr const char* kLabelSourcePath = "artwork/stylekit/WordLabelPaths.cpp";

} // namespace lettering
