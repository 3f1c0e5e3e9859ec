// Where an image goes inside a rectangle: shared by the views that draw one.
#pragma once

#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/foundation/NSObject.hpp"

using NSImageScaling = NSUInteger;
enum : NSImageScaling {
    NSImageScaleProportionallyDown = 0, // shrink to fit, keeping proportions, never grow
    NSImageScaleAxesIndependently = 1,  // fill the rectangle
    NSImageScaleNone = 2,               // natural size
    NSImageScaleProportionallyUpOrDown = 3,
};

// The rectangle, centred in `container`, that an image of `imageSize` is
// drawn into; zero-sized when either has no area. An unknown scaling fits
// as NSImageScaleProportionallyDown.
CGRect NSImageFitRect(CGSize imageSize, CGRect container, NSImageScaling scaling);
