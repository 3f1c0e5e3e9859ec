// Buttons. A click (mouse down and up inside the button) runs performClick:
// a button of a toggling type flips its state between off and on, then the
// action is sent. setState only stores the state and sends nothing.
//
// Drawing: an image-only button draws its image (its alternate image while
// it is on, for the toggling types) scaled proportionally down to fit its
// bounds, centred. A button with a title and no image draws nothing here.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSControl.hpp"

class NSImage;

using NSButtonType = NSUInteger;
enum : NSButtonType {
    NSButtonTypeMomentaryLight = 0,
    NSButtonTypePushOnPushOff = 1,
    NSButtonTypeToggle = 2,
    NSButtonTypeSwitch = 3,
    NSButtonTypeRadio = 4,
    NSButtonTypeMomentaryChange = 5,
    NSButtonTypeOnOff = 6,
    NSButtonTypeMomentaryPushIn = 7,
};

using NSBezelStyle = NSUInteger;
enum : NSBezelStyle {
    NSBezelStyleRounded = 1,
    NSBezelStyleRegularSquare = 2,
    NSBezelStyleDisclosure = 5,
    NSBezelStyleShadowlessSquare = 6,
    NSBezelStyleCircular = 7,
    NSBezelStyleTexturedSquare = 8,
    NSBezelStyleHelpButton = 9,
    NSBezelStyleSmallSquare = 10,
    NSBezelStyleTexturedRounded = 11,
    NSBezelStyleRoundRect = 12,
    NSBezelStyleRecessed = 13,
    NSBezelStyleRoundedDisclosure = 14,
    NSBezelStyleInline = 15,
};

using NSCellImagePosition = NSUInteger;
enum : NSCellImagePosition {
    NSNoImage = 0,
    NSImageOnly = 1,
    NSImageLeft = 2,
    NSImageRight = 3,
    NSImageBelow = 4,
    NSImageAbove = 5,
    NSImageOverlaps = 6,
};

class NSButton : public NSControl {
  public:
    NSButtonType buttonType() const { return buttonType_; }
    void setButtonType(NSButtonType type) { buttonType_ = type; }
    NSBezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(NSBezelStyle style) { bezelStyle_ = style; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    NSCellImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(NSCellImagePosition position) { imagePosition_ = position; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { bordered_ = bordered; }

    std::shared_ptr<NSImage> image() const { return image_; }
    void setImage(std::shared_ptr<NSImage> image);
    std::shared_ptr<NSImage> alternateImage() const { return alternateImage_; }
    void setAlternateImage(std::shared_ptr<NSImage> image);

    NSControlStateValue state() const { return state_; }
    // Stores the state (redraws); sends no action.
    void setState(NSControlStateValue state);

    // A click: a toggling type (push-on-push-off, toggle, switch, on-off)
    // flips the state (on becomes off, anything else on), then the action
    // is sent to the target.
    void performClick(const std::shared_ptr<NSObject>& sender);

    void mouseDown(NSEvent* event) override;
    void mouseUp(NSEvent* event) override;
    void drawRect(CGRect dirtyRect) override;

  private:
    NSButtonType buttonType_ = NSButtonTypeMomentaryPushIn;
    NSBezelStyle bezelStyle_ = NSBezelStyleRounded;
    std::string title_ = "Button";
    NSCellImagePosition imagePosition_ = NSNoImage;
    bool bordered_ = true;
    std::shared_ptr<NSImage> image_;
    std::shared_ptr<NSImage> alternateImage_;
    NSControlStateValue state_ = NSControlStateValueOff;
    bool tracking_ = false;
};
