// Error objects: a domain, a code and a human-readable message.
//
// Operations that can fail take a `std::shared_ptr<NSError>* outError` that may
// be null; on failure they store a new error there (when given) and return
// false or null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Codes of this domain are audio status codes (OSStatus).
inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
// Codes of this domain describe file and data problems (below).
inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

enum : int64_t {
    NSFileNoSuchFileError = 4,
    NSFileReadUnknownError = 256,
    NSFileReadCorruptFileError = 259,
    NSFileReadTooLargeError = 263,
    NSFileWriteUnknownError = 512,
    NSFileWriteInvalidFileNameError = 514,
};

class NSError {
  public:
    NSError(std::string domain, int64_t code, std::string localizedDescription);

    static std::shared_ptr<NSError> errorWithDomain(std::string domain, int64_t code,
                                                    std::string localizedDescription);

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const std::string& localizedDescription() const { return description_; }

  private:
    std::string domain_;
    int64_t code_;
    std::string description_;
};

// Stores a new error through `outError` when it is not null. Returns false so
// that failing paths can `return setError(...)`.
bool setError(std::shared_ptr<NSError>* outError, std::string domain, int64_t code,
              std::string localizedDescription);
