/*
 * Draws through cairo behind CoreGraphics-style free functions. A CGContext owns its cairo_t and
 * destroys it. Transform, line width and miter limit live in cairo, while fill and stroke colours
 * live in a stack of colour states pushed and popped in step with cairo_save and cairo_restore.
 * Paths collect in a pending path and reach cairo only when CGContextDrawPath consumes them, after
 * an optional recorder has seen each draw. Bitmap contexts draw into ARGB32 image surfaces, from
 * which an image can be copied or shared.
 */
#include "platform/coregraphics/CGContext.hpp"

#include <cairo.h>

#include <cmath>

namespace {

CGColorRef opaqueBlack() {
    // Created once and shared by every context's initial state.
    static const CGColorRef black = CGColorCreateSRGB(0, 0, 0, 1);
    return black;
}

bool finitePoint(CGPoint p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

bool allFinite(const CGPath& path) {
    for (const auto& e : path.elements()) {
        for (const auto& p : e.points) {
            if (!finitePoint(p))
                return false;
        }
    }
    return true;
}

void appendToCairo(cairo_t* cr, const CGPath& path) {
    for (const auto& e : path.elements()) {
        switch (e.type) {
        case kCGPathElementMoveToPoint:
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            break;
        case kCGPathElementAddLineToPoint:
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            break;
        case kCGPathElementAddCurveToPoint:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y,
                           e.points[2].x, e.points[2].y);
            break;
        case kCGPathElementAddQuadCurveToPoint: {
            // The cubic that traces the same quadratic.
            double x0 = 0, y0 = 0;
            // With no current point, the curve starts at the origin.
            if (cairo_has_current_point(cr))
                cairo_get_current_point(cr, &x0, &y0);
            const CGPoint q = e.points[0], p = e.points[1];
            // The cubic control points lie two thirds of the way from each end toward q. For a
            // start at (0,0), q at (3,3) and an end at (6,0), the controls are (2,2) and (4,2).
            cairo_curve_to(cr, x0 + 2.0 / 3.0 * (q.x - x0), y0 + 2.0 / 3.0 * (q.y - y0),
                           p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y), p.x, p.y);
            break;
        }
        case kCGPathElementCloseSubpath:
            cairo_close_path(cr);
            break;
        }
    }
}

void setSource(cairo_t* cr, const CGColorRef& c) {
    cairo_set_source_rgba(cr, c->red(), c->green(), c->blue(), c->alpha());
}

} // namespace

CGContext::CGContext(cairo_t* cr) : cr_(cr) {
    // Line width 1 and miter limit 10 until set.
    cairo_set_line_width(cr_, 1);
    cairo_set_miter_limit(cr_, 10);
    // The colour stack starts with one entry, and CGContextRestoreGState never pops below it.
    state_.push_back(ColourState{opaqueBlack(), opaqueBlack()});
}

CGContext::~CGContext() {
    cairo_destroy(cr_);
}

cairo_surface_t* CGContext::bitmapSurface() const {
    cairo_surface_t* s = cairo_get_target(cr_);
    // Non-image targets give null, so the bitmap functions below return null for them.
    return cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE ? s : nullptr;
}

CGContextRef CGBitmapContextCreate(std::size_t width, std::size_t height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                    static_cast<int>(height));
    // cairo reports a failed creation through the surface status rather than a null pointer.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_t* cr = cairo_create(s);
    // cairo_create holds its own reference, so after this the context's cairo_t is the surface's
    // only owner.
    cairo_surface_destroy(s); // the context holds it
    return std::make_shared<CGContext>(cr);
}

CGImageRef CGBitmapContextCreateImage(const CGContextRef& context) {
    if (!context)
        return nullptr;
    cairo_surface_t* src = context->bitmapSurface();
    if (!src)
        return nullptr;
    // Pending drawing is flushed before the pixels are read.
    cairo_surface_flush(src);
    const int w = cairo_image_surface_get_width(src);
    const int h = cairo_image_surface_get_height(src);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(copy);
    // SOURCE copies the pixels, alpha included, instead of blending them. Later drawing on the
    // context does not change the image.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return std::make_shared<const CGImage>(copy);
}

