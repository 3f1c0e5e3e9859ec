// The standard output as auhost writes its text (listings, usage, the version
// and the log of auhost edit): buffered, every byte written (a write cut short,
// or interrupted by a signal that does not end the program, is resumed) and
// checked. The first failure is kept, so that the command can say it in one
// line however much text came after it; the text that follows is dropped.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

class StandardOutputBuffer : public std::streambuf {
  public:
    explicit StandardOutputBuffer(int fd);
    StandardOutputBuffer(const StandardOutputBuffer&) = delete;
    StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

    // Sends the text that waits and checks that the file took it all: once
    // text was written, also by closing a duplicate of the descriptor (some
    // file systems report a failed write only when a descriptor is closed;
    // the descriptor itself stays open). False with `error` set ("cannot
    // write standard output: why") when any of it failed.
    bool finish(std::string* error);

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    // Fails (-1, errno set to the failure's) once a write has failed.
    int sync() override;

  private:
    bool send(const char* bytes, std::size_t size);
    bool sendPending();

    int fd_;
    int error_ = 0;
    bool written_ = false;
    char buffer_[8192];
};
