// VantrelAUViewControllerMac: the plug-in's principal object. As the audio
// unit factory it creates a VantrelAudioUnit for the host (on any thread),
// keeps a reference of its own and queues the connection of its controls on
// the main queue; as the editor's view controller it builds a 560 by 320
// flipped root view on a deep red layer with six knobs and two toggle
// buttons with their word labels, lays them out from the view's size and
// keeps them and the unit's eight parameters in step both ways.
//
// Binding: the controller registers one observer on the unit's parameter
// tree, whose calls it carries to the main queue. It keeps to one
// registration at a time: connecting again to the same tree only sets the
// controls from the tree once more, and connecting to another unit's tree
// first removes the registration from the old one; a task already queued by
// the old tree's observer changes nothing. It registers before it reads the
// tree, so a change made by another thread while it connects is either read
// or reported to it.
//
// Threads: createAudioUnitWithComponentDescription may run on any thread; the
// stored unit is guarded for the main thread's reads. Everything else runs on
// the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audiounit/ParameterAddress.hpp"
#include "editor/AURotaryControl.hpp"
#include "platform/audiotoolbox/AUParameters.hpp"
#include "platform/coreaudiokit/AUViewController.hpp"

class NSButton;
class NSColor;
class NSImageView;
class VantrelAudioUnit;

class VantrelAUViewControllerMac : public AUViewController, public AUAudioUnitFactory {
  public:
    // Every field at its default; then send one of the two initialisers.
    VantrelAUViewControllerMac();
    ~VantrelAUViewControllerMac() override;

    void initWithNibName(std::optional<std::string> nibName,
                         std::shared_ptr<NSBundle> bundle) override;
    bool initWithCoder(NSCoder* coder) override;
    // make_shared, then initWithNibName with no nib and no bundle.
    static std::shared_ptr<VantrelAUViewControllerMac> create();

