// Text fields, as labels: one line of text in a font and a colour, neither
// editable nor selectable, with no bezel and no background. The view is
// flipped. Its intrinsic content size is the text's extent in its font
// (NSFont::sizeOfString), rounded up to whole points; the text is drawn at
// the top of the bounds, placed across by the alignment, and clipped to the
// bounds when they are narrower.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSControl.hpp"

class NSColor;
class NSFont;

using NSTextAlignment = NSInteger;
enum : NSTextAlignment {
    NSTextAlignmentLeft = 0,
    NSTextAlignmentCenter = 1,
    NSTextAlignmentRight = 2,
    NSTextAlignmentJustified = 3,
    NSTextAlignmentNatural = 4,
};

class NSTextField : public NSControl {
  public:
    // A label showing `string` in the system font of the system size, in
    // black, natural alignment, its frame its intrinsic size.
    static std::shared_ptr<NSTextField> labelWithString(const std::string& string);

    const std::string& stringValue() const { return string_; }
    void setStringValue(const std::string& string);
    std::shared_ptr<NSFont> font() const { return font_; }
    // Null puts back the system font.
    void setFont(std::shared_ptr<NSFont> font);
    std::shared_ptr<NSColor> textColor() const { return textColor_; }
    void setTextColor(std::shared_ptr<NSColor> color);
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment);

    bool isFlipped() const override { return true; }
    CGSize intrinsicContentSize() const override;
    void drawRect(CGRect dirtyRect) override;

  private:
    std::string string_;
    std::shared_ptr<NSFont> font_;
    std::shared_ptr<NSColor> textColor_;
    NSTextAlignment alignment_ = NSTextAlignmentNatural;
};
