/*
 * Builds the application's menu and a fixed-size window once launching has finished, and lets the
 * application end when that window closes. applicationDidFinishLaunching installs the menu on the
 * shared application and creates the window into window_. It gives the window a layer-backed
 * coloured content view, stacks the knob-face logo, a version label, a separator from
 * makeSeparator and a caption centred in it, and only then shows the window. present guards the
 * shared application and the window, ending the process rather than letting a null pointer be
 * used.
 */
#include "app/AppDelegate.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSFont.hpp"
#include "platform/appkit/NSImageView.hpp"
#include "platform/appkit/NSLayoutConstraint.hpp"
#include "platform/appkit/NSMenu.hpp"
#include "platform/appkit/NSStackView.hpp"
#include "platform/appkit/NSTextField.hpp"
#include "platform/appkit/NSView.hpp"
#include "platform/appkit/NSWindow.hpp"
#include "platform/foundation/NSBundle.hpp"
#include "platform/quartzcore/CALayer.hpp"

namespace {

// The launch cannot go on without these; they are always there in use.
template <class T> T& present(const std::shared_ptr<T>& object, const char* what) {
    // A null pointer prints which object is absent and aborts, so the caller never receives a
    // reference to nothing.
    if (!object) {
        std::fprintf(stderr, "Vantrel: %s is missing\n", what);
        std::abort();
    }
    return *object;
}

// The string under `key` of the bundle's information, or "?" when there is
// no bundle, no information, no such key or a value of another kind.
std::string infoString(const NSBundle* bundle, const char* key) {
    const PropertyList* value = bundle ? bundle->objectForInfoDictionaryKey(key) : nullptr;
    // string() is dereferenced only when it is non-null. For example, a short version of 1.2 with
    // no build entry gives the label v1.2 (?).
    return value && value->string() ? *value->string() : "?";
}

} // namespace

// window_ stays null until launching finishes or setWindow is called.
AppDelegate::AppDelegate() : window_(nullptr) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching(const std::shared_ptr<NSObject>& notification) {
    (void)notification;

    // Menu: one top-level item whose submenu quits the program.
    auto mainMenu = std::make_shared<NSMenu>();
    auto appMenuItem = std::make_shared<NSMenuItem>();
    mainMenu->addItem(appMenuItem);
    auto appMenu = std::make_shared<NSMenu>();
    appMenu->addItemWithTitle("Quit Vantrel", SEL("terminate:"), "q");
    appMenuItem->setSubmenu(appMenu);
    // Aborts if there is no shared application, since the menu could not be installed.
    present(NSApp(), "the shared application").setMainMenu(mainMenu);

    // Window: titled, closable, miniaturizable; not resizable.
    window_ = NSWindow::create(CGRectMake(0, 0, 400, 300),
                               NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                   NSWindowStyleMaskMiniaturizable,
                               NSBackingStoreBuffered, false);
    // The window is 400 by 300. center then moves it, so the origin given to create does not
    // matter, and each use goes through present in case create returned null.
    present(window_, "the window").setTitle("Vantrel");
    present(window_, "the window").center();

    // Content view on the editor's background colour.
    auto content = NSView::create(CGRectMake(0, 0, 400, 300));
    // The view must want a layer before layer() is asked for. If no layer comes back, the
    // background is simply not set.
    content->setWantsLayer(true);
    if (auto layer = content->layer())
        layer->setBackgroundColor(NSColor::colorWithRed(0.8, 0.133, 0.267, 1.0)->CGColor());
    present(window_, "the window").setContentView(content);

    // A vertical stack centred in the content view, at most 85 % of its width.
    auto stack = NSView::create<NSStackView>();
    stack->setOrientation(NSUserInterfaceLayoutOrientationVertical);
    stack->setAlignment(NSLayoutAttributeCenterX);
    stack->setSpacing(10);
    // With autoresizing-mask constraints turned off, the three anchors below alone place the
    // stack. Left on, the mask's constraints would conflict with them.
    stack->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(stack);
    // The stack is centred both ways. Its width may shrink but not pass 0.85 of the content's
    // width, which is 340 points for the 400-point window.
    NSLayoutConstraint::activateConstraints({
        stack->centerXAnchor().constraintEqualToAnchor(content->centerXAnchor()),
        stack->centerYAnchor().constraintEqualToAnchor(content->centerYAnchor()),
        stack->widthAnchor().constraintLessThanOrEqualToAnchor(content->widthAnchor(), 0.85),
    });

    // Logo: the knob face at 100 by 100.
    auto logo = NSImageView::imageViewWithImage(
        KnobsStyleKit::imageOfNeoOverlay(CGRectMake(0, 0, 100, 100)));
    logo->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The logo is fixed at the 100 by 100 size the image was made at, so the stack cannot scale
    // it.
    logo->widthAnchor().constraintEqualToConstant(100)->setActive(true);
    logo->heightAnchor().constraintEqualToConstant(100)->setActive(true);
    stack->addArrangedSubview(logo);

    // Version: "v<short version> (<build>)".
    const auto bundle = NSBundle::mainBundle();
    auto version =
        NSTextField::labelWithString("v" + infoString(bundle.get(), "CFBundleShortVersionString") +
                                     " (" + infoString(bundle.get(), "CFBundleVersion") + ")");
    version->setFont(NSFont::systemFontOfSize(12));
    version->setTextColor(NSColor::whiteColor());
    version->setTranslatesAutoresizingMaskIntoConstraints(false);
    stack->addArrangedSubview(version);

    stack->addArrangedSubview(makeSeparator(180));

    auto caption = NSTextField::labelWithString("Audio Unit Effect (AUv3)");
    caption->setFont(NSFont::systemFontOfSize(13));
    caption->setTextColor(NSColor::whiteColor());
    caption->setTranslatesAutoresizingMaskIntoConstraints(false);
    caption->setAlignment(NSTextAlignmentCenter);
    stack->addArrangedSubview(caption);

    present(window_, "the window").makeKeyAndOrderFront(nullptr);
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(NSApplication* sender) {
    (void)sender;
    // Always true: closing the one window ends the program.
    return true;
}

// Returns a view sized only by its own active constraints (1 point high, width wide) with a 30 %
// white layer, ready to be added to a stack.
std::shared_ptr<NSView> AppDelegate::makeSeparator(CGFloat width) {
    auto separator = NSView::create();
    separator->setWantsLayer(true);
    if (auto layer = separator->layer())
        layer->setBackgroundColor(NSColor::whiteColor()->colorWithAlphaComponent(0.3)->CGColor());
    separator->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({
        separator->heightAnchor().constraintEqualToConstant(1),
        separator->widthAnchor().constraintEqualToConstant(width),
    });
    return separator;
}
