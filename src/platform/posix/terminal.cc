// tcgetattr and tcsetattr, the window size ioctls, and the pseudo-terminal's opening.
#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/faults.h"
#include "platform/io.h"

namespace platform {

namespace {

// The modes travel as raw bytes in `system`, and both copies below move sizeof(termios) of them,
// so the buffer must hold a whole termios.
static_assert(sizeof(termios) <= sizeof(TerminalModes::system));

termios system_modes(const TerminalModes& modes) {
  termios system;
  std::memcpy(&system, modes.system, sizeof system);
  return system;
}

TerminalModes own_modes(const termios& system) {
  TerminalModes modes{};
  std::memcpy(modes.system, &system, sizeof system);
  return modes;
}

}  // namespace

bool is_terminal(Descriptor fd) {
  return ::isatty(fd) == 1;
}

Result terminal_modes(Descriptor fd, TerminalModes& modes) {
  termios system;
  if (::tcgetattr(fd, &system) != 0) return failure("tcgetattr", "", errno);
  modes = own_modes(system);
  return success();
}

// TCSADRAIN lets output already written go out under the old modes first; a signal can interrupt
// that wait, hence the retry.
Result set_terminal_modes(Descriptor fd, const TerminalModes& modes) {
  if (faults::strikes(faults::terminal)) return failure("tcsetattr", "", errno);
  const termios system = system_modes(modes);
  int rc;
  do
    rc = ::tcsetattr(fd, TCSADRAIN, &system);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failure("tcsetattr", "", errno);
  return success();
}

TerminalModes raw_modes(const TerminalModes& modes) {
  termios raw = system_modes(modes);
  ::cfmakeraw(&raw);
  // A read waits for one byte and returns with what is there, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return own_modes(raw);
}

TerminalModes one_byte_characters(const TerminalModes& modes) {
  termios system = system_modes(modes);
  // With IUTF8 set, the terminal's erase takes back a whole UTF-8 character; cleared, it takes
  // back one byte.
  system.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
  return own_modes(system);
}

TerminalModes output_as_written(const TerminalModes& modes) {
  termios system = system_modes(modes);
  // The rest of the output's processing stays: it keeps the column in which the line editing
  // takes a tab back.
  system.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONOCR | ONLRET);
  return own_modes(system);
}

LineEditing line_editing(const TerminalModes& modes) {
  const termios system = system_modes(modes);
  // A disabled key becomes -1, which no byte from 0 to 255 equals.
  auto key = [&system](int index) {
    cc_t value = system.c_cc[index];
    return value == _POSIX_VDISABLE ? -1 : static_cast<int>(value);
  };
  LineEditing editing;
  // Without canonical input there is no line to edit, and every key is echoed as it is.
  if ((system.c_lflag & ICANON) == 0) {
    editing.echo = (system.c_lflag & ECHO) != 0;
    return editing;
  }
  editing.echo = (system.c_lflag & ECHO) != 0;
  // ECHONL echoes the line end even while ECHO is off, as at a password prompt.
  editing.newline_echoed = editing.echo || (system.c_lflag & ECHONL) != 0;
  // IGNCR drops the carriage return before ICRNL could turn it into a newline, so it wins when
  // both are set.
  editing.cr_ends_line = (system.c_iflag & ICRNL) != 0 && (system.c_iflag & IGNCR) == 0;
  editing.erase_by_backspace = (system.c_lflag & ECHOE) != 0;
  bool echo_kill = (system.c_lflag & ECHOK) != 0;
  // Wiping the killed line in place needs ECHOK, ECHOKE and ECHOE together. With ECHOK and ECHOKE
  // but no ECHOE, this is false and the kill echoes a newline instead.
  editing.kill_by_backspace =
      echo_kill && (system.c_lflag & ECHOKE) != 0 && editing.erase_by_backspace;
  editing.kill_echoes_newline = echo_kill && !editing.kill_by_backspace;
  editing.erase = key(VERASE);
  editing.kill = key(VKILL);
  // Word erase and reprint are extensions, which the terminal obeys only under IEXTEN.
  if ((system.c_lflag & IEXTEN) != 0) {
    editing.word_erase = key(VWERASE);
    editing.reprint = key(VREPRINT);
  }
  // Without ISIG these keys are ordinary input and send no signal.
  if ((system.c_lflag & ISIG) != 0) {
    editing.interrupt = key(VINTR);
    editing.quit = key(VQUIT);
  }
  editing.end_of_file = key(VEOF);
  return editing;
}

// Gives -1 where no key suspends: signals from keys are off, or this one is disabled.
int suspend_key(const TerminalModes& modes) {
  const termios system = system_modes(modes);
  if ((system.c_lflag & ISIG) == 0) return -1;
  cc_t key = system.c_cc[VSUSP];
  return key == _POSIX_VDISABLE ? -1 : key;
}

Result open_pseudo_terminal(File& relay_side, File& program_side) {
  if (faults::strikes(faults::terminal)) return failure("posix_openpt", "", errno);
  File relay(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!relay.is_open()) return failure("posix_openpt", "", errno);
  // The program's side can be opened only after it is unlocked, so this comes before the open
  // below.
  if (::grantpt(relay.fd()) != 0 || ::unlockpt(relay.fd()) != 0)
    return failure("unlockpt", "", errno);
  const char* name = ::ptsname(relay.fd());
  if (name == nullptr) return failure("ptsname", "", errno);
  File program;
  if (Result r =
          open(name, OpenOptions::kReadWrite | OpenOptions::kNoControllingTerminal, 0, program);
      !r.ok())
    return r;
  // Handed over only once both sides are open: a failure above leaves the caller's files as they
  // were.
  relay_side = std::move(relay);
  program_side = std::move(program);
  return success();
}

Result pass_window_size(Descriptor from, Descriptor to) {
  winsize size{};
  // If the size cannot be read, the second call is skipped and `to` keeps its own. A changed size
  // makes the system send SIGWINCH to the foreground process group of `to`.
  if (::ioctl(from, TIOCGWINSZ, &size) != 0 || ::ioctl(to, TIOCSWINSZ, &size) != 0)
    return failure("ioctl", "", errno);
  return success();
}

}  // namespace platform
