#include "host/SnapshotCommand.hpp"

#include <cairo.h>

#include <charconv>
#include <cmath>

#include "host/CommandLine.hpp"
#include "host/OutputFile.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/coreaudiokit/AUViewController.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace {

// The largest picture side, in pixels, that can be drawn.
constexpr double kMaxSnapshotPixels = 32767;

struct SnapshotOptions {
    // The view's size in points; none: the editor's preferred content size.
    std::optional<CGSize> size;
    // Pixels per point.
    CGFloat scale = 1;
};

// A positive, finite number written in full (no trailing text).
std::optional<double> positiveNumber(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value) ||
        !(value > 0)) {
        return std::nullopt;
    }
    return value;
}

// Images made without a context while the editor is drawn (the knobs' layer
// contents) are made at the snapshot's scale; the program's own scale comes
// back afterwards.
class DefaultBackingScale {
  public:
    explicit DefaultBackingScale(CGFloat scale) : previous_(NSImage::defaultBackingScaleFactor()) {
        NSImage::setDefaultBackingScaleFactor(scale);
    }
    ~DefaultBackingScale() { NSImage::setDefaultBackingScaleFactor(previous_); }
    DefaultBackingScale(const DefaultBackingScale&) = delete;
    DefaultBackingScale& operator=(const DefaultBackingScale&) = delete;

  private:
    CGFloat previous_;
};

struct PngSink {
    OutputFile* file;
    std::string error;
};

cairo_status_t writePngBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<PngSink*>(closure);
    return sink->file->writeAll(data, length, &sink->error) ? CAIRO_STATUS_SUCCESS
                                                            : CAIRO_STATUS_WRITE_ERROR;
}

void writePng(const CGImageRef& image, const std::string& path) {
    std::string error;
    auto file = OutputFile::open(path, &error);
    if (!file)
        throw HostError(error);
    PngSink sink{file.get(), {}};
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(image->surface(), writePngBytes, &sink);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(
            "cannot write '" + path +
            "': " + (sink.error.empty() ? cairo_status_to_string(status) : sink.error));
    }
    if (!file->commit(&error))
        throw HostError(error);
}

// The options from their command-line texts, each none when not given.
SnapshotOptions parseSnapshotOptions(const std::optional<std::string>& size,
                                     const std::optional<std::string>& scale) {
    SnapshotOptions options;
    if (size) {
        const auto x = size->find_first_of("xX");
        const auto w = x == std::string::npos ? std::nullopt : positiveNumber(size->substr(0, x));
        const auto h = x == std::string::npos ? std::nullopt : positiveNumber(size->substr(x + 1));
        if (!w || !h) {
            throw HostError("a size is WIDTHxHEIGHT in points, e.g. 560x320, not '" + *size + "'",
                            2);
        }
        options.size = CGSizeMake(*w, *h);
    }
    if (scale) {
        const auto s = positiveNumber(*scale);
        if (!s)
            throw HostError("a scale is a positive number, not '" + *scale + "'", 2);
        options.scale = *s;
    }
    if (options.size) {
        const double w = std::ceil(options.size->width * options.scale);
        const double h = std::ceil(options.size->height * options.scale);
        if (w > kMaxSnapshotPixels || h > kMaxSnapshotPixels) {
            throw HostError(
                "the picture would be " + std::to_string(static_cast<long long>(w)) + "x" +
                    std::to_string(static_cast<long long>(h)) + " pixels; at most " +
                    std::to_string(static_cast<long long>(kMaxSnapshotPixels)) + " on a side",
                2);
        }
    }
    return options;
}

} // namespace

void commandSnapshot(HostSession& session) {
    const Options& o = session.options;
    if (o.positional.size() != 1)
        throw HostError("snapshot needs one OUT.png", 2);
    const std::string& path = o.positional[0];
    if (o.stateIn && *o.stateIn != "-" && sameFile(*o.stateIn, path)) {
        throw HostError("the state to restore (-s) '" + *o.stateIn + "' and OUT.png '" + path +
                            "' are the same file",
                        2);
    }
    const SnapshotOptions options = parseSnapshotOptions(o.size, o.scale);

    auto controller = std::dynamic_pointer_cast<AUViewController>(session.plugIn().principalObject);
    if (!controller)
        throw HostError("the plug-in has no editor");
    // Images made without a context while the editor is drawn (the knobs'
    // layer contents) are made at the snapshot's scale.
    const DefaultBackingScale backingScale(options.scale);

    auto unit = session.createUnit();
    applySettings(*unit, o);

    auto view = controller->view();
    if (!view)
        throw HostError("the plug-in's editor has no view");
    CGSize size = options.size.value_or(controller->preferredContentSize());
    if (!(size.width > 0) || !(size.height > 0))
        size = view->frame().size;
    const double pixelsWide = std::ceil(size.width * options.scale);
    const double pixelsHigh = std::ceil(size.height * options.scale);
    if (!(pixelsWide >= 1 && pixelsWide <= kMaxSnapshotPixels && pixelsHigh >= 1 &&
          pixelsHigh <= kMaxSnapshotPixels)) {
        throw HostError("the editor's size cannot be drawn at this scale");
    }
    view->setFrameSize(size);
    view->layoutSubtreeIfNeeded();
    DispatchMainQueue::drainUntilEmpty();
    view->layoutSubtreeIfNeeded();

    CGImageRef image = NSViewRenderImage(*view, options.scale);
    if (!image)
        throw HostError("cannot draw the editor");
    writePng(image, path);
}
