// Where an image goes inside a rectangle: shared by the views that draw one.
#pragma once

#include "platform/coregraphics/CGGeometry.hpp"

enum class NSImageFit {
    ProportionallyDown, // shrink to fit, keeping proportions, never grow
    AxesIndependently,  // fill the rectangle
    None,               // natural size
    ProportionallyUpOrDown,
};

// The rectangle, centred in `container`, that an image of `imageSize` is
// drawn into; zero-sized when either has no area.
CGRect NSImageFitRect(CGSize imageSize, CGRect container, NSImageFit fit);
