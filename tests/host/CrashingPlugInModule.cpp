// A plug-in module whose code crashes, for the crash report tests. The
// principal class its bundle information names says where and how:
//
//   SegvWhileStarting, OverflowWhileStarting   the entry (a null pointer, a
//                                              stack overflow)
//   AbortWhileListing                          the unit's parameter tree
//   SegvWhileRendering, FpeWhileRendering,
//   IllWhileRendering, BusWhileRendering       the unit's render calls
//   SegvAfterRendering                         releasing the render resources
//
// Until it crashes, its unit renders silence. The module itself loads
// cleanly (its bundle is sealed as the tests craft it).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

class CrashingUnit : public AUAudioUnit {
  public:
    // Where it crashes ("Rendering", "Listing", "AfterRendering") and how.
    std::string where, how;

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

class CrashingFactory : public NSObject, public AUAudioUnitFactory {
  public:
    CrashingFactory(std::string where, std::string how)
        : where_(std::move(where)), how_(std::move(how)) {}
    std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription& desc,
                                            std::shared_ptr<NSError>* outError) override {
        auto unit = AUAudioUnit::instantiate<CrashingUnit>(desc, outError);
        if (unit) {
            unit->where = where_;
            unit->how = how_;
        }
        return unit;
    }

  private:
    std::string where_, how_;
};

template <const char* Where, const char* How> std::shared_ptr<NSObject> make() {
    if (std::strcmp(Where, "Starting") == 0)
        fault(How);
    return std::make_shared<CrashingFactory>(Where, How);
}

constexpr char kStarting[] = "Starting", kListing[] = "Listing", kRendering[] = "Rendering",
               kAfterRendering[] = "AfterRendering";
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
    };
    return NSExtensionMakePrincipalObject(launch, classes);
}
