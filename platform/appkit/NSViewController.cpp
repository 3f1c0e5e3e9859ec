/*
 * Creates a controller's view on first use and links the controller into the responder chain.
 * view() runs loadView once, then viewDidLoad. setView puts the controller right after its view in
 * the chain, and undoes that for the view it replaces.
 */
#include "platform/appkit/NSViewController.hpp"

#include "platform/appkit/NSView.hpp"
#include "platform/foundation/NSCoder.hpp"

void NSViewController::initWithNibName(std::optional<std::string> nibName,
                                       std::shared_ptr<NSBundle> bundle) {
    nibName_ = std::move(nibName);
    nibBundle_ = std::move(bundle);
}

bool NSViewController::initWithCoder(NSCoder* coder) {
    return coder && coder->decodingSucceeds();
}

std::shared_ptr<NSView> NSViewController::view() {
    // loadingView_ stops view() from starting loadView again while loadView is running. If
    // loadView installs no view, viewDidLoad is skipped and the next call tries again.
    if (!view_ && !loadingView_) {
        loadingView_ = true;
        loadView();
        loadingView_ = false;
        if (view_)
            viewDidLoad();
    }
    return view_;
}

void NSViewController::setView(const std::shared_ptr<NSView>& view) {
    if (view_ == view)
        return;
    // Only a view this controller still owns is detached; it takes back the controller's
    // successor, which undoes the link made below.
    if (view_ && view_->controller_.lock().get() == this) {
        view_->controller_.reset();
        view_->setNextResponder(nextResponder());
    }
    view_ = view;
    if (!view_)
        return;
    auto self = std::static_pointer_cast<NSViewController>(weak_from_this().lock());
    view_->controller_ = self;
    // The chain runs view -> controller -> what followed the view before.
    setNextResponder(view_->nextResponder());
    view_->setNextResponder(self);
}

void NSViewController::loadView() {
    setView(NSView::create(CGRectZero));
}
