/*
 * Implements the editor controller: the factory stores each new unit under a mutex and queues a
 * main-queue task that calls connectParameters, while viewDidLoad builds the controls, lays them
 * out and connects at once if a unit is already stored. Layout derives every frame from one unit
 * length taken from the view's size and re-renders all pictures at the new sizes. Binding runs
 * both ways through knobBindings and buttonBindings: observer reports reach the controls through
 * updateControl, and control changes go to the tree through knobChanged or buttonChanged and
 * setParameterValue. The level knob alone goes through a logarithmic taper.
 */
#include "editor/VantrelAUViewControllerMac.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "artwork/stylekit/KnobsStyleKit.hpp"
#include "audiounit/VantrelAudioUnit.hpp"
#include "editor/FlippedView.hpp"
#include "platform/appkit/NSButton.hpp"
#include "platform/appkit/NSColor.hpp"
#include "platform/appkit/NSImageView.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/quartzcore/CALayer.hpp"

namespace {

const SEL kBypassChanged{"bypassChanged"};
const SEL kChokeChanged{"chokeChanged"};

// A control field that use cannot leave unset: stop when it is.
template <class T> T& required(const std::shared_ptr<T>& field) {
    if (!field)
        std::abort();
    return *field;
}

// The level knob's taper, in single precision.
float levelKnobPosition(float volume) {
    return std::log10(volume * 9.0f + 1.0f);
}
// The inverse of levelKnobPosition: position 0.740 gives (10^0.740 − 1) / 9 ≈ 0.4995, back to
// about 0.5.
float volumeOfLevelKnob(float position) {
    return (std::pow(10.0f, position) + -1.0f) / 9.0f;
}

// A toggle parameter's button state: on above one half.
NSControlStateValue stateOfToggle(AUValue value) {
    // Exactly 0.5 is off.
    return value > 0.5f ? NSControlStateValueOn : NSControlStateValueOff;
}

CGRect sizeRect(CGSize size) {
    return CGRectMake(0, 0, size.width, size.height);
}

} // namespace

VantrelAUViewControllerMac::VantrelAUViewControllerMac() {
    resetFields();
}

VantrelAUViewControllerMac::~VantrelAUViewControllerMac() = default;

// Run by the constructor and again by each initialiser, so an initialiser drops any unit, controls
// and token set before it; the unit is cleared under its mutex because the factory may write it
// from another thread.
void VantrelAUViewControllerMac::resetFields() {
    {
        std::lock_guard lock(audioUnitMutex_);
        audioUnit_.reset();
    }
    gruntKnob_.reset();
    ruinKnob_.reset();
    wrackKnob_.reset();
    fluxKnob_.reset();
    oozeKnob_.reset();
    levelKnob_.reset();
    bypassButton_.reset();
    chokeButton_.reset();
    bypassLabel_.reset();
    chokeLabel_.reset();
    paramObserverToken_ = nullptr;
    bgColor_ = NSColor::colorWithRed(0.8, 0.133, 0.267, 1.0);
    unit_ = 0;
    knobSize_ = 0;
    radioSize_ = 0;
}

void VantrelAUViewControllerMac::initWithNibName(std::optional<std::string> nibName,
                                                 std::shared_ptr<NSBundle> bundle) {
    resetFields();
    AUViewController::initWithNibName(std::move(nibName), std::move(bundle));
}

bool VantrelAUViewControllerMac::initWithCoder(NSCoder* coder) {
    resetFields();
    return AUViewController::initWithCoder(coder);
}

std::shared_ptr<VantrelAUViewControllerMac> VantrelAUViewControllerMac::create() {
    auto controller = std::make_shared<VantrelAUViewControllerMac>();
    controller->initWithNibName(std::nullopt, nullptr);
    return controller;
}

// ---- the factory ----------------------------------------------------------

std::shared_ptr<AUAudioUnit> VantrelAUViewControllerMac::createAudioUnitWithComponentDescription(
    const AudioComponentDescription& desc, std::shared_ptr<NSError>* outError) {
    std::shared_ptr<NSError> error;
    auto unit = AUAudioUnit::instantiate<VantrelAudioUnit>(desc, &error);
    if (!unit) {
        if (outError)
            *outError = error;
        return nullptr;
    }
    // Swapped under the lock but destroyed after it, so the old unit's destructor never runs while
    // the mutex is held.
    std::shared_ptr<VantrelAudioUnit> previous;
    {
        std::lock_guard lock(audioUnitMutex_);
        previous = std::exchange(audioUnit_, unit);
    }
    previous.reset(); // released outside the lock
    auto weak = weakSelf<VantrelAUViewControllerMac>();
    // Captures only a weak reference, so a queued task for a controller already freed does
    // nothing.
    dispatch_async(dispatch_get_main_queue(), [weak] { deferredConnectParameters(weak); });
    return unit;
}

