/*
 * Reads an extension's principal class name from its bundle information and makes that class from
 * a module's table for the NSExtensionMain entry. NSExtensionMakePrincipalObject clears the
 * launch's outputs, gets the name through NSExtensionPrincipalClassName and uses the first table
 * entry whose name matches. Every failure returns 1 and sets launch->error, except a null launch.
 */
#include "platform/foundation/NSExtension.hpp"

#include <string>

#include "platform/foundation/NSBundle.hpp"

std::string NSExtensionPrincipalClassName(const NSBundle& bundle) {
    const PropertyList* extension = bundle.objectForInfoDictionaryKey(NSExtensionKey);
    // A missing NSExtension value, or one that is not a dictionary, gives no name, as does a class
    // value that is not a string.
    const PropertyList* name = extension && extension->dictionary()
                                   ? extension->dictionary()->find(NSExtensionPrincipalClassKey)
                                   : nullptr;
    return name && name->string() ? *name->string() : std::string();
}

int NSExtensionMakePrincipalObject(NSExtensionLaunch* launch,
                                   std::span<const NSExtensionClass> classes) {
    // With no launch there is nowhere to put an error, so only the nonzero result reports the
    // failure.
    if (launch == nullptr)
        return 1;
    // Cleared first, so a reused launch never carries an object or error from an earlier call.
    launch->principalObject.reset();
    launch->error.reset();
    if (!launch->bundle) {
        setError(&launch->error, NSCocoaErrorDomain, NSFileReadUnknownError,
                 "the extension was started without its bundle");
        return 1;
    }
    const std::string name = NSExtensionPrincipalClassName(*launch->bundle);
    if (name.empty()) {
        setError(&launch->error, NSCocoaErrorDomain, NSFileReadCorruptFileError,
                 "the extension's information names no principal class (" +
                     std::string(NSExtensionKey) + "/" + NSExtensionPrincipalClassKey + ")");
        return 1;
    }
    // Entries with a null name are skipped, and when names repeat the first match is used. A null
    // `make` counts as making nothing.
    for (const auto& c : classes) {
        if (c.name != nullptr && name == c.name) {
            launch->principalObject = c.make ? c.make() : nullptr;
            if (!launch->principalObject) {
                setError(&launch->error, NSCocoaErrorDomain, NSFileReadUnknownError,
                         "the principal class " + name + " made no object");
                return 1;
            }
            return 0;
        }
    }
    setError(&launch->error, NSCocoaErrorDomain, NSFileReadCorruptFileError,
             "the principal class " + name + " is not in the extension's module");
    return 1;
}
