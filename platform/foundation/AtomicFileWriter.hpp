// Replacing a file so that it changes whole or not at all.
//
//   int err = 0;
//   auto file = AtomicFileWriter::begin(path, "plist", &err);
//   if (!file || (err = file->write(bytes, size)) != 0 || (err = file->commit()) != 0)
//       ... strerror(err) ...
//
// The new contents go to a temporary in the target's folder that no one else
// can reach: an unnamed file, or, where the file system has none, a hidden
// ".PREFIX-PID-XXXXXX" file locked for its whole life (OwnedTemporaryFiles).
// commit() gives it the target's name in one step (a rename), so a reader
// sees the old file or the new one, never a mix; however the writer ends
// before that, the old file stays. Those the writers of a folder left behind
// are removed by the next writer into it.
//
//   - A symbolic link is followed: its target is replaced, the link kept. A
//     loop of links is refused (ELOOP) before anything is touched.
//   - A replaced file keeps its permission bits, and its owner and group where
//     the process may set them (set-user-id and set-group-id bits only along
//     with them), all set after the last write, which would clear the set-id
//     bits. It keeps its access control list and every other extended
//     attribute the process may set (those the system's attribute policy,
//     /etc/xattr.conf, says to skip are not carried). A new file gets the
//     usual mode less the umask, as any file the process creates.
//   - What cannot be done is refused by begin(), before anything is written:
//     a file the process could not open for writing; a folder it cannot
//     write; a file it may not rename over (in a sticky folder, another
//     user's file in a folder that is not the process's own, without the
//     capability to override that; an append-only file or folder); a file
//     whose access control list the new file could not be given (the
//     attributes are read then, and tried on the new file at once).
//   - The result is a new file: other hard links to the old one keep the old
//     contents.
// Destroying a writer without commit() discards what was written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

class AtomicFileWriter {
  public:
    // Starts replacing (or creating) the file at `path`; temporaries are named
    // after `prefix`. Null with `*err` set to the errno when it cannot start:
    // a folder, a loop of links, a folder that cannot be written... When the
    // errno alone does not say what is refused, `*reason` (when given) says
    // it in a few words, e.g. "the folder 'd' is not writable"; else it is
    // left empty.
    static std::unique_ptr<AtomicFileWriter> begin(const std::string& path,
                                                   const std::string& prefix, int* err,
                                                   std::string* reason = nullptr);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The new contents: readable, writable and seekable, until commit().
    int fd() const { return fd_; }
    // The file that is replaced: the path with its links followed.
    const std::string& target() const { return target_; }
    // Writes all of `bytes` at the current position; 0 or the errno.
    int write(const void* bytes, std::size_t size);
    // Puts the new contents in place under the target's name; 0 or the errno
    // (the old file then stays). Either way the writer is done.
    int commit();

    // Removes the named temporaries that writers of this process are writing.
    // Safe in a signal handler, for a process that is about to end.
    static void removeTemporariesNow() noexcept;

    // An unnamed file in `folder` for scratch data (a named one, locked and
    // removed at once, where the file system has no unnamed files); -1 with
    // errno set.
    static int openScratch(const std::string& folder, const std::string& prefix);

    // With false, temporaries and scratch files are named ones, as on file
    // systems without unnamed files. For tests.
    static void setUnnamedFilesAllowed(bool allowed);

    // An extended attribute of the replaced file: name and value.
    using Attribute = std::pair<std::string, std::string>;

  private:
    AtomicFileWriter() = default;
    void discard();
    // Gives the new file the replaced one's owner, mode and attributes; 0 or
    // the errno.
    int keepMetadata();

    int fd_ = -1;
    std::string target_;
    std::string prefix_;
    std::string namedTemp_; // only where unnamed files are not available
    int pendingSlot_ = -1;  // where removeTemporariesNow() finds namedTemp_
    // What a replaced file keeps (replacing_ only).
    bool replacing_ = false;
    uid_t oldOwner_ = 0;
    gid_t oldGroup_ = 0;
    mode_t oldMode_ = 0;
    std::vector<Attribute> attributes_;
};

// Writes all of `size` bytes to `fd`, resuming after interruptions and short
// writes; 0 or the errno.
int writeFully(int fd, const void* bytes, std::size_t size);

// `path` with the symbolic links at its last component followed (a dangling
// link gives the path it points to); the path itself when it is no link.
// `*err` (when given) is ELOOP, and the path is the last one reached, when
// the links do not end, and EACCES (with `*reason`, when given) for a link
// that another user put in a sticky folder anyone may write, which is not
// followed.
std::string followLinks(const std::string& path, int* err = nullptr,
                        std::string* reason = nullptr);