    // ---- the factory ----
    // A new VantrelAudioUnit for the description, stored in
    // audioUnit, with the connection of the controls queued on the main
    // queue (never run inside the call). On failure: null, *outError set
    // when given, nothing stored or queued.
    std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription& desc,
                                            std::shared_ptr<NSError>* outError) override;

    // ---- view lifecycle ----
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayout() override;

    // ---- controls ----
    virtual void createKnobs();
    virtual std::shared_ptr<AURotaryControl> createKnob(std::string label,
                                                        ImageProvider underlayImageProvider);
    virtual void createButtons();
    virtual std::shared_ptr<NSButton> createButton(SEL action);
    // The pictures of the knobs, for a size in points.
    static std::shared_ptr<NSImage> gruntUnderlayProvider(CGSize size);
    static std::shared_ptr<NSImage> ruinUnderlayProvider(CGSize size);
    static std::shared_ptr<NSImage> wrackUnderlayProvider(CGSize size);
    static std::shared_ptr<NSImage> fluxUnderlayProvider(CGSize size);
    static std::shared_ptr<NSImage> oozeUnderlayProvider(CGSize size);
    static std::shared_ptr<NSImage> levelUnderlayProvider(CGSize size);
    static std::shared_ptr<NSImage> neoOverlayProvider(CGSize size);

    // ---- layout ----
    virtual void layoutControls(CGSize size);

    // ---- binding ----
    virtual void connectParameters();
    virtual void updateControl(AUParameterAddress address, AUValue value);
    virtual void knobChanged(AURotaryControl& knob);
    // The buttons' actions ("bypassChanged", "chokeChanged").
    virtual void bypassChanged();
    virtual void chokeChanged();
    void buttonChanged(const std::shared_ptr<NSButton>& button, AUParameterAddress address);

    bool respondsToSelector(const SEL& selector) const override;
    bool performSelector(const SEL& selector, const std::shared_ptr<NSObject>& object) override;

    // ---- fields ----
    // The unit this editor shows; safe to read on any thread.
    std::shared_ptr<VantrelAudioUnit> audioUnit() const;
    const std::shared_ptr<AURotaryControl>& gruntKnob() const { return gruntKnob_; }
    const std::shared_ptr<AURotaryControl>& ruinKnob() const { return ruinKnob_; }
    const std::shared_ptr<AURotaryControl>& wrackKnob() const { return wrackKnob_; }
    const std::shared_ptr<AURotaryControl>& fluxKnob() const { return fluxKnob_; }
    const std::shared_ptr<AURotaryControl>& oozeKnob() const { return oozeKnob_; }
    const std::shared_ptr<AURotaryControl>& levelKnob() const { return levelKnob_; }
    const std::shared_ptr<NSButton>& bypassButton() const { return bypassButton_; }
    const std::shared_ptr<NSButton>& chokeButton() const { return chokeButton_; }
    const std::shared_ptr<NSImageView>& bypassLabel() const { return bypassLabel_; }
    const std::shared_ptr<NSImageView>& chokeLabel() const { return chokeLabel_; }
    // The originator of the editor's own parameter writes; null until the
    // first registration.
    AUParameterObserverToken paramObserverToken() const { return paramObserverToken_; }
    const std::shared_ptr<NSColor>& bgColor() const { return bgColor_; }
    // The layout unit, knob side and button side of the last layout.
    CGFloat unit() const { return unit_; }
    CGFloat knobSize() const { return knobSize_; }
    CGFloat radioSize() const { return radioSize_; }

    // The design size of the editor, in points.
    static constexpr CGSize kPreferredSize{560, 320};

  private:
    void resetFields();
    // The main-queue task of the factory.
    static void deferredConnectParameters(const std::weak_ptr<VantrelAUViewControllerMac>& weak);
    // The observer registered on a tree: hands (address, value) to the main
    // queue, tagged with the registration it belongs to.
    static AUParameterObserver paramObserver(std::weak_ptr<VantrelAUViewControllerMac> weak,
                                             std::uint64_t registration);
    static void deferredUpdateControl(const std::weak_ptr<VantrelAUViewControllerMac>& weak,
                                      std::uint64_t registration, AUParameterAddress address,
                                      AUValue value);
    // Sets the unit's parameter, if there is one, as the editor's own write.
    void setParameterValue(AUParameterAddress address, AUValue value);
    // Removes the registration from the tree it was made on, if any.
    void removeRegistration();
    // The controls with the parameters they show: the knobs in address
    // order (the level knob shows the volume through its taper), then the
    // buttons.
    using KnobBinding = std::pair<ParameterAddress, const std::shared_ptr<AURotaryControl>*>;
    using ButtonBinding = std::pair<ParameterAddress, const std::shared_ptr<NSButton>*>;
    std::array<KnobBinding, 6> knobBindings() const;
    std::array<ButtonBinding, 2> buttonBindings() const;

    mutable std::mutex audioUnitMutex_; // guards audioUnit_
    std::shared_ptr<VantrelAudioUnit> audioUnit_;
    std::shared_ptr<AURotaryControl> gruntKnob_;
    std::shared_ptr<AURotaryControl> ruinKnob_;
    std::shared_ptr<AURotaryControl> wrackKnob_;
    std::shared_ptr<AURotaryControl> fluxKnob_;
    std::shared_ptr<AURotaryControl> oozeKnob_;
    std::shared_ptr<AURotaryControl> levelKnob_;
    std::shared_ptr<NSButton> bypassButton_;
    std::shared_ptr<NSButton> chokeButton_;
    std::shared_ptr<NSImageView> bypassLabel_;
    std::shared_ptr<NSImageView> chokeLabel_;
    AUParameterObserverToken paramObserverToken_ = nullptr;
    std::shared_ptr<NSColor> bgColor_;
    CGFloat unit_ = 0;
    CGFloat knobSize_ = 0;
    CGFloat radioSize_ = 0;

    // The one registration (main thread only): the tree it is on, and its
    // number, which the tasks its observer queues carry.
    std::weak_ptr<AUParameterTree> observedTree_;
    std::uint64_t registration_ = 0;
};
