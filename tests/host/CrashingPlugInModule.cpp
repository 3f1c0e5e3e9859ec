// A plug-in module whose code crashes, for the crash report tests. The
// principal class its bundle information names says where and how:
//
//   SegvWhileStarting, OverflowWhileStarting   the entry (a null pointer, a
//                                              stack overflow)
//   AbortWhileListing                          the unit's parameter tree
//   SegvWhileRendering, FpeWhileRendering,
//   IllWhileRendering, BusWhileRendering       the unit's render calls
//   SegvAfterRendering                         releasing the render resources
//   SegvWhenTornDown                           the unit's destructor
//   SegvAtExit                                 a static object of the module,
//                                              destroyed as the process ends
//
// and, with an editor (the principal object is then a view controller):
//
//   SegvWhileDrawing                           the editor's view drawing
//   SegvWhenAutomated                          the unit's parameter "crash",
//                                              when the host moves it
//   SegvWhenEditorTornDown                     the view controller's destructor
//
// Until it crashes, its unit renders silence. The module itself loads
// cleanly (its bundle is sealed as the tests craft it).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/appkit/NSView.hpp"
#include "platform/coreaudiokit/AUViewController.hpp"
#include "platform/foundation/NSExtension.hpp"

namespace {

volatile int* volatile nowhere = nullptr;
volatile int zero = 0, one = 1;
volatile bool forEver = true;

int deeper(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return forEver ? deeper(depth + 1) + frame[0] : depth;
}

// The faults themselves, left to the hardware also in a build that checks
// for undefined behaviour.
__attribute__((no_sanitize_undefined)) void fault(const std::string& how) {
    if (how == "Segv") {
        *nowhere = 1;
    } else if (how == "Fpe") {
        std::printf("%d\n", one / zero);
    } else if (how == "Ill") {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_trap(); // an undefined instruction here
#else
        std::raise(SIGILL);
#endif
    } else if (how == "Bus") {
        std::raise(SIGBUS);
    } else if (how == "Abort") {
        std::abort();
    } else if (how == "Overflow") {
        std::printf("%d\n", deeper(0));
    }
}

// Crashes as the process ends, once armed.
struct CrashAtExit {
    std::string how;
    ~CrashAtExit() {
        if (!how.empty())
            fault(how);
    }
} atExit;

class CrashingUnit : public AUAudioUnit {
  public:
    // Where it crashes ("Rendering", "Listing", "AfterRendering", "TornDown",
    // "Automated") and how.
    std::string where, how;

    ~CrashingUnit() override {
        if (where == "TornDown")
            fault(how);
    }

    bool initWithComponentDescription(const AudioComponentDescription& d,
                                      AudioComponentInstantiationOptions o,
                                      std::shared_ptr<NSError>* outError) override {
        if (!AUAudioUnit::initWithComponentDescription(d, o, outError))
            return false;
        auto format = AVAudioFormat::createStandardFormatWithSampleRate(44100, 2);
        inputs_ = AUAudioUnitBusArray::createWithAudioUnit(
            this, AUAudioUnitBusType::Input, {AUAudioUnitBus::createWithFormat(format, nullptr)});
        outputs_ = AUAudioUnitBusArray::createWithAudioUnit(
            this, AUAudioUnitBusType::Output, {AUAudioUnitBus::createWithFormat(format, nullptr)});
        auto tree =
            AUParameterTree::createTreeWithChildren({AUParameterTree::createParameterWithIdentifier(
                "crash", "Crash", 0, 0, 1, kAudioUnitParameterUnit_Generic, std::nullopt,
                kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable,
                std::nullopt, std::nullopt)});
        tree->setImplementorValueObserver([this](AUParameter*, AUValue) {
            if (where == "Automated")
                fault(how);
        });
        AUAudioUnit::setParameterTree(tree);
        return true;
    }
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override { return inputs_; }
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override { return outputs_; }
    std::vector<int32_t> channelCapabilities() override { return {-1, -1}; }
    std::shared_ptr<AUParameterTree> parameterTree() override {
        if (where == "Listing")
            fault(how);
        return AUAudioUnit::parameterTree();
    }
    AUInternalRenderBlock internalRenderBlock() override {
        const bool crashes = where == "Rendering";
        const std::string kind = how;
        return [crashes, kind](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                               AUAudioFrameCount frames, NSInteger, AudioBufferList* out,
                               const AURenderEvent*,
                               const AURenderPullInputBlock&) -> AUAudioUnitStatus {
            if (crashes)
                fault(kind);
            for (uint32_t b = 0; b < out->mNumberBuffers; ++b) {
                if (out->mBuffers[b].mData != nullptr)
                    std::memset(out->mBuffers[b].mData, 0, sizeof(float) * frames);
            }
            return noErr;
        };
    }
    void deallocateRenderResources() override {
        if (where == "AfterRendering")
            fault(how);
        AUAudioUnit::deallocateRenderResources();
    }

