/*
 * Builds, on first use, one table pairing each style-kit drawing's name with its draw and imageOf
 * functions, which the macro pastes from that one name; findArtwork searches the same table.
 */
#include "tools/ArtworkCatalog.hpp"

#include "artwork/stylekit/KnobsStyleKit.hpp"

// One row per drawing, in the kit's order.
// clang-format off
#define VANTREL_ARTWORK(Name) {#Name, &KnobsStyleKit::draw##Name, &KnobsStyleKit::imageOf##Name}

const std::vector<ArtworkEntry>& artworkCatalog() {
    static const std::vector<ArtworkEntry> table = {
        VANTREL_ARTWORK(RadioOff),
        VANTREL_ARTWORK(RadioOn),
        VANTREL_ARTWORK(Close),
        VANTREL_ARTWORK(Recoff),
        VANTREL_ARTWORK(NeoUnderlay),
        VANTREL_ARTWORK(NeoOverlay),
        VANTREL_ARTWORK(VantFooter),
        VANTREL_ARTWORK(GruntUnderlay),
        VANTREL_ARTWORK(WrackUnderlay),
        VANTREL_ARTWORK(LevelUnderlay),
        VANTREL_ARTWORK(OozeUnderlay),
        VANTREL_ARTWORK(FluxUnderlay),
        VANTREL_ARTWORK(RuinUnderlay),
        VANTREL_ARTWORK(Bypass),
        VANTREL_ARTWORK(Choke),
        VANTREL_ARTWORK(Mute),
    };
    // clang-format on
    return table;
}

// Linear scan in table order; the returned pointer points into the static table, so it stays valid
// after the call.
const ArtworkEntry* findArtwork(std::string_view name) {
    for (const auto& entry : artworkCatalog()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}
