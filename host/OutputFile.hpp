// Output files that appear whole or not at all.
//
// An OutputFile is written through fd() and put in place by commit():
//   - a regular file (or a name that does not exist yet) is replaced as
//     AtomicFileWriter does: the bytes go to a temporary in the target's
//     folder that takes the name on commit(), keeping the old file's
//     permission bits, owner, group, ACL and extended attributes; what may
//     not be written or replaced there is refused by open(), before any work
//     ("cannot write 'PATH': the folder 'DIR' is not writable (Permission
//     denied)"). However the process ends before that,
//     the old file stays; a temporary that has a name (".auhost-PID-XXXXXX",
//     locked for its whole life, only where the file system has no unnamed
//     files) is removed on failure and by removePartialOutputNow(), and one
//     left by a process that was killed is removed by the next output written
//     into that folder;
//   - the path is resolved once, a part at a time, by AtomicFileWriter: a
//     symbolic link is followed (its target is written, the link kept), but
//     a loop of links is refused, and so are a link, a file and a FIFO that
//     another user put in a sticky folder anyone may write (unless that
//     user owns the folder); what is found is then acted on through its
//     descriptor, never through a second look at the name;
//   - "-" is the standard output; it, a pipe (also one reached through
//     /dev/stdout or /dev/fd/N), a FIFO or a device is never replaced: the
//     bytes are gathered in an unnamed scratch file in the temporary folder
//     and sent by commit(), so a reader gets the whole file or, when the run
//     fails first, nothing.
// Destroying an OutputFile without commit() discards what was written.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/foundation/AtomicFileWriter.hpp"

class OutputFile {
  public:
    // Null with `error` set ("cannot write 'PATH': reason") when the output
    // cannot be started.
    static std::unique_ptr<OutputFile> open(const std::string& path, std::string* error);
    // Whether `path` could be opened as an output, started as open() starts
    // it and discarded, but without opening a pipe, a FIFO or a device
    // (which could wait for a reader, or end a reader's input early); false
    // with `error` set as open() sets it.
    static bool check(const std::string& path, std::string* error);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file being written: readable, writable and seekable.
    int fd() const { return file_ ? file_->fd() : scratchFd_; }
    // How messages name the output: 'PATH', or standard output for "-".
    const std::string& name() const { return name_; }
    // The message for a failure to write it: "cannot write NAME: why", naming
    // the temporary folder when the bytes of a stream wait there.
    std::string failure(const std::string& why) const;
    // Writes all of `bytes` at the current position.
    bool writeAll(const void* bytes, std::size_t size, std::string* error);
    // Puts the written bytes in place (see the header comment), as
    // commitOutputs() does.
    bool commit(std::string* error);

  private:
    friend bool commitOutputs(std::initializer_list<OutputFile*>, std::string*);
    OutputFile() = default;
    static std::unique_ptr<OutputFile> start(const std::string& path, std::string* error,
                                             AtomicFileWriter::Streams streams);
    // Sends the bytes to a stream; nothing to do for a file.
    bool deliver(std::string* error);
    // Gives a file its name.
    bool place(std::string* error);
    void discard();
    // Fails with the errno `err`, after `reason` when one is given.
    bool fail(std::string* error, int err, const std::string& reason = {});

    std::unique_ptr<AtomicFileWriter> file_; // a file, replaced on commit
    int scratchFd_ = -1;                     // a stream's bytes until commit
    int streamFd_ = -1;                      // standard output, a pipe, a FIFO or a device
    bool truncateStream_ = false;
    std::string name_;
    std::string scratchFolder_;
};

// Commits several outputs as one: first the streams are sent (which may
// block and may be interrupted), then the run counts as committed
// (outputsCommitted()) and the files take their names.
bool commitOutputs(std::initializer_list<OutputFile*> files, std::string* error);

// Whether an output of this run has been committed: from then on the run
// replaces files, and an interruption no longer undoes it. Safe in a signal
// handler.
bool outputsCommitted() noexcept;
// Whether an output of this run has been started (opened). Safe in a signal
// handler.
bool outputsStarted() noexcept;
// Forgets an earlier commit and started outputs (at the start of every
// command).
void forgetOutputsCommitted() noexcept;

// Whether two paths name the same file: the same existing file (by device
// and inode, so through links and other spellings), or the same place for a
// file that does not exist yet.
bool sameFile(const std::string& a, const std::string& b);

// Removes the hidden named temporaries being written, if any (see
// AtomicFileWriter::removeTemporariesNow()). Safe in a signal handler;
// nothing to do where outputs are unnamed until committed.
void removePartialOutputNow() noexcept;
