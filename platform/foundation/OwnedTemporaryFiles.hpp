// Hidden temporary files named after the process that writes them.
//
// A file is written under a temporary name and renamed over its target once
// complete. A process killed in between leaves the temporary file behind; its
// name, ".PREFIX-PID-XXXXXX", says which process it belonged to, so the next
// writer into the folder can remove it once that process is gone (and never
// while it lives).
#pragma once

#include <string>

namespace OwnedTemporaryFiles {

// A fresh name ".PREFIX-PID-XXXXXX" in `folder` (six random letters; the file
// is not created).
std::string name(const std::string& folder, const std::string& prefix);

// Creates a new, empty file under such a name, readable and writable by its
// owner only; returns its descriptor (close-on-exec) and sets `path`, or -1
// with errno set.
int create(const std::string& folder, const std::string& prefix, std::string* path);

// Removes the regular files of `folder` named ".PREFIX-PID-XXXXXX" whose
// process no longer exists. Best effort: what cannot be read or removed is
// left alone.
void removeAbandoned(const std::string& folder, const std::string& prefix);

} // namespace OwnedTemporaryFiles
