#include "platform/appkit/NSFont.hpp"

#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <pango/pangocairo.h>

#include "platform/foundation/RuntimeLibrary.hpp"

namespace {

// Pango (with GLib, HarfBuzz, fontconfig and the rest beneath it) is loaded
// when the first font is made, not when the platform library is: most
// processes that use the library draw no text, and pango alone costs them
// megabytes and milliseconds at start-up. Its functions are reached through
// this table. It is loaded once and kept for the life of the process.
struct Pango {
    decltype(&pango_font_description_new) fontDescriptionNew;
    decltype(&pango_font_description_free) fontDescriptionFree;
    decltype(&pango_font_description_set_family) fontDescriptionSetFamily;
    decltype(&pango_font_description_set_absolute_size) fontDescriptionSetAbsoluteSize;
    decltype(&pango_cairo_create_context) cairoCreateContext;
    decltype(&pango_cairo_context_set_font_options) cairoContextSetFontOptions;
    decltype(&pango_cairo_show_layout) cairoShowLayout;
    decltype(&pango_context_set_round_glyph_positions) contextSetRoundGlyphPositions;
    decltype(&pango_layout_new) layoutNew;
    decltype(&pango_layout_set_font_description) layoutSetFontDescription;
    decltype(&pango_layout_set_text) layoutSetText;
    decltype(&pango_layout_get_extents) layoutGetExtents;
    decltype(&g_object_unref) objectUnref;
};

const char* const kPangoLibraryName = "libpangocairo-1.0.so.0";

// The table, or null (said once on the standard error) when pango cannot be
// loaded: then text measures nothing and draws nothing.
const Pango* loadPango() {
    static Pango pango;
    RuntimeLibrary library(kPangoLibraryName);
    if (library.find("pango_font_description_new", &pango.fontDescriptionNew) &&
        library.find("pango_font_description_free", &pango.fontDescriptionFree) &&
        library.find("pango_font_description_set_family", &pango.fontDescriptionSetFamily) &&
        library.find("pango_font_description_set_absolute_size",
                     &pango.fontDescriptionSetAbsoluteSize) &&
        library.find("pango_cairo_create_context", &pango.cairoCreateContext) &&
        library.find("pango_cairo_context_set_font_options", &pango.cairoContextSetFontOptions) &&
        library.find("pango_cairo_show_layout", &pango.cairoShowLayout) &&
        library.find("pango_context_set_round_glyph_positions",
                     &pango.contextSetRoundGlyphPositions) &&
        library.find("pango_layout_new", &pango.layoutNew) &&
        library.find("pango_layout_set_font_description", &pango.layoutSetFontDescription) &&
        library.find("pango_layout_set_text", &pango.layoutSetText) &&
        library.find("pango_layout_get_extents", &pango.layoutGetExtents) &&
        library.find("g_object_unref", &pango.objectUnref))
        return &pango;
    std::fprintf(stderr, "libVantrelPlatform: text is neither measured nor drawn: %s\n",
                 library.problem().c_str());
    return nullptr;
}

const Pango* pango() {
    static const Pango* const loaded = loadPango();
    return loaded;
}

// Metrics are not hinted and glyphs are not moved to whole device units, so
// that a line measures the same at every scale it is drawn at; glyphs are
// smoothed in grey whatever the surface, so text looks the same in a window
// and in a bitmap.
void setLayoutOptions(const Pango& p, PangoContext* context) {
    p.contextSetRoundGlyphPositions(context, FALSE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    p.cairoContextSetFontOptions(context, options);
    cairo_font_options_destroy(options);
}

PangoLayout* makeLayout(const Pango& p, cairo_t* cr, const PangoFontDescription* description,
                        const std::string& text) {
    PangoContext* context = p.cairoCreateContext(cr);
    setLayoutOptions(p, context);
    PangoLayout* layout = p.layoutNew(context);
    p.objectUnref(context);
    p.layoutSetFontDescription(layout, description);
    p.layoutSetText(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

} // namespace

NSFont::NSFont(std::string familyName, CGFloat pointSize)
    : family_(std::move(familyName)), size_(pointSize), description_(nullptr) {
    const Pango* p = pango();
    if (!p)
        return;
    description_ = p->fontDescriptionNew();
    p->fontDescriptionSetFamily(description_, family_.c_str());
    // The size in user-space units, whatever the resolution.
    p->fontDescriptionSetAbsoluteSize(description_, size_ * PANGO_SCALE);
}

NSFont::~NSFont() {
    if (description_)
        pango()->fontDescriptionFree(description_);
}

CGFloat NSFont::systemFontSize() {
    return 13;
}

std::shared_ptr<NSFont> NSFont::systemFontOfSize(CGFloat size) {
    if (!(size > 0) || !std::isfinite(size))
        size = systemFontSize();
    return std::make_shared<NSFont>("DejaVu Sans", size);
}

CGSize NSFont::sizeOfString(const std::string& text) const {
    if (!description_)
        return CGSizeMake(0, 0);
    const Pango& p = *pango();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = makeLayout(p, cr, description_, text);
    PangoRectangle logical;
    p.layoutGetExtents(layout, nullptr, &logical);
    p.objectUnref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return CGSizeMake(static_cast<CGFloat>(logical.width) / PANGO_SCALE,
                      static_cast<CGFloat>(logical.height) / PANGO_SCALE);
}

void NSFont::drawString(const std::string& text, CGPoint origin, const CGColorRef& color,
                        const CGContextRef& context) const {
    if (!context || !description_)
        return;
    const Pango& p = *pango();
    cairo_t* cr = context->cairo();
    cairo_save(cr);
    if (color)
        cairo_set_source_rgba(cr, color->red(), color->green(), color->blue(), color->alpha());
    else
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
    PangoLayout* layout = makeLayout(p, cr, description_, text);
    PangoRectangle logical;
    p.layoutGetExtents(layout, nullptr, &logical);
    cairo_move_to(cr, origin.x - static_cast<CGFloat>(logical.x) / PANGO_SCALE,
                  origin.y - static_cast<CGFloat>(logical.y) / PANGO_SCALE);
    p.cairoShowLayout(cr, layout);
    p.objectUnref(layout);
    cairo_restore(cr);
}
