/*
 * Keeps one current drawing context per thread in a thread-local pointer, which currentContext and
 * currentCGContext read and setCurrentContext replaces. NSGraphicsContextScope records that
 * pointer when built and puts it back when destroyed, so nested scopes unwind in reverse order.
 * Saving and restoring state is passed on to the CGContext.
 */
#include "platform/appkit/NSGraphicsContext.hpp"

namespace {
// Empty on each thread until a context is made current there; setting it on one thread leaves
// every other thread's value alone.
thread_local std::shared_ptr<NSGraphicsContext> currentOfThread;
}

NSGraphicsContext::NSGraphicsContext(CGContextRef context, bool flipped)
    : cg_(std::move(context)), flipped_(flipped) {}

std::shared_ptr<NSGraphicsContext>
NSGraphicsContext::graphicsContextWithCGContext(CGContextRef context, bool flipped) {
    return std::make_shared<NSGraphicsContext>(std::move(context), flipped);
}

std::shared_ptr<NSGraphicsContext> NSGraphicsContext::currentContext() {
    return currentOfThread;
}

CGContextRef NSGraphicsContext::currentCGContext() {
    return currentOfThread ? currentOfThread->cg_ : nullptr;
}

void NSGraphicsContext::setCurrentContext(std::shared_ptr<NSGraphicsContext> context) {
    currentOfThread = std::move(context);
}

void NSGraphicsContext::saveGraphicsState() {
    // A context made with a null CGContext ignores save and restore.
    if (cg_)
        CGContextSaveGState(cg_);
}

void NSGraphicsContext::restoreGraphicsState() {
    if (cg_)
        CGContextRestoreGState(cg_);
}

NSGraphicsContextScope::NSGraphicsContextScope(std::shared_ptr<NSGraphicsContext> context)
    : previous_(NSGraphicsContext::currentContext()) {
    NSGraphicsContext::setCurrentContext(std::move(context));
}

NSGraphicsContextScope::~NSGraphicsContextScope() {
    NSGraphicsContext::setCurrentContext(std::move(previous_));
}