void VantrelAUViewControllerMac::deferredConnectParameters(
    const std::weak_ptr<VantrelAUViewControllerMac>& weak) {
    if (auto controller = weak.lock())
        controller->connectParameters();
}

std::shared_ptr<VantrelAudioUnit> VantrelAUViewControllerMac::audioUnit() const {
    std::lock_guard lock(audioUnitMutex_);
    return audioUnit_;
}

// ---- view lifecycle -------------------------------------------------------

void VantrelAUViewControllerMac::loadView() {
    // Layer-backed so that the background colour can be set on its layer; the layer is checked
    // because layer() may return null.
    auto root = NSView::create<FlippedView>(sizeRect(kPreferredSize));
    root->setWantsLayer(true);
    if (auto layer = root->layer())
        layer->setBackgroundColor(bgColor_->CGColor());
    setView(root);
}

void VantrelAUViewControllerMac::viewDidLoad() {
    AUViewController::viewDidLoad();
    setPreferredContentSize(kPreferredSize);
    // Creation, layout and connection run in this order: connectParameters returns early while the
    // view is unloaded, so a factory task that ran first is made up for here.
    createKnobs();
    createButtons();
    layoutControls(view()->bounds().size);
    if (audioUnit())
        connectParameters();
}

// Re-runs layout at every view layout, so a resize re-frames the controls and re-renders their
// pictures.
void VantrelAUViewControllerMac::viewDidLayout() {
    AUViewController::viewDidLayout();
    layoutControls(view()->bounds().size);
}

// ---- controls -------------------------------------------------------------

std::shared_ptr<NSImage> VantrelAUViewControllerMac::gruntUnderlayProvider(CGSize size) {
    return KnobsStyleKit::imageOfGruntUnderlay(sizeRect(size));
}
std::shared_ptr<NSImage> VantrelAUViewControllerMac::ruinUnderlayProvider(CGSize size) {
    return KnobsStyleKit::imageOfRuinUnderlay(sizeRect(size));
}
std::shared_ptr<NSImage> VantrelAUViewControllerMac::wrackUnderlayProvider(CGSize size) {
    return KnobsStyleKit::imageOfWrackUnderlay(sizeRect(size));
}
std::shared_ptr<NSImage> VantrelAUViewControllerMac::fluxUnderlayProvider(CGSize size) {
    return KnobsStyleKit::imageOfFluxUnderlay(sizeRect(size));
}
std::shared_ptr<NSImage> VantrelAUViewControllerMac::oozeUnderlayProvider(CGSize size) {
    return KnobsStyleKit::imageOfOozeUnderlay(sizeRect(size));
}
std::shared_ptr<NSImage> VantrelAUViewControllerMac::levelUnderlayProvider(CGSize size) {
    return KnobsStyleKit::imageOfLevelUnderlay(sizeRect(size));
}
std::shared_ptr<NSImage> VantrelAUViewControllerMac::neoOverlayProvider(CGSize size) {
    return KnobsStyleKit::imageOfNeoOverlay(sizeRect(size));
}

void VantrelAUViewControllerMac::createKnobs() {
    gruntKnob_ = createKnob("GRUNT", gruntUnderlayProvider);
    ruinKnob_ = createKnob("RUIN", ruinUnderlayProvider);
    wrackKnob_ = createKnob("WRACK", wrackUnderlayProvider);
    fluxKnob_ = createKnob("FLUX", fluxUnderlayProvider);
    oozeKnob_ = createKnob("OOZE", oozeUnderlayProvider);
    levelKnob_ = createKnob("LEVEL", levelUnderlayProvider);
}

std::shared_ptr<AURotaryControl>
VantrelAUViewControllerMac::createKnob(std::string label, ImageProvider underlayImageProvider) {
    auto knob = AURotaryControl::create(CGRectZero);
    knob->setLowerBound(0);
    knob->setUpperBound(1);
    knob->setResetValue(0);
    knob->setLabel(std::move(label));
    // Written directly, so creation neither turns the overlay nor calls onValueChanged and writes
    // nothing to a parameter.
    knob->_value = 0;
    knob->setUnderlayImageProvider(std::move(underlayImageProvider));
    knob->setOverlayImageProvider(neoOverlayProvider);
    std::weak_ptr<VantrelAUViewControllerMac> weakController =
        weakSelf<VantrelAUViewControllerMac>();
    std::weak_ptr<AURotaryControl> weakKnob = knob;
    // Both captures are weak: the knob stores this handler, so a strong capture of the knob would
    // make it keep itself alive, and the controller holds the knob strongly.
    knob->setOnValueChanged([weakController, weakKnob] {
        auto controller = weakController.lock();
        auto strongKnob = weakKnob.lock();
        if (controller && strongKnob)
            controller->knobChanged(*strongKnob);
    });
    view()->addSubview(knob);
    return knob;
}

