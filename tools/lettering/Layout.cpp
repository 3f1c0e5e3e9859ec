/*
 * Turns the caption and label specs into generated C++ source. captionDrawings sets each letter's
 * contour on its knob's arc, and labelDrawings sets it upright on its label grid; both leave every
 * point as a fraction of the drawing's group rectangle. captionSource and labelSource then write
 * the same sequence: a header, one constant array per letter path, and each drawing's path table.
 * After the anonymous namespace closes, they write one LetteredDrawing constant per drawing.
 */
#include "tools/lettering/Layout.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace lettering {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Throws rather than falling back, so a spec naming a character absent from letters() stops
// generation instead of emitting an empty path.
const Letter& letter(char c) {
    auto it = letters().find(c);
    if (it == letters().end()) throw std::logic_error(std::string("no letter ") + c);
    return it->second;
}

// Prints five fixed decimals of the rounded value. A tiny negative such as -0.000001 rounds to -0
// and would print as -0.00000, so it is rewritten as 0.00000.
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.5f", round5(v));
    std::string s = buf;
    if (s == "-0.00000") s = "0.00000";
    return s;
}

// Maps x from x0..x1 and y from y0..y1 onto 0..1; for example, x 44 with x0 0 and x1 88 gives 0.5.
// It needs x1 != x0 and y1 != y0.
Contour toFractions(const Contour& c, double x0, double x1, double y0, double y1) {
    return mapContour(c, [&](Pt p) { return Pt{round5((p.x - x0) / (x1 - x0)), round5((p.y - y0) / (y1 - y0))}; });
}

// For each drawing, writes one array k<name><i> per letter path, then k<name>Paths listing each
// array with its std::size. Curve rows write the end point before the two controls, in Element's
// order.
void emitDrawings(std::ostringstream& o, const std::vector<Drawing>& drawings) {
    for (const Drawing& d : drawings) {
        o << "\n// " << d.word << "\n";
        for (std::size_t i = 0; i < d.paths.size(); ++i) {
            o << "constexpr LetterElement k" << d.name << i << "[] = {\n";
            for (const Element& e : d.paths[i]) {
                switch (e.kind) {
                case Kind::Move: o << "    {M, " << num(e.end.x) << ", " << num(e.end.y) << "},\n"; break;
                case Kind::Line: o << "    {L, " << num(e.end.x) << ", " << num(e.end.y) << "},\n"; break;
                case Kind::Curve:
                    o << "    {C, " << num(e.end.x) << ", " << num(e.end.y) << ", " << num(e.c1.x) << ", "
                      << num(e.c1.y) << ", " << num(e.c2.x) << ", " << num(e.c2.y) << "},\n";
                    break;
                case Kind::Close: o << "    {Z},\n"; break;
                }
            }
            o << "};\n";
        }
        o << "constexpr LetterPath k" << d.name << "Paths[] = {";
        for (std::size_t i = 0; i < d.paths.size(); ++i) {
            o << (i ? ", " : "") << "{k" << d.name << i << ", std::size(k" << d.name << i << ")}";
        }
        o << "};\n";
    }
}

// Closes the anonymous namespace opened by header first, so these constants lie outside it. The
// group triples go through the stream's default formatting, not num.
void emitTable(std::ostringstream& o, const std::vector<Drawing>& drawings) {
    o << "\n} // namespace\n\n";
    for (const Drawing& d : drawings) {
        const Snap& g = d.group;
        auto t = [&](const Triple& x) {
            std::ostringstream s;
            s << "{" << x.f << ", " << x.a << ", " << x.b << "}";
            return s.str();
        };
        o << "const LetteredDrawing k" << d.name << "{{" << t(g.x0) << ", " << t(g.x1) << ", " << t(g.y0) << ", "
          << t(g.y1) << "}, k" << d.name << "Paths, std::size(k" << d.name << "Paths)};\n";
    }
}

// Leaves both artwork::<ns> and an anonymous namespace open; emitTable closes the inner one, and
// the caller closes the outer.
std::string header(const char* what, const char* include, const char* ns) {
    std::ostringstream o;
    o << "// " << what << ".\n"
      << "// Every point is a fraction of the group rectangle, x to the right and y\n"
      << "// downwards. Written by tools/lettering (generate-lettering) from the\n"
      << "// letter contours and their placement; regenerate rather than edit.\n"
      << "#include <iterator>\n\n"
      << "#include \"" << include << "\"\n\n"
      << "namespace artwork::" << ns << " {\n"
      << "namespace {\n\n"
      << "constexpr auto M = LetterOp::Move;\n"
      << "constexpr auto L = LetterOp::Line;\n"
      << "constexpr auto C = LetterOp::Curve;\n"
      << "constexpr auto Z = LetterOp::Close;\n";
    return o.str();
}

} // namespace

// Rounds to five decimals: 0.123456 becomes 12345.6, rounds to 12346, and comes back as 0.12346.
double round5(double v) { return std::round(v * 1e5) / 1e5; }

