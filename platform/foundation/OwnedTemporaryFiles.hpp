// Hidden temporary files that their writer holds locked for their whole life.
//
// A file is written under a temporary name and renamed over its target once
// complete. A writer killed in between leaves the temporary file behind. Its
// name is ".PREFIX-PID-XXXXXX", and its writer holds a lock on it (an open
// file description lock, which the system drops when the writer ends and
// which network file systems share between machines) from its creation on.
// The next writer into the folder removes such a file once it can take that
// lock: never while its writer lives, wherever that writer runs (another
// machine, or a container that sees other process ids), since process ids
// cannot tell.
#pragma once

#include <string>

#include <sys/types.h>

namespace OwnedTemporaryFiles {

// A fresh name ".PREFIX-PID-XXXXXX" (six random letters; the file is not
// created).
std::string name(const std::string& prefix);

// Holds an exclusive lock on the open file `fd` until its last descriptor
// closes (closing other descriptors of the file keeps it); 0 or the errno
// (EAGAIN when another holds it).
int lock(int fd);

// Creates a new, empty file under such a name in the folder `folderFd` (a
// descriptor, which may be a path one) with `mode` (less the umask), locked
// as lock() does; returns its descriptor (close-on-exec) and sets `name`, or
// -1 with errno set.
int create(int folderFd, const std::string& prefix, mode_t mode, std::string* name);

// Removes the regular files of the folder `folderFd` named
// ".PREFIX-PID-XXXXXX" that the effective user owns and whose lock can be
// taken: those no writer holds any more. Best effort: what cannot be opened,
// locked or removed is left alone.
void removeAbandoned(int folderFd, const std::string& prefix);
// The same for the folder at `folder`.
void removeAbandoned(const std::string& folder, const std::string& prefix);

} // namespace OwnedTemporaryFiles
