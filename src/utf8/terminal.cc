// Terminal modes, window size and the pseudo-terminal pair.
#include "utf8/terminal.h"

#include "platform/messages.h"

namespace utf8 {

// Where the modes cannot be read, `fd` and `raw` keep their values, and the run goes on with pipes
// instead.
platform::Result take_terminal(Terminal& terminal, int fd) {
  if (platform::Result r = platform::terminal_modes(fd, terminal.original); !r.ok()) return r;
  terminal.fd = fd;
  terminal.raw = false;
  return platform::success();
}

platform::Result enter_raw_mode(Terminal& terminal) {
  // Built from the saved modes, not the current ones, so entering twice gives the same result.
  platform::Result r =
      platform::set_terminal_modes(terminal.fd, platform::raw_modes(terminal.original));
  if (r.ok()) terminal.raw = true;
  return r;
}

void leave_raw_mode(Terminal& terminal) {
  // The run calls this after pipes too, where raw mode was never entered and there is nothing to
  // put back.
  if (terminal.raw)
    platform::ignore(platform::set_terminal_modes(terminal.fd, terminal.original),
                     "nothing is left to do where the modes cannot be put back");
  terminal.raw = false;
}

namespace {

// Shared by the opening and by stop_echo, so that turning the echo off keeps both adjustments.
platform::TerminalModes program_modes(const platform::TerminalModes& user) {
  return platform::output_as_written(platform::one_byte_characters(user));
}

}  // namespace

platform::Result open_pseudo_terminal(PseudoTerminal& pty, const Terminal& terminal) {
  if (platform::Result r = platform::open_pseudo_terminal(pty.relay_side, pty.program_side);
      !r.ok())
    return platform::told_as(r, tr("cannot open a pseudo-terminal"));
  // Done before the child starts, while the program's side is still open here; the run closes it
  // afterwards.
  if (platform::Result r =
          platform::set_terminal_modes(pty.program_side.fd(), program_modes(terminal.original));
      !r.ok())
    return platform::told_as(r, tr("cannot set the modes of the pseudo-terminal"));
  pass_window_size(terminal, pty);
  return platform::success();
}

platform::Result stop_echo(const PseudoTerminal& pty, const Terminal& terminal,
                           platform::TerminalModes& modes) {
  // Filled in before the modes are set, so the caller may rely on `modes` only on success.
  modes = program_modes(platform::without_echo(terminal.original));
  return platform::told_as(platform::set_terminal_modes(pty.program_side.fd(), modes),
                           "cannot set the modes of the pseudo-terminal");
}

void pass_window_size(const Terminal& terminal, const PseudoTerminal& pty) {
  // Goes through the relay's side, which stays open after the program's side is closed here.
  platform::ignore(platform::pass_window_size(terminal.fd, pty.relay_side.fd()),
                   "a size that cannot be passed leaves the program's terminal at the size it had");
}

}  // namespace utf8
