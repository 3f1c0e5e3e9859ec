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
//   - The path is resolved once, a part at a time from a folder descriptor,
//     following each symbolic link (its target is replaced, the link kept; a
//     loop of links is refused, ELOOP, before anything is touched), but not a
//     link that another user put in a sticky folder anyone may write, unless
//     the folder's owner did (EACCES), as the system's protected links do,
//     whatever its setting. Another user's file or FIFO in such a folder
//     (unless it is the folder's owner's) is refused likewise, as the
//     system's protected regular files and FIFOs are. After that, every step
//     acts on descriptors of the final folder and of the file found there,
//     never on a second look at a name; a name that changes meanwhile is
//     taken again by the same rules or refused.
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
//     capability to override that; an append-only or immutable file or
//     folder); a file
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
    // What begin() does when the path leads to a pipe, a FIFO, a device or a
    // socket, or to a file that has no name of its own (a removed file still
    // open, reached through /proc/self/fd/N).
    enum class Streams {
        Replace, // a new file takes its name (a file without a name: ENOENT)
        Open,    // it is written, never replaced: stream() is open for writing on it
        Check,   // as Open, but only checked for writing, not opened (which may
                 // wait for a reader): stream() is -1
    };

    // Starts replacing (or creating) the file at `path`; temporaries are named
    // after `prefix`. Null with `*err` set to the errno when it cannot start:
    // a folder, a loop of links, a folder that cannot be written... When the
    // errno alone does not say what is refused, `*reason` (when given) says
    // it in a few words, e.g. "the folder 'd' is not writable"; else it is
    // left empty.
    static std::unique_ptr<AtomicFileWriter> begin(const std::string& path,
                                                   const std::string& prefix, int* err,
                                                   std::string* reason = nullptr,
                                                   Streams streams = Streams::Replace);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // The new contents: readable, writable and seekable, until commit(); -1
    // for a stream.
    int fd() const { return fd_; }
    // Whether the path leads to a stream (Streams::Open or Check), which is
    // written where it is: fd() and commit() are then of no use.
    bool isStream() const { return stream_; }
    // The stream opened for writing (Streams::Open), which the caller takes
    // over; -1 after that, or when it was only checked.
    int takeStream();
    // Whether the stream is a regular file without a name of its own, which
    // is written from its start (the caller truncates it).
    bool streamIsFile() const { return streamIsFile_; }
    // The file that is replaced: the path with its links followed.
    const std::string& target() const { return target_; }
    // Writes all of `bytes` at the current position; 0 or the errno.
    int write(const void* bytes, std::size_t size);
    // Puts the new contents in place under the target's name; 0 or the errno
    // (the old file then stays), with `*reason` (when given) set when the
    // errno alone does not say why. Either way the writer is done.
    int commit(std::string* reason = nullptr);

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
    // Whether the target's name still leads to the file decided on in
    // begin() (or still to none), else to a file that may be replaced by
    // the same rules (then the one decided on); 0 or the errno, with
    // `*reason`.
    int checkName(std::string* reason);
    // Gives the complete new file the target's name; 0 or the errno.
    int place(std::string* reason);

    int fd_ = -1;
    int folderFd_ = -1; // the target's folder (a path descriptor)
    std::string name_;  // the target's name in it
    std::string folderShown_;
    bool existed_ = false; // a file was there: the one of oldDevice_, oldInode_
    int oldFd_ = -1;       // held open, so that no other file takes its inode number
    dev_t oldDevice_ = 0;
    ino_t oldInode_ = 0;
    bool stream_ = false;
    bool streamIsFile_ = false;
    int streamFd_ = -1;
    std::string target_;
    std::string prefix_;
    std::string namedTemp_; // in the folder; only where unnamed files are not available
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

// `path` with its symbolic links followed as begin() follows them (a
// dangling link gives the path it points to): the path of the file that
// would be written. `*err` (when given) is set when begin() would refuse the
// path for what it leads to (ELOOP for links that do not end, EACCES with
// `*reason`, when given, for what another user put in a sticky folder anyone
// may write, ENOENT for a missing folder...), and the path is then the last
// one reached.
std::string followLinks(const std::string& path, int* err = nullptr, std::string* reason = nullptr);
