// Fonts. The system font is DejaVu Sans; a font's size is in points, one
// point being one unit of the user space it draws in. Text is laid out and
// drawn with pango over cairo; pango is loaded when the first font is made.
// Where it cannot be loaded, that is said once on the standard error and
// text measures zero by zero and draws nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/coregraphics/CGContext.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/foundation/NSObject.hpp"

typedef struct _PangoFontDescription PangoFontDescription;

class NSFont : public NSObject {
  public:
    NSFont(std::string familyName, CGFloat pointSize);
    ~NSFont() override;
    NSFont(const NSFont&) = delete;
    NSFont& operator=(const NSFont&) = delete;

    // The system font at `size` points; a size of 0 or less, or one that
    // is not finite, gives the system font size.
    static std::shared_ptr<NSFont> systemFontOfSize(CGFloat size);
    // 13 points.
    static CGFloat systemFontSize();

    const std::string& familyName() const { return family_; }
    CGFloat pointSize() const { return size_; }

    // The extent of one line of `text` in this font: its advance width and
    // the line's height (ascent plus descent), in points.
    CGSize sizeOfString(const std::string& text) const;

    // Draws one line of `text` with the top left of its line box at `origin`
    // into a context whose y grows downwards, in `color`.
    void drawString(const std::string& text, CGPoint origin, const CGColorRef& color,
                    const CGContextRef& context) const;

    // Null when pango could not be loaded.
    const PangoFontDescription* pangoDescription() const { return description_; }

  private:
    std::string family_;
    CGFloat size_;
    PangoFontDescription* description_;
};
