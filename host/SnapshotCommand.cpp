#include "host/SnapshotCommand.hpp"

#include <cairo.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>

#include "host/CommandLine.hpp"
#include "host/CrashReport.hpp"
#include "host/OutputFile.hpp"
#include "platform/appkit/NSImage.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSViewRendering.hpp"
#include "platform/coreaudiokit/AUViewController.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace {

// The largest picture side, in pixels, that can be drawn, and the most
// pixels in all: the picture, its copy for the PNG and the editor's layers
// drawn at the same scale stay under about 1 GB.
constexpr double kMaxSnapshotSide = 32767;
constexpr double kMaxSnapshotPixels = 64.0 * 1024 * 1024;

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
    const HostPhaseScope writing(HostPhase::WritingOutput, PhaseCode::Host);
    std::string error;
    auto file = OutputFile::open(path, &error);
    if (!file)
        throw HostError(error);
    PngSink sink{file.get(), {}};
    const cairo_status_t status =
        cairo_surface_write_to_png_stream(image->surface(), writePngBytes, &sink);
    if (status != CAIRO_STATUS_SUCCESS) {
        // A failed write says already which file it was and why.
        if (!sink.error.empty())
            throw HostError(sink.error);
        throw std::runtime_error("cannot write '" + path + "': " + cairo_status_to_string(status));
    }
    if (!file->commit(&error))
        throw HostError(error);
}

// A number of pixels as it is, however large or small.
std::string pixelNumber(double pixels) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", pixels);
    return text;
}

// The size in pixels of a picture of `size` points at `scale`; refused
// (status 2) when a side is under one pixel or the picture is too large to
// draw. Worked out in floating point, before anything is made. `what`
// names the picture in the message.
CGSize pictureSize(CGSize size, CGFloat scale, const std::string& what = "the picture") {
    const double wide = size.width * scale;
    const double high = size.height * scale;
    const double pixelsWide = std::ceil(wide);
    const double pixelsHigh = std::ceil(high);
    if (!(wide >= 1 && high >= 1 && pixelsWide <= kMaxSnapshotSide &&
          pixelsHigh <= kMaxSnapshotSide && pixelsWide * pixelsHigh <= kMaxSnapshotPixels)) {
        throw HostError(what + " would be " + pixelNumber(wide < 1 ? wide : pixelsWide) + "x" +
                            pixelNumber(high < 1 ? high : pixelsHigh) +
                            " pixels; a side takes 1 to " + pixelNumber(kMaxSnapshotSide) +
                            " pixels, the whole at most " + pixelNumber(kMaxSnapshotPixels),
                        2);
    }
    return CGSizeMake(pixelsWide, pixelsHigh);
}

// The view drawn into a new bitmap of `pixels` at `scale`. A picture that
// cannot be made or drawn is refused with the reason: memory only when
// memory ran out.
CGImageRef drawPicture(NSView& view, CGFloat scale, CGSize pixels) {
    const std::string picture = "the editor as a picture of " + pixelNumber(pixels.width) + "x" +
                                pixelNumber(pixels.height) + " pixels";
    const auto refuse = [&](cairo_status_t status) {
        if (status == CAIRO_STATUS_NO_MEMORY)
            return HostError("not enough memory to draw " + picture);
        return HostError("cannot draw " + picture + ": " + cairo_status_to_string(status));
    };
    try {
        cairo_surface_t* surface = cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, static_cast<int>(pixels.width), static_cast<int>(pixels.height));
        const cairo_status_t made = cairo_surface_status(surface);
        if (made != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            throw refuse(made);
        }
        cairo_t* cr = cairo_create(surface);
        cairo_surface_destroy(surface); // the context holds it
        auto context = std::make_shared<CGContext>(cr);
        CGContextScaleCTM(context, scale, scale);
        NSViewDrawHierarchy(view, context, scale);
        cairo_surface_flush(surface);
        cairo_status_t drawn = cairo_status(cr);
        if (drawn == CAIRO_STATUS_SUCCESS)
            drawn = cairo_surface_status(surface);
        if (drawn != CAIRO_STATUS_SUCCESS)
            throw refuse(drawn);
        return CGBitmapContextTakeImage(context);
    } catch (const std::bad_alloc&) {
        throw refuse(CAIRO_STATUS_NO_MEMORY);
    }
}

// Refuses a name that says another kind of file (shot.jpg, shot.svg), as
// render refuses one of another audio format: the picture is a PNG. The name
// that counts is that of the file written, a symbolic link's target; a name
// without an extension (a device, a FIFO) and "-" are fine.
void checkPictureName(const std::string& path) {
    if (path == "-")
        return;
    const std::string written = followLinks(path);
    const std::string ext = lower(std::filesystem::path(written).extension().string());
    if (ext.empty() || ext == ".png")
        return;
    const std::string leadsTo = written == path ? "" : " (a link to '" + written + "')";
    throw HostError("cannot write '" + path + "'" + leadsTo +
                    ": auhost snapshot writes PNG pictures only; name a .png output");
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
    if (options.size)
        pictureSize(*options.size, options.scale);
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
    checkNotTerminal(session, path, "a picture");
    checkPictureName(path);
    const SnapshotOptions options = parseSnapshotOptions(o.size, o.scale);

    auto controller = std::dynamic_pointer_cast<AUViewController>(session.plugIn().principalObject);
    if (!controller)
        throw HostError("the plug-in has no editor");
    std::optional<HostPhaseScope> drawing(std::in_place, HostPhase::DrawingEditor,
                                          PhaseCode::PlugIn);

    // The view is made at the program's own scale, so that its own size can
    // be checked before anything is made at the snapshot's scale.
    auto view = controller->view();
    if (!view)
        throw HostError("the plug-in's editor has no view");
    const CGSize own = view->frame().size;
    CGSize size = options.size.value_or(controller->preferredContentSize());
    if (!(size.width > 0) || !(size.height > 0))
        size = own;
    pictureSize(size, options.scale);
    // The editor is laid out at its own size again, with its layers made at
    // the snapshot's scale, before it takes the picture's: that size is
    // checked too.
    pictureSize(own, options.scale,
                "the editor is first made at its own size of " + pixelNumber(own.width) + "x" +
                    pixelNumber(own.height) + " points, which at this scale");

    auto unit = session.createUnit();
    applySettings(*unit, o);

    // Images made without a context while the editor is drawn (the knobs'
    // layer contents) are made at the snapshot's scale.
    const DefaultBackingScale backingScale(options.scale);
    view->setNeedsLayout(true);
    view->layoutSubtreeIfNeeded();
    view->setFrameSize(size);
    view->layoutSubtreeIfNeeded();
    DispatchMainQueue::drainUntilEmpty();
    view->layoutSubtreeIfNeeded();

    // What is drawn is the view's bounds as its layout left them.
    const CGSize pixels = pictureSize(view->bounds().size, options.scale);
    CGImageRef image = drawPicture(*view, options.scale, pixels);
    drawing.reset();
    writePng(image, path);
}
