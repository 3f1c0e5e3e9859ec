// KnobsStyleKit: every picture of the editor and the application.
//
// Each drawing comes in two forms. draw<Name>(frame) paints it into the
// current graphics context (which must be flipped: y grows downwards),
// scaled to frame. imageOf<Name>(frame) returns a new flipped image of the
// frame's size whose drawing handler paints draw<Name> at (0, 0, width,
// height) every time the image is rendered; the frame's origin plays no part.
// Drawings keep no state and leave the context's fill (and stroke) colour at
// the last one they set.
//
// The operations are listed in one order: the draw operations, then the
// image operations of the same drawings in the same order.
#pragma once

#include <memory>

#include "platform/appkit/NSImage.hpp"
#include "platform/coregraphics/CGGeometry.hpp"
#include "platform/foundation/NSObject.hpp"

class KnobsStyleKit : public NSObject {
  public:
    KnobsStyleKit() = default; // never needed: every operation is static

    // Drawings
    static void drawRadioOff(CGRect frame);
    static void drawRadioOn(CGRect frame);
    static void drawClose(CGRect frame);
    static void drawRecoff(CGRect frame);
    static void drawNeoUnderlay(CGRect frame);
    static void drawNeoOverlay(CGRect frame);
    static void drawVantFooter(CGRect frame);
    static void drawGruntUnderlay(CGRect frame);
    static void drawWrackUnderlay(CGRect frame);
    static void drawLevelUnderlay(CGRect frame);
    static void drawOozeUnderlay(CGRect frame);
    static void drawFluxUnderlay(CGRect frame);
    static void drawRuinUnderlay(CGRect frame);
    static void drawBypass(CGRect frame);
    static void drawChoke(CGRect frame);
    static void drawMute(CGRect frame);

    // Generated images
    static std::shared_ptr<NSImage> imageOfRadioOff(CGRect frame);
    static std::shared_ptr<NSImage> imageOfRadioOn(CGRect frame);
    static std::shared_ptr<NSImage> imageOfClose(CGRect frame);
    static std::shared_ptr<NSImage> imageOfRecoff(CGRect frame);
    static std::shared_ptr<NSImage> imageOfNeoUnderlay(CGRect frame);
    static std::shared_ptr<NSImage> imageOfNeoOverlay(CGRect frame);
    static std::shared_ptr<NSImage> imageOfVantFooter(CGRect frame);
    static std::shared_ptr<NSImage> imageOfGruntUnderlay(CGRect frame);
    static std::shared_ptr<NSImage> imageOfWrackUnderlay(CGRect frame);
    static std::shared_ptr<NSImage> imageOfLevelUnderlay(CGRect frame);
    static std::shared_ptr<NSImage> imageOfOozeUnderlay(CGRect frame);
    static std::shared_ptr<NSImage> imageOfFluxUnderlay(CGRect frame);
    static std::shared_ptr<NSImage> imageOfRuinUnderlay(CGRect frame);
    static std::shared_ptr<NSImage> imageOfBypass(CGRect frame);
    static std::shared_ptr<NSImage> imageOfChoke(CGRect frame);
    static std::shared_ptr<NSImage> imageOfMute(CGRect frame);

  private:
    // A new flipped image of frame's size whose handler calls draw with
    // (0, 0, width, height) of the captured frame and returns true.
    static std::shared_ptr<NSImage> drawingImage(CGRect frame, void (*draw)(CGRect));
};