void VantrelAUViewControllerMac::createButtons() {
    bypassButton_ = createButton(kBypassChanged);
    chokeButton_ = createButton(kChokeChanged);
    bypassLabel_ = NSView::create<NSImageView>(CGRectZero);
    required(bypassLabel_).setImageScaling(NSImageScaleProportionallyUpOrDown);
    view()->addSubview(bypassLabel_);
    chokeLabel_ = NSView::create<NSImageView>(CGRectZero);
    required(chokeLabel_).setImageScaling(NSImageScaleProportionallyUpOrDown);
    view()->addSubview(chokeLabel_);
}

// Toggle buttons show only their images (set at layout, off and on pictures) and send their
// selector to this controller, which performSelector routes.
std::shared_ptr<NSButton> VantrelAUViewControllerMac::createButton(SEL action) {
    auto button = NSView::create<NSButton>(CGRectZero);
    button->setButtonType(NSButtonTypeToggle);
    button->setBezelStyle(NSBezelStyleInline);
    button->setTitle("");
    button->setImagePosition(NSImageOnly);
    button->setBordered(false);
    button->setTarget(self());
    button->setAction(std::move(action));
    view()->addSubview(button);
    return button;
}

// ---- layout ---------------------------------------------------------------

void VantrelAUViewControllerMac::layoutControls(CGSize size) {
    const CGFloat W = size.width;
    const CGFloat H = size.height;
    // Written as negated comparisons so a NaN size also returns, leaving unit_, knobSize_ and
    // radioSize_ from the last layout.
    if (!(W > 0) || !(H > 0))
        return;

    // One length, the unit, from the diagonal and the shorter side.
    const CGFloat shortSide = std::min(W, H);
    const CGFloat longSide = std::max(W, H);
    const CGFloat diagonal = std::sqrt(longSide * longSide + shortSide * shortSide);
    // At 560 by 320: diagonal ≈ 644.98, a ≈ 128.99, b ≈ 139.13, so unit_ = floor(128.99) = 128 and
    // radioSize_ = 25.6.
    const CGFloat a = diagonal / 5;
    const CGFloat b = shortSide / 2.3;
    unit_ = a < b ? std::floor(a) : std::floor(b);
    knobSize_ = unit_;
    radioSize_ = unit_ / 5;

    // At unit 128: m = 12.8, top = 25.6, bottom = 179.2, middle = 115.2; columns at x = 12.8,
    // second ≈ 148.27, third ≈ 283.73 and right = 419.2, so each 128-wide column leaves gaps of
    // about 7.47 and a 12.8 right margin.
    const CGFloat m = unit_ / 10;
    const CGFloat top = m + m;
    const CGFloat bottom = (H - unit_) - m;
    const CGFloat middle = m + (top + bottom) * 0.5;
    const CGFloat right = (W - unit_) - m;
    const CGFloat second = m + (right - m) / 3;
    const CGFloat third = (second + second) - m;

    // Frame first, then updateLayers, so the knob's pictures are rendered at the new size;
    // updateLayers does nothing while the frame has no area.
    auto placeKnob = [](const std::shared_ptr<AURotaryControl>& field, CGRect frame) {
        AURotaryControl& knob = required(field);
        knob.setFrame(frame);
        knob.updateLayers();
    };
    placeKnob(wrackKnob_, CGRectMake(m, top, unit_, unit_));
    placeKnob(gruntKnob_, CGRectMake(second, middle, knobSize_, knobSize_));
    placeKnob(ruinKnob_, CGRectMake(third, top, knobSize_, knobSize_));
    placeKnob(fluxKnob_, CGRectMake(m, bottom, knobSize_, knobSize_));
    placeKnob(oozeKnob_, CGRectMake(third, bottom, knobSize_, knobSize_));
    placeKnob(levelKnob_, CGRectMake(right, middle, knobSize_, knobSize_));

    const CGFloat r = radioSize_;
    // At unit 128 the buttons sit at x = 521.6: choke at y = 12.8, bypass at y = 281.6, ending
    // level with the bottom knobs' lower edge at 307.2.
    const CGFloat bx = (W - r) - m;
    NSButton& choke = required(chokeButton_);
    NSButton& bypass = required(bypassButton_);
    choke.setFrame(CGRectMake(bx, m, r, r));
    bypass.setFrame(CGRectMake(bx, (bottom + knobSize_) - r, r, r));

    // Both pictures are made again at each layout, at the current button side.
    for (NSButton* button : {&bypass, &choke}) {
        button->setImage(KnobsStyleKit::imageOfRadioOff(CGRectMake(0, 0, r, r)));
        button->setAlternateImage(KnobsStyleKit::imageOfRadioOn(CGRectMake(0, 0, r, r)));
    }

    // The label ends 2 points left of its button, with the button's top and height; at r = 25.6
    // the bypass label is 84.48 wide at x ≈ 435.12. The picture is rendered at the size read back
    // from the frame.
    auto placeLabel = [r](NSImageView& label, const NSButton& button, CGFloat widthFactor,
                          std::shared_ptr<NSImage> (*picture)(CGRect)) {
        const CGFloat lw = r * widthFactor;
        const CGRect beside = button.frame();
        label.setFrame(
            CGRectMake((CGRectGetMinX(beside) - lw) + (-2), CGRectGetMinY(beside), lw, r));
        const CGRect placed = label.frame();
        label.setImage(picture(CGRectMake(0, 0, placed.size.width, placed.size.height)));
    };
    placeLabel(required(bypassLabel_), bypass, 3.3, KnobsStyleKit::imageOfBypass);
    placeLabel(required(chokeLabel_), choke, 2.7, KnobsStyleKit::imageOfChoke);
}

