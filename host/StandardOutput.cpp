/*
 * A stream buffer over a file descriptor whose put area is a fixed 8192-byte array. The stream's
 * overflow, xsputn and sync all empty that array through sendPending, which writes it with send.
 * Send keeps the first errno in error_, and every later send then refuses at once. Finish is meant
 * to be the last call and reports everything through that one stored error.
 */
#include "host/StandardOutput.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// The put area is the whole array from the start, so overflow is reached only when it is full.
StandardOutputBuffer::StandardOutputBuffer(int fd) : fd_(fd) {
    setp(buffer_, buffer_ + sizeof buffer_);
}

bool StandardOutputBuffer::send(const char* bytes, std::size_t size) {
    if (error_ != 0)
        return false;
    written_ = written_ || size > 0;
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing is counted as EIO, so the loop cannot spin forever.
        if (n <= 0) {
            error_ = n < 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool StandardOutputBuffer::sendPending() {
    const bool sent = send(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // The put area is reset even after a failure, so text that follows is dropped instead of
    // piling up.
    setp(buffer_, buffer_ + sizeof buffer_);
    return sent;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
    if (!sendPending())
        return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize StandardOutputBuffer::xsputn(const char* s, std::streamsize n) {
    // With 100 bytes free, a 100-byte text is only copied; a 101-byte one sends what waits, then
    // is written directly.
    if (n <= epptr() - pptr()) {
        std::memcpy(pptr(), s, static_cast<std::size_t>(n));
        pbump(static_cast<int>(n));
        return n;
    }
    // Too long for what is left of the buffer: what waits goes first, then
    // the text itself.
    if (!sendPending() || !send(s, static_cast<std::size_t>(n)))
        return 0;
    return n;
}

int StandardOutputBuffer::sync() {
    if (sendPending())
        return 0;
    errno = error_;
    return -1;
}

bool StandardOutputBuffer::finish(std::string* error) {
    if (sendPending() && written_) {
        // A close interrupted by a signal is not counted as a failed write.
        const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (copy >= 0 && ::close(copy) != 0 && errno != EINTR)
            error_ = errno;
    }
    if (error_ == 0)
        return true;
    *error = std::string("cannot write standard output: ") + std::strerror(error_);
    return false;
}
