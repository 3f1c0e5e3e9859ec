/*
 * Gathers an output's bytes and makes them appear whole. start() sets up either a file replaced by
 * an AtomicFileWriter or a stream fed from an unnamed scratch file, writeAll() writes through
 * fd(), and commitOutputs() sends every stream before any file takes its name. Two signal-safe
 * flags, shared by all outputs of the process, record that an output was started and that the run
 * reached its commit; forgetOutputsCommitted() clears both. A failure discards the output at once,
 * so a failed OutputFile holds no descriptors.
 */
#include "host/OutputFile.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/CrashReport.hpp"

namespace fs = std::filesystem;

namespace {

// Set only in commitOutputs(), between sending the streams and naming the files; a sig_atomic_t so
// that a signal handler may read it.
volatile std::sig_atomic_t committed = 0;
// Set by every start(), including one that then fails or only checks.
volatile std::sig_atomic_t started = 0;

// Temporary files of auhost are named ".auhost-PID-XXXXXX".
constexpr const char* kTemporaryPrefix = "auhost";

} // namespace

// When either path exists, both must exist and share device and inode, so an existing file never
// matches a new name. When neither exists, the spellings are compared after followLinks() and
// after being made absolute and canonical as far as they exist, so "out.wav" and "./out.wav" in
// the same folder are the same place.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    const bool existsA = ::stat(a.c_str(), &sa) == 0;
    const bool existsB = ::stat(b.c_str(), &sb) == 0;
    if (existsA || existsB)
        return existsA && existsB && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    const fs::path ra = fs::weakly_canonical(fs::absolute(followLinks(a), ec), ec);
    const fs::path rb = fs::weakly_canonical(fs::absolute(followLinks(b), ec), ec);
    return ra == rb;
}

void removePartialOutputNow() noexcept {
    AtomicFileWriter::removeTemporariesNow();
}

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::string* error) {
    return start(path, error, AtomicFileWriter::Streams::Open);
}

bool OutputFile::check(const std::string& path, std::string* error) {
    return start(path, error, AtomicFileWriter::Streams::Check) != nullptr;
}

std::unique_ptr<OutputFile> OutputFile::start(const std::string& path, std::string* error,
                                              AtomicFileWriter::Streams streams) {
    auto out = std::unique_ptr<OutputFile>(new OutputFile());
    started = 1;
    out->name_ = path == "-" ? "standard output" : "'" + path + "'";
    if (path == "-") {
        // The standard output, never a file named "-".
        if (streams == AtomicFileWriter::Streams::Check)
            return out;
        // A duplicate numbered 3 or above and closed on exec, so that closing it after sending
        // leaves descriptor 1 open for the rest of the process.
        out->streamFd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (out->streamFd_ < 0) {
            out->fail(error, errno);
            return nullptr;
        }
    } else {
        // The path is resolved once, by the writer: a regular file (or a new
        // name) is replaced; a pipe, a FIFO or a device (also one reached
        // through /dev/stdout or /dev/fd/N) is opened for writing, and a file
        // without a name of its own (one that was removed while open) is
        // written where it is.
        int err = 0;
        std::string reason;
        out->file_ = AtomicFileWriter::begin(path, kTemporaryPrefix, &err, &reason, streams);
        if (!out->file_) {
            // A folder gets its own message, without the errno text.
            if (err == EISDIR)
                *error = "cannot write " + out->name_ + ": it is a folder";
            else
                out->fail(error, err, reason);
            return nullptr;
        }
        // A regular file is written through the writer itself; only a stream goes on to a scratch
        // file.
        if (!out->file_->isStream())
            return out;
        // The writer's descriptor moves to streamFd_ and the writer is dropped, so from here on
        // file_ is null and commit() treats the output as a stream.
        out->truncateStream_ = out->file_->streamIsFile();
        out->streamFd_ = out->file_->takeStream();
        out->file_.reset();
        // A check stops here, before any scratch file is made; the returned output closes whatever
        // it holds when it is destroyed.
        if (streams == AtomicFileWriter::Streams::Check)
            return out;
    }
    std::error_code ec;
    // When no temporary folder can be found, "/tmp" is used; a non-empty scratchFolder_ also makes
    // failure() name that folder.
    out->scratchFolder_ = fs::temp_directory_path(ec).string();
    if (ec)
        out->scratchFolder_ = "/tmp";
    out->scratchFd_ = AtomicFileWriter::openScratch(out->scratchFolder_, kTemporaryPrefix);
    if (out->scratchFd_ < 0) {
        out->fail(error, errno);
        return nullptr;
    }
    return out;
}

