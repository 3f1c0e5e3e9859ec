// generate-lettering: turns the letter contours and their placement into the
// drawings' constants, and draws the letters large for looking at them.
//
//   generate-lettering write SOURCE_DIR   rewrite the generated sources
//   generate-lettering check SOURCE_DIR   fail when they are out of date
//   generate-lettering sheet OUT.png [PIXELS_PER_UNIT [LETTERS]]
//                                         the letters (all by default) on one sheet
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/lettering/Layout.hpp"

namespace {

using namespace lettering;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

int sheet(const std::string& outPath, double unit, const std::string& only) {
    const double cellW = 23, cellH = 28; // units, room for the widest letter
    int count = 0;
    // Counts the letters to draw: an empty LETTERS string selects every letter, otherwise a letter
    // is kept when its name occurs anywhere in that string.
    for (const auto& entry : letters()) count += only.empty() || only.find(entry.first) != std::string::npos;
    // At most six letters per row, so eight letters give six columns and (8 + 5) / 6 = 2 rows.
    const int columns = std::min(count, 6);
    const int rows = (count + columns - 1) / columns;
    // Image size in pixels; with 6 columns, 2 rows and 40 pixels per unit that is 6 × 23 × 40 =
    // 5520 by 2 × 28 × 40 = 2240.
    const int w = static_cast<int>(columns * cellW * unit), h = static_cast<int>(rows * cellH * unit);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.15, 0.2, 0.3);
    cairo_paint(cr);
    int index = 0;
    for (const auto& [name, l] : letters()) {
        if (!only.empty() && only.find(name) == std::string::npos) continue;
        // Each letter sits 3 units in from its cell's left edge.
        const double ox = (index % columns) * cellW * unit + 3 * unit;
        // The baseline lies 23 units below the cell top, leaving 5 units for the descender line at
        // -4; the eighth letter (index 7) lands in column 1, row 1, at x = 26 and baseline 51
        // units.
        const double baseline = (index / columns) * cellH * unit + 23 * unit;
        auto X = [&](double x) { return ox + x * unit; };
        // Letter coordinates grow upward while cairo's grow downward, so y is measured back from
        // the baseline.
        auto Y = [&](double y) { return baseline - y * unit; };
        // Guides: baseline, x-height, ascender and descender lines, box.
        cairo_set_line_width(cr, 1);
        cairo_set_source_rgba(cr, 1, 0.6, 0.2, 0.5);
        for (double y : {-4.0, 0.0, 16.0, 20.0}) {
            // The half-pixel shift makes a one-pixel line fill one pixel row when Y lands on a
            // whole number, instead of smearing across two.
            cairo_move_to(cr, X(-1), Y(y) + 0.5);
            cairo_line_to(cr, X(l.width + 1), Y(y) + 0.5);
        }
        // A single stroke draws all four guide lines.
        cairo_stroke(cr);
        cairo_set_source_rgba(cr, 0.3, 0.9, 0.4, 0.6);
        // The box spans the letter's width and runs from its top down to its bottom.
        cairo_rectangle(cr, X(0), Y(l.top), l.width * unit, (l.top - l.bottom) * unit);
        cairo_stroke(cr);
        cairo_new_path(cr);
        for (const Element& e : l.contour) {
            switch (e.kind) {
            case Kind::Move: cairo_move_to(cr, X(e.end.x), Y(e.end.y)); break;
            case Kind::Line: cairo_line_to(cr, X(e.end.x), Y(e.end.y)); break;
            case Kind::Curve:
                cairo_curve_to(cr, X(e.c1.x), Y(e.c1.y), X(e.c2.x), Y(e.c2.y), X(e.end.x), Y(e.end.y));
                break;
            case Kind::Close: cairo_close_path(cr); break;
            }
        }
        // With the nonzero winding rule, a counter shows as a hole only when its contour runs
        // opposite to the outer one.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
        ++index;
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, outPath.c_str());
    // The context and surface are released whether or not the PNG was written.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::cerr << "generate-lettering: cannot write " << outPath << ": " << cairo_status_to_string(status) << "\n";
        return 1;
    }
    return 0;
}

int usage() {
    std::cerr << "usage: generate-lettering write|check SOURCE_DIR\n"
                 "       generate-lettering sheet OUT.png [PIXELS_PER_UNIT [LETTERS]]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string command = argv[1];
    if (command == "sheet") {
        // atof gives 0 for text that is not a number, which fails the range check and prints the
        // usage.
        const double unit = argc > 3 ? std::atof(argv[3]) : 40;
        if (!(unit > 0 && unit <= 200)) return usage();
        return sheet(argv[2], unit, argc > 4 ? argv[4] : "");
    }
    if (command != "write" && command != "check") return usage();
    const std::string root = argv[2];
    const std::pair<std::string, std::string> files[] = {
        {root + "/" + kCaptionSourcePath, captionSource()},
        {root + "/" + kLabelSourcePath, labelSource()},
    };
    int stale = 0;
    for (const auto& [path, text] : files) {
        // A missing file reads as empty, so it counts as different; files that already match are
        // neither reported nor rewritten.
        if (readFile(path) == text) continue;
        // check reports every stale file before failing, while write stops at the first file it
        // cannot write.
        if (command == "check") {
            std::cerr << path << " is out of date: run generate-lettering write\n";
            ++stale;
        } else if (!writeFile(path, text)) {
            std::cerr << "generate-lettering: cannot write " << path << "\n";
            return 1;
        } else {
            std::cout << "wrote " << path << "\n";
        }
    }
    // check exits with 1 when any file was stale; write exits with 0 once every differing file has
    // been written.
    return stale ? 1 : 0;
}
