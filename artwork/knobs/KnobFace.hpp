// The knob face: a black twelve-tooth cog with a round hole, outlined in
// white, a white disc outlined in black in the middle of the hole, a black
// pointer dot on the disc and a white dot on the top tooth, both at 12
// o'clock. Drawn into the current (flipped) graphics context, fitted to frame.
#pragma once

#include "artwork/knobs/GroupRect.hpp"
#include "platform/coregraphics/CGGeometry.hpp"

namespace artwork {

void drawKnobFace(CGRect frame);

// The snapping of the face's group rectangle and of its three ovals.
namespace knobface {
inline constexpr SnapRule kGroup{
    {0.19445, 0.5, 0}, {0.80556, 0.5, 0}, {0.19444, 0.5, 0}, {0.80555, 0.5, 0}};
inline constexpr SnapRule kDisc{
    {0.23433, -0.05, 0.55}, {0.76566, 0.05, -0.11}, {0.23433, -0.05, 0.55}, {0.76566, 0.05, -0.11}};
inline constexpr SnapRule kPointerDot{
    {0.45455, -0.5, 1}, {0.54546, 0.5, -1}, {0.25015, -0.47, 0.97}, {0.34107, -0.47, 0}};
inline constexpr SnapRule kTopDot{
    {0.45455, -0.5, 1}, {0.54546, 0.5, -1}, {0.02026, -0.04, 0.54}, {0.11117, -0.04, 0}};
inline constexpr double kCogLineWidth = 1;
inline constexpr double kDiscLineWidth = 0.91;
inline constexpr double kCogMiterLimit = 4;
} // namespace knobface

} // namespace artwork
