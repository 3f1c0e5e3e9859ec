// The whole drawing slice: geometry, paths, colours, contexts and images.
#pragma once

#include "platform/coregraphics/CGColor.hpp"
#include "platform/coregraphics/CGContext.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/coregraphics/CGImage.hpp"
#include "platform/coregraphics/CGPath.hpp"