  private:
    std::shared_ptr<AUAudioUnitBusArray> inputs_, outputs_;
};

std::shared_ptr<AUAudioUnit> makeUnit(const AudioComponentDescription& desc,
                                      std::shared_ptr<NSError>* outError, const std::string& where,
                                      const std::string& how) {
    auto unit = AUAudioUnit::instantiate<CrashingUnit>(desc, outError);
    if (unit) {
        unit->where = where;
        unit->how = how;
    }
    return unit;
}

class CrashingFactory : public NSObject, public AUAudioUnitFactory {
  public:
    CrashingFactory(std::string where, std::string how)
        : where_(std::move(where)), how_(std::move(how)) {}
    std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription& desc,
                                            std::shared_ptr<NSError>* outError) override {
        return makeUnit(desc, outError, where_, how_);
    }

  private:
    std::string where_, how_;
};

class CrashingView : public NSView {
  public:
    std::string where, how;
    void drawRect(CGRect) override {
        if (where == "Drawing")
            fault(how);
    }
};

// The editor: a view controller that is the factory of the units too.
class CrashingController : public AUViewController, public AUAudioUnitFactory {
  public:
    std::string where, how;
    ~CrashingController() override {
        if (where == "EditorTornDown")
            fault(how);
    }
    void loadView() override {
        auto view = NSView::create<CrashingView>(CGRectMake(0, 0, 200, 100));
        view->where = where;
        view->how = how;
        setView(view);
    }
    std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription& desc,
                                            std::shared_ptr<NSError>* outError) override {
        return makeUnit(desc, outError, where, how);
    }
};

template <const char* Where, const char* How> std::shared_ptr<NSObject> make() {
    if (std::strcmp(Where, "Starting") == 0)
        fault(How);
    if (std::strcmp(Where, "AtExit") == 0)
        atExit.how = How;
    return std::make_shared<CrashingFactory>(Where, How);
}

template <const char* Where, const char* How> std::shared_ptr<NSObject> makeEditor() {
    auto controller = std::make_shared<CrashingController>();
    controller->initWithNibName(std::nullopt, nullptr);
    controller->setPreferredContentSize(CGSizeMake(200, 100));
    controller->where = Where;
    controller->how = How;
    return controller;
}

constexpr char kStarting[] = "Starting", kListing[] = "Listing", kRendering[] = "Rendering",
               kAfterRendering[] = "AfterRendering", kTornDown[] = "TornDown", kAtExit[] = "AtExit",
               kDrawing[] = "Drawing", kAutomated[] = "Automated",
               kEditorTornDown[] = "EditorTornDown";
constexpr char kSegv[] = "Segv", kOverflow[] = "Overflow", kAbort[] = "Abort", kFpe[] = "Fpe",
               kIll[] = "Ill", kBus[] = "Bus";

} // namespace

extern "C" __attribute__((visibility("default"))) int NSExtensionMain(NSExtensionLaunch* launch) {
    static const NSExtensionClass classes[] = {
        {"SegvWhileStarting", &make<kStarting, kSegv>},
        {"OverflowWhileStarting", &make<kStarting, kOverflow>},
        {"AbortWhileListing", &make<kListing, kAbort>},
        {"SegvWhileRendering", &make<kRendering, kSegv>},
        {"FpeWhileRendering", &make<kRendering, kFpe>},
        {"IllWhileRendering", &make<kRendering, kIll>},
        {"BusWhileRendering", &make<kRendering, kBus>},
        {"SegvAfterRendering", &make<kAfterRendering, kSegv>},
        {"SegvWhenTornDown", &make<kTornDown, kSegv>},
        {"SegvAtExit", &make<kAtExit, kSegv>},
        {"SegvWhileDrawing", &makeEditor<kDrawing, kSegv>},
        {"SegvWhenAutomated", &makeEditor<kAutomated, kSegv>},
        {"SegvWhenEditorTornDown", &makeEditor<kEditorTornDown, kSegv>},
    };
    return NSExtensionMakePrincipalObject(launch, classes);
}
