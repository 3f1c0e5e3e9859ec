// View controllers. The view is made lazily: the first call of view() runs
// loadView, which must install a view with setView, then viewDidLoad.
// The controller's viewDidLayout runs after each layout pass of its view
// (NSView.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/NSResponder.hpp"
#include "platform/coregraphics/CGGeometry.hpp"

class NSBundle;
class NSCoder;
class NSView;

class NSViewController : public NSResponder {
  public:
    NSViewController() = default;

    // Initialisers; the controller must be owned by a shared_ptr already.
    virtual void initWithNibName(std::optional<std::string> nibName,
                                 std::shared_ptr<NSBundle> bundle);
    // False when the coder cannot be decoded.
    virtual bool initWithCoder(NSCoder* coder);

    const std::optional<std::string>& nibName() const { return nibName_; }
    std::shared_ptr<NSBundle> nibBundle() const { return nibBundle_; }

    // The view, loaded first when it is not yet.
    std::shared_ptr<NSView> view();
    void setView(const std::shared_ptr<NSView>& view);
    bool isViewLoaded() const { return view_ != nullptr; }

    // Makes the view. The base makes a plain NSView with an empty frame
    // (there are no nib files).
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillLayout() {}
    virtual void viewDidLayout() {}

    CGSize preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(CGSize size) { preferredContentSize_ = size; }

  private:
    std::optional<std::string> nibName_;
    std::shared_ptr<NSBundle> nibBundle_;
    std::shared_ptr<NSView> view_;
    CGSize preferredContentSize_ = CGSizeZero;
    bool loadingView_ = false; // view() called from inside loadView returns null
};
