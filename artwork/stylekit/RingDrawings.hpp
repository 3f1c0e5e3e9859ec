// Snapping constants of the ring and icon drawings.
#pragma once

#include "artwork/knobs/GroupRect.hpp"

namespace artwork::rings {

// The ring's group rectangle: the frame inset by a sixteenth on each side.
inline constexpr SnapRule kRingGroup{
    {0.0625, 0.5, 0}, {0.9375, 0.5, 0}, {0.0625, 0.5, 0}, {0.9375, 0.5, 0}};
// Recoff's group rectangle (and its square): the frame rounded to whole points.
inline constexpr SnapRule kSquareGroup{{0, 0.5, 0}, {1, 0.5, 0}, {0, 0.5, 0}, {1, 0.5, 0}};
// The disc: the middle half of the group rectangle.
inline constexpr SnapRule kDisc{{0.25, 0.5, 0}, {0.75, 0.5, 0}, {0.25, 0.5, 0}, {0.75, 0.5, 0}};

} // namespace artwork::rings
