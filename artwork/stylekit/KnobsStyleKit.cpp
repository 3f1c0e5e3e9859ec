#include "artwork/stylekit/KnobsStyleKit.hpp"

#include "artwork/knobs/KnobFace.hpp"

std::shared_ptr<NSImage> KnobsStyleKit::drawingImage(CGRect frame, void (*draw)(CGRect)) {
    // The handler keeps the frame; only its size matters. Whatever rectangle
    // the image is drawn to, the drawing fills the image's own bounds.
    return NSImage::imageWithSize(CGSizeMake(frame.size.width, frame.size.height), true,
                                  [frame, draw](CGRect) {
                                      draw(CGRectMake(0, 0, frame.size.width, frame.size.height));
                                      return true;
                                  });
}

// Drawings

void KnobsStyleKit::drawNeoUnderlay(CGRect) {}

void KnobsStyleKit::drawNeoOverlay(CGRect frame) {
    artwork::drawKnobFace(frame);
}

// Generated images

std::shared_ptr<NSImage> KnobsStyleKit::imageOfRadioOff(CGRect frame) {
    return drawingImage(frame, drawRadioOff);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfRadioOn(CGRect frame) {
    return drawingImage(frame, drawRadioOn);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfClose(CGRect frame) {
    return drawingImage(frame, drawClose);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfRecoff(CGRect frame) {
    return drawingImage(frame, drawRecoff);
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfNeoUnderlay(CGRect frame) {
    // An empty picture: the handler draws nothing and keeps nothing.
    return NSImage::imageWithSize(CGSizeMake(frame.size.width, frame.size.height), true,
                                  [](CGRect) { return true; });
}

std::shared_ptr<NSImage> KnobsStyleKit::imageOfNeoOverlay(CGRect frame) {
    return drawingImage(frame, drawNeoOverlay);
}
