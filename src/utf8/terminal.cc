// Terminal modes, window size and the pseudo-terminal pair.
#include "utf8/terminal.h"

#include "platform/io.h"
#include "platform/terminal.h"

namespace utf8 {

bool take_terminal(Terminal& terminal, int fd) {
  if (!platform::terminal_modes(fd, terminal.original).ok()) return false;
  terminal.fd = fd;
  terminal.raw = false;
  return true;
}

bool enter_raw_mode(Terminal& terminal) {
  if (!platform::set_terminal_modes(terminal.fd, platform::raw_modes(terminal.original)).ok())
    return false;
  terminal.raw = true;
  return true;
}

void leave_raw_mode(Terminal& terminal) {
  // Nothing is left to do where the modes cannot be put back: the run is ending.
  if (terminal.raw) platform::set_terminal_modes(terminal.fd, terminal.original);
  terminal.raw = false;
}

bool open_pseudo_terminal(PseudoTerminal& pty, const Terminal& terminal, std::string& failure) {
  if (platform::Result r = platform::open_pseudo_terminal(pty.relay_side, pty.program_side);
      !r.ok()) {
    failure = "cannot open a pseudo-terminal: " + platform::reason(r.error);
    return false;
  }
  termios modes = terminal.original;
  modes.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
  if (platform::Result r = platform::set_terminal_modes(pty.program_side.fd(), modes); !r.ok()) {
    failure = "cannot set the modes of the pseudo-terminal: " + platform::reason(r.error);
    return false;
  }
  pass_window_size(terminal, pty);
  return true;
}

void pass_window_size(const Terminal& terminal, const PseudoTerminal& pty) {
  // A size that cannot be passed leaves the program's terminal at the size it had.
  platform::pass_window_size(terminal.fd, pty.relay_side.fd());
}

}  // namespace utf8
