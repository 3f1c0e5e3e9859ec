// Output files that appear whole or not at all.
//
// An OutputFile is written through fd() and put in place by commit():
//   - for a regular file (or a name that does not exist yet) the bytes go to
//     an unnamed file in the target's folder, linked into place by commit();
//     however the process ends before that, nothing is left behind. Where the
//     file system has no unnamed files, a hidden named file is used instead,
//     removed on failure and by removePartialOutputNow();
//   - a symbolic link is followed: its target is written, the link kept;
//   - a FIFO or a device is never replaced: the bytes are gathered in an
//     unnamed scratch file and copied into it by commit().
// Destroying an OutputFile without commit() discards what was written.
#pragma once

#include <memory>
#include <string>

class OutputFile {
  public:
    // Null with `error` set ("cannot write 'PATH': reason") when the output
    // cannot be started.
    static std::unique_ptr<OutputFile> open(const std::string& path, std::string* error);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file being written: readable, writable and seekable.
    int fd() const { return fd_; }
    // Writes all of `bytes` at the current position.
    bool writeAll(const void* bytes, std::size_t size, std::string* error);
    // Puts the written bytes in place (see the header comment).
    bool commit(std::string* error);

  private:
    OutputFile() = default;
    void discard();
    bool fail(std::string* error, int err);

    int fd_ = -1;
    int deviceFd_ = -1; // an existing FIFO or device that receives the bytes
    std::string path_;  // as given
    std::string target_;
    std::string namedTemp_; // only where unnamed files are not available
};

// The path with symbolic links at its last component followed (a dangling
// link gives the path it points to); the path itself when it is no link.
std::string followLinks(const std::string& path);

// Whether two paths name the same file: the same existing file (by device
// and inode, so through links and other spellings), or the same place for a
// file that does not exist yet.
bool sameFile(const std::string& a, const std::string& b);

// Removes a hidden named output file that is being written, if any. Safe in
// a signal handler; nothing to do where outputs are unnamed until committed.
void removePartialOutputNow() noexcept;
