// A plug-in module for the loading tests. Its entry can make three
// principal classes: TestFactory (makes plain audio units), FailingFactory
// (whose every call fails) and NotAFactory. Built without an entry
// (TEST_MODULE_WITHOUT_ENTRY) it exports only an unrelated function.
#include "platform/coreaudiokit/AUViewController.hpp"
#include "platform/foundation/NSExtension.hpp"

#ifndef TEST_MODULE_WITHOUT_ENTRY
namespace {

class TestFactory : public NSObject, public AUAudioUnitFactory {
  public:
    std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription& desc,
                                            std::shared_ptr<NSError>* outError) override {
        return AUAudioUnit::instantiate<AUAudioUnit>(desc, outError);
    }
};

class FailingFactory : public NSObject, public AUAudioUnitFactory {
  public:
    std::shared_ptr<AUAudioUnit>
    createAudioUnitWithComponentDescription(const AudioComponentDescription&,
                                            std::shared_ptr<NSError>* outError) override {
        setError(outError, NSOSStatusErrorDomain, -3000, "the test factory always fails");
        return nullptr;
    }
};

class NotAFactory : public NSObject {};

template <class T> std::shared_ptr<NSObject> make() {
    return std::make_shared<T>();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int NSExtensionMain(NSExtensionLaunch* launch) {
    static const NSExtensionClass classes[] = {{"TestFactory", &make<TestFactory>},
                                               {"FailingFactory", &make<FailingFactory>},
                                               {"NotAFactory", &make<NotAFactory>}};
    return NSExtensionMakePrincipalObject(launch, classes);
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 0;
}
#endif