// ---- binding --------------------------------------------------------------

void VantrelAUViewControllerMac::connectParameters() {
    auto unit = audioUnit();
    if (!unit)
        return;
    auto tree = unit->parameterTree();
    if (!tree)
        return;
    // Either caller may reach here with no unit, no tree or no view; each case returns without
    // registering.
    if (!isViewLoaded())
        return;

    // Register first, so that a change made while the controls are read is
    // either read here or reported to the observer. One registration at a
    // time: a further connection to the same tree registers nothing.
    if (observedTree_.lock() != tree) {
        removeRegistration();
        // A new number makes tasks already queued by the previous registration fail the check in
        // deferredUpdateControl.
        ++registration_;
        paramObserverToken_ = tree->tokenByAddingParameterObserver(
            paramObserver(weakSelf<VantrelAUViewControllerMac>(), registration_));
        observedTree_ = tree;
    }

    auto parameterValue = [&tree](ParameterAddress address) -> std::optional<AUValue> {
        if (auto parameter = tree->parameterWithAddress(rawValue(address)))
            return parameter->value();
        return std::nullopt;
    };
    for (const auto& [address, field] : knobBindings()) {
        const auto v = parameterValue(address);
        // Without a volume parameter the level knob is put at log10(3.8458), which
        // levelKnobPosition gives for a volume near 0.316. Any setValue that changes a knob runs
        // knobChanged, which writes the shown value back as the editor's own write.
        if (address == ParameterAddress::volume)
            required(*field).setValue(v ? levelKnobPosition(*v) : std::log10(3.8458f));
        else
            required(*field).setValue(v.value_or(0.0f));
    }
    for (const auto& [address, field] : buttonBindings()) {
        const auto v = parameterValue(address);
        required(*field).setState(v ? stateOfToggle(*v) : NSControlStateValueOff);
    }
}

std::array<VantrelAUViewControllerMac::KnobBinding, 6>
VantrelAUViewControllerMac::knobBindings() const {
    return {{{ParameterAddress::grunt, &gruntKnob_},
             {ParameterAddress::ruin, &ruinKnob_},
             {ParameterAddress::wrack, &wrackKnob_},
             {ParameterAddress::flux, &fluxKnob_},
             {ParameterAddress::ooze, &oozeKnob_},
             {ParameterAddress::volume, &levelKnob_}}};
}

std::array<VantrelAUViewControllerMac::ButtonBinding, 2>
VantrelAUViewControllerMac::buttonBindings() const {
    return {{{ParameterAddress::bypass, &bypassButton_}, {ParameterAddress::choke, &chokeButton_}}};
}

