/*
 * Builds errors for the out-parameter convention: errorWithDomain wraps the constructor in
 * make_shared, and setError stores a new error only when the caller gave somewhere to put it.
 */
#include "platform/foundation/NSError.hpp"

NSError::NSError(std::string domain, int64_t code, std::string localizedDescription)
    : domain_(std::move(domain)), code_(code), description_(std::move(localizedDescription)) {}

std::shared_ptr<NSError> NSError::errorWithDomain(std::string domain, int64_t code,
                                                  std::string localizedDescription) {
    return std::make_shared<NSError>(std::move(domain), code, std::move(localizedDescription));
}

bool setError(std::shared_ptr<NSError>* outError, std::string domain, int64_t code,
              std::string localizedDescription) {
    if (outError != nullptr) {
        *outError =
            NSError::errorWithDomain(std::move(domain), code, std::move(localizedDescription));
    }
    return false;
}
