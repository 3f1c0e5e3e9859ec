// Image views: draw one image in their bounds, scaled by the image scaling
// and centred.
#pragma once

#include <memory>

#include "platform/appkit/NSControl.hpp"
#include "platform/appkit/NSImageLayout.hpp"

class NSImage;

class NSImageView : public NSControl {
  public:
    // A new image view showing the image, its frame the image's size (the
    // scaling is proportionally up or down).
    static std::shared_ptr<NSImageView> imageViewWithImage(std::shared_ptr<NSImage> image);

    std::shared_ptr<NSImage> image() const { return image_; }
    void setImage(std::shared_ptr<NSImage> image);
    NSImageScaling imageScaling() const { return scaling_; }
    void setImageScaling(NSImageScaling scaling);

    // The rectangle, in bounds coordinates, that the image is drawn into.
    CGRect imageRect() const;
    void drawRect(CGRect dirtyRect) override;

  private:
    std::shared_ptr<NSImage> image_;
    NSImageScaling scaling_ = NSImageScaleProportionallyDown;
};
