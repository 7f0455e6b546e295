// Terminal modes, window size and the pseudo-terminal pair.
#include "utf8/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace utf8 {

namespace {

int set_modes(int fd, const termios& modes) {
  int result;
  do
    result = ::tcsetattr(fd, TCSADRAIN, &modes);
  while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

bool take_terminal(Terminal& terminal, int fd) {
  if (::tcgetattr(fd, &terminal.original) != 0) return false;
  terminal.fd = fd;
  terminal.raw = false;
  return true;
}

bool enter_raw_mode(Terminal& terminal) {
  termios raw = terminal.original;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (set_modes(terminal.fd, raw) != 0) return false;
  terminal.raw = true;
  return true;
}

void leave_raw_mode(Terminal& terminal) {
  if (terminal.raw) set_modes(terminal.fd, terminal.original);
  terminal.raw = false;
}

bool open_pseudo_terminal(PseudoTerminal& pty, const Terminal& terminal, std::string& failure) {
  pty.relay_side = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name = nullptr;
  if (pty.relay_side < 0 || ::grantpt(pty.relay_side) != 0 || ::unlockpt(pty.relay_side) != 0 ||
      (name = ::ptsname(pty.relay_side)) == nullptr ||
      (pty.program_side = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    failure = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  termios modes = terminal.original;
  modes.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
  if (set_modes(pty.program_side, modes) != 0) {
    failure = std::string("cannot set the modes of the pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  pass_window_size(terminal, pty);
  return true;
}

void pass_window_size(const Terminal& terminal, const PseudoTerminal& pty) {
  winsize size{};
  if (::ioctl(terminal.fd, TIOCGWINSZ, &size) == 0) ::ioctl(pty.relay_side, TIOCSWINSZ, &size);
}

}  // namespace utf8