CGContextRef CGBitmapContextCreateScaled(CGSize size, CGFloat scale) {
    if (!std::isfinite(scale) || !(scale > 0) || !std::isfinite(size.width) ||
        !std::isfinite(size.height))
        return nullptr;
    // The pixel size is rounded up. For example, 100.2 by 50 points at scale 2 gives 201 by 100
    // pixels.
    const double pw = std::ceil(std::fabs(size.width) * scale);
    const double ph = std::ceil(std::fabs(size.height) * scale);
    // Larger sizes exceed cairo's largest image size.
    if (pw > 32767 || ph > 32767)
        return nullptr;
    auto ctx = CGBitmapContextCreate(static_cast<std::size_t>(pw), static_cast<std::size_t>(ph));
    if (ctx)
        CGContextScaleCTM(ctx, scale, scale);
    return ctx;
}

CGImageRef CGBitmapContextTakeImage(const CGContextRef& context) {
    cairo_surface_t* surface = context ? context->bitmapSurface() : nullptr;
    if (!surface)
        return nullptr;
    // The image shares the surface rather than copying it, so later drawing on the context shows
    // in the image.
    cairo_surface_reference(surface);
    return std::make_shared<const CGImage>(surface);
}

void CGContextSaveGState(const CGContextRef& c) {
    cairo_save(c->cr_);
    // The current colours are duplicated, so changes after the save are undone by the matching
    // restore.
    c->state_.push_back(c->state_.back());
}

void CGContextRestoreGState(const CGContextRef& c) {
    // An unbalanced restore does nothing to the colour stack or to cairo.
    if (c->state_.size() <= 1)
        return;
    c->state_.pop_back();
    cairo_restore(c->cr_);
}

void CGContextTranslateCTM(const CGContextRef& c, CGFloat tx, CGFloat ty) {
    cairo_translate(c->cairo(), tx, ty);
}

void CGContextScaleCTM(const CGContextRef& c, CGFloat sx, CGFloat sy) {
    cairo_scale(c->cairo(), sx, sy);
}

void CGContextRotateCTM(const CGContextRef& c, CGFloat radians) {
    cairo_rotate(c->cairo(), radians);
}

void CGContextConcatCTM(const CGContextRef& c, CGAffineTransform t) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(c->cairo(), &m);
}

