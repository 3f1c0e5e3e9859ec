// App extensions hosted in a program's process.
//
// An extension is a bundle (Name.appex) inside an application's
// Contents/PlugIns. Its executable is a shared module that exports exactly
// one C function, NSExtensionMain (type NSExtensionMainFunction). A host
// loads the module (NSBundle::loadAndReturnError), looks the entry up
// (NSBundle::functionPointerForName) and calls it with the extension's
// bundle. The entry makes one object of the principal class that the
// bundle information names, under NSExtension / NSExtensionPrincipalClass,
// and hands it back: the host then talks to that object through the
// interfaces the extension point defines (for audio units,
// AUAudioUnitFactory and AUViewController).
//
// A module writes its entry with NSExtensionMakePrincipalObject and the
// table of the classes it can make:
//
//   extern "C" __attribute__((visibility("default")))
//   int NSExtensionMain(NSExtensionLaunch* launch) {
//       static const NSExtensionClass classes[] = {{"MyViewController", &makeMine}};
//       return NSExtensionMakePrincipalObject(launch, classes);
//   }
#pragma once

#include <memory>
#include <span>

#include "platform/foundation/NSError.hpp"
#include "platform/foundation/NSObject.hpp"

class NSBundle;

// Keys of an extension's bundle information.
inline constexpr const char* NSExtensionKey = "NSExtension";
inline constexpr const char* NSExtensionPointIdentifierKey = "NSExtensionPointIdentifier";
inline constexpr const char* NSExtensionPrincipalClassKey = "NSExtensionPrincipalClass";
inline constexpr const char* NSExtensionAttributesKey = "NSExtensionAttributes";

// The name under which a module exports its entry.
inline constexpr const char* NSExtensionMainSymbolName = "NSExtensionMain";

// What the host hands the entry, and what the entry hands back.
struct NSExtensionLaunch {
    // In: the extension's bundle.
    std::shared_ptr<NSBundle> bundle;
    // Out: the principal object, or else the reason there is none.
    std::shared_ptr<NSObject> principalObject;
    std::shared_ptr<NSError> error;
};

// The entry: 0 when principalObject was made, else nonzero with error set.
using NSExtensionMainFunction = int (*)(NSExtensionLaunch* launch);

// A class that a module can make by name: `make` returns a new, initialised
// object.
struct NSExtensionClass {
    const char* name;
    std::shared_ptr<NSObject> (*make)();
};

// Makes the principal class named by launch->bundle's information from
// `classes` and stores it in launch->principalObject; returns 0. Returns
// nonzero with launch->error set when the information names no principal
// class, the name is not in `classes`, or the class makes nothing.
int NSExtensionMakePrincipalObject(NSExtensionLaunch* launch,
                                   std::span<const NSExtensionClass> classes);

// The principal class named by a bundle's information, or empty.
std::string NSExtensionPrincipalClassName(const NSBundle& bundle);