// Each letter carries its rotation in degrees and, unless a third value is given, refOffset 1. The
// drawing follows this letters list, not the word string.
const std::vector<CaptionSpec>& captionSpecs() {
    static const std::vector<CaptionSpec> specs = {
        {"Grunt", "grunt",
         {{0.22393, -0.11, 0.61}, {0.78658, 0.33, -0.44}, {0.05459, 0.08, 0.42}, {0.26549, 0.15, -0.07}},
         {{'g', -35.59}, {'r', -18.39}, {'u', -1.18}, {'n', 19.58}, {'t', 37.39, 0}}},
        {"Wrack", "wrack",
         {{0.18008, -0.33, 0.83}, {0.81568, -0.15, -0.18}, {0.05531, 0.3, 0.2}, {0.27443, 0.41, -0.11}},
         {{'w', -37.99}, {'r', -17.19}, {'a', -2.36}, {'c', 18.39}, {'k', 39.19}}},
        {"Level", "level",
         {{0.19772, 0.32, 0.18}, {0.77571, 0.24, 0.08}, {0.05439, 0.04, 0.46}, {0.24596, 0.08, -0.04}},
         {{'l', -37.69}, {'e', -20.46}, {'v', -1.45}, {'e', 18.08}, {'l', 35.33}}},
        {"Ooze", "ooze",
         {{0.24271, 0.13, 0.37}, {0.75458, -0.15, 0.28}, {0.05515, -0.37, 0.87}, {0.22535, 0.35, -0.73}},
         {{'o', -32.41}, {'o', -11.52}, {'z', 9.14}, {'e', 29.99}}},
        {"Flux", "flux",
         {{0.27234, 0.46, 0.04}, {0.72317, 0.16, 0.3}, {0.0424, -0.15, 0.65}, {0.21487, -0.24, 0.09}},
         {{'f', -28.41}, {'l', -14.74}, {'u', 2.40}, {'x', 23.24}}},
        {"Ruin", "ruin",
         {{0.28876, -0.45, 0.95}, {0.69593, -0.03, -0.42}, {0.02986, 0.46, 0.04}, {0.20823, 0.25, 0.22}},
         {{'r', -26.15}, {'u', -8.86}, {'i', 5.81}, {'n', 20.70}}},
    };
    return specs;
}

// starts needs one entry per character of word, since labelDrawings reads starts[i] for every
// letter.
const std::vector<LabelSpec>& labelSpecs() {
    static const std::vector<LabelSpec> specs = {
        {"Bypass", "bypass",
         {{0.04354, 0.14, 0.36}, {0.96021, 0.14, 0}, {0.13971, 0.44, 0.06}, {0.88971, 0.44, 0}},
         88, 24, {0, 15, 30, 45, 60, 75}},
        {"Choke", "choke",
         {{0.04941, -0.41, 0.91}, {0.96191, -0.41, 0}, {0.14179, -0.43, 0.93}, {0.76679, -0.43, 0}},
         73, 20, {0, 15, 30, 45, 60}},
        {"Mute", "mute",
         {{0.04996, 0.11, 0.39}, {0.95621, 0.11, 0}, {0.13519, 0.15, 0.35}, {0.76019, 0.15, 0}},
         58, 20, {0, 21, 35, 45}},
        // The footer: v a n t r e l, 2 units apart (1 before the t).
        {"VantFooter", "vantrel",
         {{0.01228, -0.21, 0.71}, {0.98884, -0.21, 0}, {0.21982, -0.36, 0.86}, {0.68857, -0.36, 0}},
         85, 20, {0, 15, 30, 44, 54, 63, 78}},
    };
    return specs;
}

// The baseline lies on a circle of radius 48 units, in a frame 144 units across centred at 0.5.
// With theta 0 and refOffset 1, a baseline point at x boxWidth/2 - 1 gives t 0 and r 48, and lands
// at (0.5, 0.5 - 48/144 = 0.16667), top centre; a positive theta moves it clockwise.
Pt placeOnArc(Pt p, double boxWidth, const ArcLetter& l) {
    const double th = l.theta * kPi / 180;
    const double t = p.x - boxWidth / 2 + l.refOffset;
    const double r = 48 + p.y;
    return {0.5 + (t * std::cos(th) + r * std::sin(th)) / 144, 0.5 + (t * std::sin(th) - r * std::cos(th)) / 144};
}

std::vector<Drawing> captionDrawings() {
    std::vector<Drawing> out;
    for (const CaptionSpec& spec : captionSpecs()) {
        Drawing d{spec.name + "Caption", spec.group, spec.word, {}};
        for (const ArcLetter& al : spec.letters) {
            const Letter& l = letter(al.letter);
            const Contour placed = mapContour(l.contour, [&](Pt p) { return placeOnArc(p, l.width, al); });
            // The placed points are already frame fractions, so they are rescaled by the group's f
            // values, not by grid units.
            d.paths.push_back(toFractions(placed, spec.group.x0.f, spec.group.x1.f, spec.group.y0.f, spec.group.y1.f));
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<Drawing> labelDrawings() {
    std::vector<Drawing> out;
    for (const LabelSpec& spec : labelSpecs()) {
        Drawing d{spec.name, spec.group, spec.word, {}};
        for (std::size_t i = 0; i < spec.word.size(); ++i) {
            const Letter& l = letter(spec.word[i]);
            const double x0 = spec.starts[i];
            // Shifts the letter to its start and flips y about the ascender line. In the bypass
            // grid, the y at start 15 maps point (13, 0) to (28, 20), which becomes 28/88 =
            // 0.31818 and 20/24 = 0.83333.
            const Contour placed = mapContour(l.contour, [&](Pt p) { return Pt{x0 + p.x, 20 - p.y}; });
            d.paths.push_back(toFractions(placed, 0, spec.gridWidth, 0, spec.gridHeight));
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::string captionSource() {
    const auto drawings = captionDrawings();
    std::ostringstream o;
    o << header("The knob captions' letters, set on their arc", "artwork/knobs/KnobCaptions.hpp", "captions");
    emitDrawings(o, drawings);
    emitTable(o, drawings);
    o << "\n} // namespace artwork::captions\n";
    return o.str();
}

std::string labelSource() {
    const auto drawings = labelDrawings();
    std::ostringstream o;
    o << header("The word labels' and the footer's letters", "artwork/stylekit/WordLabels.hpp", "labels");
    emitDrawings(o, drawings);
    emitTable(o, drawings);
    o << "\n} // namespace artwork::labels\n";
    return o.str();
}

} // namespace lettering