OutputFile::~OutputFile() {
    discard();
}

std::string OutputFile::failure(const std::string& why) const {
    // A stream's bytes wait in the temporary folder: until they are sent,
    // failures are the folder's.
    const std::string where =
        scratchFolder_.empty() ? std::string() : "temporary folder '" + scratchFolder_ + "': ";
    return "cannot write " + name_ + ": " + where + why;
}

// With a reason, the errno text follows it in parentheses; without one, the errno text stands
// alone. It always returns false, so callers can write `err == 0 || fail(...)`.
bool OutputFile::fail(std::string* error, int err, const std::string& reason) {
    *error =
        failure(reason.empty() ? std::strerror(err) : reason + " (" + std::strerror(err) + ")");
    discard();
    return false;
}

// Safe to call more than once: each descriptor is set to -1 after closing, so the destructor after
// a failure closes nothing twice.
void OutputFile::discard() {
    file_.reset();
    if (scratchFd_ >= 0)
        ::close(scratchFd_);
    if (streamFd_ >= 0)
        ::close(streamFd_);
    scratchFd_ = streamFd_ = -1;
}

bool OutputFile::writeAll(const void* bytes, std::size_t size, std::string* error) {
    const int err = writeFully(fd(), bytes, size);
    return err == 0 || fail(error, err);
}

bool OutputFile::commit(std::string* error) {
    return commitOutputs({this}, error);
}

// The scratch file is rewound and copied to the stream in 64 KiB pieces, retrying reads that a
// signal interrupted. The result of close() is checked because a write error may be reported only
// there.
bool OutputFile::deliver(std::string* error) {
    if (streamFd_ < 0)
        return true;
    // From here on, failures are the stream's.
    scratchFolder_.clear();
    // When the stream is a regular file (truncateStream_), it is emptied first, so none of its
    // earlier bytes remain.
    if (::lseek(scratchFd_, 0, SEEK_SET) != 0 ||
        (truncateStream_ && ::ftruncate(streamFd_, 0) != 0))
        return fail(error, errno);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(scratchFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(error, errno);
        if (n == 0)
            break;
        if (const int err = writeFully(streamFd_, buffer, static_cast<std::size_t>(n)); err != 0)
            return fail(error, err);
    }
    const int closed = ::close(streamFd_);
    streamFd_ = -1;
    if (closed != 0)
        return fail(error, errno);
    return true;
}

// A file is renamed into place by its writer; a stream has already been sent by deliver(), so only
// its scratch file is closed here.
bool OutputFile::place(std::string* error) {
    if (!file_) {
        discard(); // a stream: sent already
        return true;
    }
    std::string reason;
    const int err = file_->commit(&reason);
    return err == 0 || fail(error, err, reason);
}

// Every deliver() runs before committed is set, so a send that fails or is interrupted leaves
// every named file untouched. Null entries are skipped, and the first failure stops the loop.
bool commitOutputs(std::initializer_list<OutputFile*> files, std::string* error) {
    const HostPhaseScope committing(HostPhase::CommittingOutput, PhaseCode::Host);
    for (OutputFile* file : files) {
        if (file != nullptr && !file->deliver(error))
            return false;
    }
    committed = 1;
    // Keeps the store of committed ahead of the first rename, as seen by a signal handler.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (OutputFile* file : files) {
        if (file != nullptr && !file->place(error))
            return false;
    }
    return true;
}

bool outputsCommitted() noexcept {
    // The fences keep these reads, and the reset below, from moving across the surrounding code,
    // as seen from a signal handler.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return committed != 0;
}

bool outputsStarted() noexcept {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return started != 0;
}

void forgetOutputsCommitted() noexcept {
    committed = 0;
    started = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}
