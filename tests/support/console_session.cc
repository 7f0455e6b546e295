// Memory files stand in for the standard streams of an in-process session.
#include "support/console_session.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "console/dialogue.h"

namespace harness {

namespace {

// Swaps the global platform::streams for three memory files and puts the old set back on
// destruction. The constructor fills the input and rewinds it before installing the streams; the
// captured files are then read back as strings. Since the set is global, sessions that overlap
// must end in reverse order.
int memory_file(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  return fd;
}

std::string contents(int fd) {
  std::string result;
  char buffer[65536];
  // pread takes its own offset, so reading leaves the descriptor's position, where the next output
  // goes, unmoved.
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return result;
}

}  // namespace

ConsoleSession::ConsoleSession(std::string_view input) : saved(platform::streams) {
  in = memory_file("stdin");
  if (!platform::write_stream(in, input.data(), input.size()).ok() || ::lseek(in, 0, SEEK_SET) != 0)
    throw std::runtime_error("cannot fill the input");
  out = memory_file("stdout");
  err = memory_file("stderr");
  platform::streams = {in, out, err};
  reset_console();
}

ConsoleSession::~ConsoleSession() {
  reset_console();
  platform::streams = saved;
  ::close(in);
  ::close(out);
  ::close(err);
}

std::string ConsoleSession::shown() const {
  flush_output();
  return contents(out);
}

std::string ConsoleSession::on_screen() const {
  return contents(out);
}

std::string ConsoleSession::errors() const {
  return contents(err);
}

}  // namespace harness