CGAffineTransform CGContextGetCTM(const CGContextRef& c) {
    cairo_matrix_t m;
    cairo_get_matrix(c->cairo(), &m);
    return CGAffineTransform{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

bool CGContextUserSpaceIsYDown(const CGContextRef& c) {
    double dx = 0, dy = 1;
    // The user-space unit vector (0,1) is mapped to device space. On a fresh bitmap the result is
    // true, and after a scale of (1,-1) it is false.
    cairo_user_to_device_distance(c->cairo(), &dx, &dy);
    return dy > 0;
}

void CGContextSetFillColorWithColor(const CGContextRef& c, const CGColorRef& color) {
    // A null colour leaves the current one in place.
    if (color)
        c->state_.back().fill = color;
}

void CGContextSetStrokeColorWithColor(const CGContextRef& c, const CGColorRef& color) {
    if (color)
        c->state_.back().stroke = color;
}

void CGContextSetRGBFillColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    CGContextSetFillColorWithColor(c, CGColorCreateSRGB(r, g, b, a));
}

void CGContextSetRGBStrokeColor(const CGContextRef& c, CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    CGContextSetStrokeColorWithColor(c, CGColorCreateSRGB(r, g, b, a));
}

void CGContextSetLineWidth(const CGContextRef& c, CGFloat width) {
    cairo_set_line_width(c->cairo(), width);
}

void CGContextSetMiterLimit(const CGContextRef& c, CGFloat limit) {
    cairo_set_miter_limit(c->cairo(), limit);
}

void CGContextBeginPath(const CGContextRef& c) {
    // Any pending path that was not drawn is discarded.
    c->pending_ = CGPath();
}

void CGContextAddPath(const CGContextRef& c, const CGPathRef& path) {
    if (path)
        c->pending_.addPath(*path);
}

void CGContextAddRect(const CGContextRef& c, CGRect rect) {
    auto p = CGPathCreateMutable();
    p->addRect(rect);
    CGContextAddPath(c, p);
}

void CGContextDrawPath(const CGContextRef& c, CGPathDrawingMode mode) {
    // The pending path is consumed even when it is skipped below, so each path is drawn at most
    // once.
    CGPath path = std::move(c->pending_);
    c->pending_ = CGPath();
    cairo_t* cr = c->cairo();
    // The recorder runs before the emptiness and finiteness checks, so it also sees paths that are
    // not painted. Stroke mode records the stroke colour, and every other mode records the fill
    // colour.
    if (c->recorder_) {
        CGPaintRecord rec;
        rec.mode = mode;
        rec.path = path;
        rec.color = mode == kCGPathStroke ? c->strokeColor() : c->fillColor();
        rec.lineWidth = cairo_get_line_width(cr);
        rec.miterLimit = cairo_get_miter_limit(cr);
        c->recorder_(rec);
    }
    // A path with a point that is not finite has no defined shape: skip it.
    if (path.isEmpty() || !allFinite(path))
        return;
    // The save and restore keep the colour source and fill rule from outlasting this draw.
    // cairo_new_path drops any path left in cairo.
    cairo_save(cr);
    cairo_new_path(cr);
    appendToCairo(cr, path);
    if (mode == kCGPathStroke) {
        setSource(cr, c->strokeColor());
        cairo_stroke(cr);
    } else {
        setSource(cr, c->fillColor());
        // Even-odd fill is used only for kCGPathEOFill, and every other fill mode uses the winding
        // rule.
        cairo_set_fill_rule(cr, mode == kCGPathEOFill ? CAIRO_FILL_RULE_EVEN_ODD
                                                      : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void CGContextFillRect(const CGContextRef& c, CGRect rect) {
    CGContextBeginPath(c);
    CGContextAddRect(c, rect);
    CGContextFillPath(c);
}

void CGContextClearRect(const CGContextRef& c, CGRect rect) {
    cairo_t* cr = c->cairo();
    // Standardizing turns negative sizes into a rectangle with a positive size.
    const CGRect r = CGRectStandardize(rect);
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    // CLEAR makes the area transparent whatever the fill colour.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr);
    cairo_restore(cr);
}

void CGContextDrawImage(const CGContextRef& c, CGRect rect, const CGImageRef& image) {
    // The orientation follows the current transform: the image's top goes to the rectangle's minY
    // when y points down.
    CGContextDrawImageOriented(c, rect, image, CGContextUserSpaceIsYDown(c));
}

void CGContextDrawImageOriented(const CGContextRef& c, CGRect rect, const CGImageRef& image,
                                bool topAtMinY) {
    if (!image || image->width() == 0 || image->height() == 0)
        return;
    const CGRect r = CGRectStandardize(rect);
    if (!CGRectIsFinite(r) || r.size.width == 0 || r.size.height == 0)
        return;
    cairo_t* cr = c->cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    if (topAtMinY) {
        cairo_translate(cr, r.origin.x, r.origin.y);
        // Image pixels are scaled so that the whole image fills the rectangle.
        cairo_scale(cr, r.size.width / double(image->width()),
                    r.size.height / double(image->height()));
    } else {
        // The origin moves to the rectangle's maxY and y is negated. A 100 by 50 image drawn into
        // (10,20,200,100) maps pixel row 0 to y=120 and row 50 to y=20.
        cairo_translate(cr, r.origin.x, r.origin.y + r.size.height);
        cairo_scale(cr, r.size.width / double(image->width()),
                    -r.size.height / double(image->height()));
    }
    cairo_set_source_surface(cr, image->surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // PAD makes filtering at the edges sample the edge pixels instead of transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, double(image->width()), double(image->height()));
    cairo_fill(cr);
    cairo_restore(cr);
}
