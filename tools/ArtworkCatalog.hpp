// Every drawing of the style kit by name, for tools and checks that go
// through all of them. A new drawing of the kit gets one row in the table in
// ArtworkCatalog.cpp.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/appkit/NSImage.hpp"
#include "platform/coregraphics/CGGeometry.hpp"

struct ArtworkEntry {
    std::string_view name; // as in draw<Name> and imageOf<Name>
    void (*draw)(CGRect frame);
    std::shared_ptr<NSImage> (*imageOf)(CGRect frame);
};

// The kit's drawings in the kit's own order.
const std::vector<ArtworkEntry>& artworkCatalog();

// The entry of that name, or null.
const ArtworkEntry* findArtwork(std::string_view name);