void VantrelAUViewControllerMac::removeRegistration() {
    // The token is removed only while the old tree still exists; observedTree_ is cleared either
    // way, so the next connection registers again.
    if (auto old = observedTree_.lock(); old && paramObserverToken_)
        old->removeParameterObserver(paramObserverToken_);
    observedTree_.reset();
}

AUParameterObserver
VantrelAUViewControllerMac::paramObserver(std::weak_ptr<VantrelAUViewControllerMac> weak,
                                          std::uint64_t registration) {
    // The observer only copies its arguments into a main-queue task; controls are touched only
    // inside that task.
    return [weak = std::move(weak), registration](AUParameterAddress address, AUValue value) {
        dispatch_async(dispatch_get_main_queue(), [weak, registration, address, value] {
            deferredUpdateControl(weak, registration, address, value);
        });
    };
}

void VantrelAUViewControllerMac::deferredUpdateControl(
    const std::weak_ptr<VantrelAUViewControllerMac>& weak, std::uint64_t registration,
    AUParameterAddress address, AUValue value) {
    auto controller = weak.lock();
    if (!controller)
        return;
    // Only the current registration, on the tree of the unit shown now,
    // moves the controls: a task queued by an earlier tree's observer, or
    // one that arrives after another unit was stored, changes nothing.
    if (registration != controller->registration_)
        return;
    auto unit = controller->audioUnit();
    auto tree = controller->observedTree_.lock();
    // Also drops a task when the stored unit's tree is no longer the observed one, even if the
    // registration number still matches.
    if (!unit || !tree || unit->parameterTree() != tree)
        return;
    controller->updateControl(address, value);
}

void VantrelAUViewControllerMac::updateControl(AUParameterAddress address, AUValue value) {
    // Addresses with no ParameterAddress are ignored, as are controls not yet created.
    const auto parameter = parameterAddressFromRawValue(address);
    if (!parameter)
        return;
    for (const auto& [bound, field] : knobBindings()) {
        // Goes through setValue, so the value is clamped and onValueChanged sends it back through
        // knobChanged.
        if (bound == *parameter && *field)
            (*field)->setValue(bound == ParameterAddress::volume ? levelKnobPosition(value)
                                                                 : value);
    }
    for (const auto& [bound, field] : buttonBindings()) {
        if (bound == *parameter && *field)
            (*field)->setState(stateOfToggle(value));
    }
}

void VantrelAUViewControllerMac::knobChanged(AURotaryControl& knob) {
    const auto knobs = knobBindings();
    // Matched by identity of the stored pointer; a knob not in the bindings changes nothing.
    const auto found = std::find_if(knobs.begin(), knobs.end(),
                                    [&knob](const auto& k) { return k.second->get() == &knob; });
    if (found == knobs.end())
        return;
    const float k = knob.value();
    // The level knob's position is turned back into a volume by the inverse taper; the other knobs
    // send their value as it is.
    setParameterValue(rawValue(found->first),
                      found->first == ParameterAddress::volume ? volumeOfLevelKnob(k) : k);
}

void VantrelAUViewControllerMac::bypassChanged() {
    buttonChanged(bypassButton_, rawValue(ParameterAddress::bypass));
}

void VantrelAUViewControllerMac::chokeChanged() {
    buttonChanged(chokeButton_, rawValue(ParameterAddress::choke));
}

void VantrelAUViewControllerMac::buttonChanged(const std::shared_ptr<NSButton>& button,
                                               AUParameterAddress address) {
    // Read inside the action, after the toggle has already changed the state.
    const float v = required(button).state() == NSControlStateValueOn ? 1.0f : 0.0f;
    setParameterValue(address, v);
}

void VantrelAUViewControllerMac::setParameterValue(AUParameterAddress address, AUValue value) {
    auto unit = audioUnit();
    auto tree = unit ? unit->parameterTree() : nullptr;
    auto parameter = tree ? tree->parameterWithAddress(address) : nullptr;
    if (parameter)
        parameter->setValue(value, paramObserverToken_);
}

bool VantrelAUViewControllerMac::respondsToSelector(const SEL& selector) const {
    // Answers yes for the two button actions so that a target-action send by selector name reaches
    // performSelector.
    return selector == kBypassChanged || selector == kChokeChanged ||
           AUViewController::respondsToSelector(selector);
}

bool VantrelAUViewControllerMac::performSelector(const SEL& selector,
                                                 const std::shared_ptr<NSObject>& object) {
    if (selector == kBypassChanged) {
        bypassChanged();
        return true;
    }
    if (selector == kChokeChanged) {
        chokeChanged();
        return true;
    }
    return AUViewController::performSelector(selector, object);
}
