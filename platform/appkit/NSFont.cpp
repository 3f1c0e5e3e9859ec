#include "platform/appkit/NSFont.hpp"

#include <cairo.h>
#include <cmath>
#include <pango/pangocairo.h>

namespace {

// Metrics are not hinted and glyphs are not moved to whole device units, so
// that a line measures the same at every scale it is drawn at; glyphs are
// smoothed in grey whatever the surface, so text looks the same in a window
// and in a bitmap.
void setLayoutOptions(PangoContext* context) {
    pango_context_set_round_glyph_positions(context, FALSE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
}

PangoLayout* makeLayout(cairo_t* cr, const PangoFontDescription* description,
                        const std::string& text) {
    PangoContext* context = pango_cairo_create_context(cr);
    setLayoutOptions(context);
    PangoLayout* layout = pango_layout_new(context);
    g_object_unref(context);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}

} // namespace

NSFont::NSFont(std::string familyName, CGFloat pointSize)
    : family_(std::move(familyName)), size_(pointSize), description_(pango_font_description_new()) {
    pango_font_description_set_family(description_, family_.c_str());
    // The size in user-space units, whatever the resolution.
    pango_font_description_set_absolute_size(description_, size_ * PANGO_SCALE);
}

NSFont::~NSFont() {
    pango_font_description_free(description_);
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
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = makeLayout(cr, description_, text);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return CGSizeMake(static_cast<CGFloat>(logical.width) / PANGO_SCALE,
                      static_cast<CGFloat>(logical.height) / PANGO_SCALE);
}

void NSFont::drawString(const std::string& text, CGPoint origin, const CGColorRef& color,
                        const CGContextRef& context) const {
    if (!context)
        return;
    cairo_t* cr = context->cairo();
    cairo_save(cr);
    if (color)
        cairo_set_source_rgba(cr, color->red(), color->green(), color->blue(), color->alpha());
    else
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
    PangoLayout* layout = makeLayout(cr, description_, text);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    cairo_move_to(cr, origin.x - static_cast<CGFloat>(logical.x) / PANGO_SCALE,
                  origin.y - static_cast<CGFloat>(logical.y) / PANGO_SCALE);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_restore(cr);
}
