/*
 * Draws a one-line label and sizes it from its text. Setters that change the text or font
 * invalidate the intrinsic size and ask for display; colour and alignment only ask for display.
 */
#include "platform/appkit/NSTextField.hpp"

#include <cmath>

#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSFont.hpp"
#include "platform/appkit/NSGraphicsContext.hpp"

std::shared_ptr<NSTextField> NSTextField::labelWithString(const std::string& string) {
    auto label = NSView::create<NSTextField>();
    // These fields are set directly rather than through the setters. The frame takes the intrinsic
    // size once here; later text changes do not resize it in this code.
    label->font_ = NSFont::systemFontOfSize(NSFont::systemFontSize());
    label->textColor_ = NSColor::blackColor();
    label->string_ = string;
    CGSize size = label->intrinsicContentSize();
    label->setFrameSize(size);
    return label;
}

void NSTextField::setStringValue(const std::string& string) {
    string_ = string;
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSTextField::setFont(std::shared_ptr<NSFont> font) {
    font_ = font ? std::move(font) : NSFont::systemFontOfSize(NSFont::systemFontSize());
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void NSTextField::setTextColor(std::shared_ptr<NSColor> color) {
    textColor_ = color ? std::move(color) : NSColor::blackColor();
    setNeedsDisplay(true);
}

void NSTextField::setAlignment(NSTextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay(true);
}

CGSize NSTextField::intrinsicContentSize() const {
    // A field never given a font is measured in the system font. Example: a text extent of 41.3 by
    // 15.2 becomes 42 by 16.
    auto font = font_ ? font_ : NSFont::systemFontOfSize(NSFont::systemFontSize());
    CGSize text = font->sizeOfString(string_);
    return CGSizeMake(std::ceil(text.width), std::ceil(text.height));
}

void NSTextField::drawRect(CGRect dirtyRect) {
    (void)dirtyRect;
    CGContextRef context = NSGraphicsContext::currentCGContext();
    // A field made without labelWithString or setFont has no font and draws nothing, although it
    // still measures in the system font.
    if (!context || !font_)
        return;
    const CGFloat width = bounds().size.width;
    const CGFloat textWidth = font_->sizeOfString(string_).width;
    CGFloat x = 0;
    // Natural, Left and Justified all draw from x = 0. Example: for bounds 100 wide and text 42
    // wide, centre gives x = 29 and right gives x = 58. Here y = 0 is the top because the view is
    // flipped.
    if (alignment_ == NSTextAlignmentCenter)
        x = (width - textWidth) * 0.5;
    else if (alignment_ == NSTextAlignmentRight)
        x = width - textWidth;
    font_->drawString(string_, CGPointMake(x, 0), textColor_ ? textColor_->CGColor() : nullptr,
                      context);
}
