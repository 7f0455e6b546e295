// tcgetattr and tcsetattr, the window size ioctls, and the pseudo-terminal's opening.
#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/faults.h"
#include "platform/io.h"

namespace platform {

// Reads and sets a terminal's modes and opens a pseudo-terminal pair. To go raw and back, a caller
// keeps what terminal_modes gave, sets what raw_modes makes of it, and later sets the kept modes
// again. Nothing is remembered here between calls.
bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

Result terminal_modes(int fd, termios& modes) {
  if (::tcgetattr(fd, &modes) != 0) return failure("tcgetattr", "", errno);
  return success();
}

Result set_terminal_modes(int fd, const termios& modes) {
  if (faults::strikes(faults::terminal)) return failure("tcsetattr", "", errno);
  int rc;
  // TCSADRAIN first lets output already written go out, a wait that a signal can interrupt; unread
  // input is kept.
  do
    rc = ::tcsetattr(fd, TCSADRAIN, &modes);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return failure("tcsetattr", "", errno);
  return success();
}

termios raw_modes(const termios& modes) {
  termios raw = modes;
  ::cfmakeraw(&raw);
  // A read waits for one byte, with no timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

Result open_pseudo_terminal(File& relay_side, File& program_side) {
  if (faults::strikes(faults::terminal)) return failure("posix_openpt", "", errno);
  File relay(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!relay.is_open()) return failure("posix_openpt", "", errno);
  if (::grantpt(relay.fd()) != 0 || ::unlockpt(relay.fd()) != 0)
    return failure("unlockpt", "", errno);
  const char* name = ::ptsname(relay.fd());
  if (name == nullptr) return failure("ptsname", "", errno);
  File program;
  // O_NOCTTY keeps this process from gaining a controlling terminal by the open; a started child
  // claims it with TIOCSCTTY.
  if (Result r = open(name, O_RDWR | O_NOCTTY, 0, program); !r.ok()) return r;
  // Handed over only once both sides are open, so a failure leaves the caller's files untouched.
  relay_side = std::move(relay);
  program_side = std::move(program);
  return success();
}

Result pass_window_size(int from, int to) {
  winsize size{};
  // If `from` yields no size, `to` keeps its own.
  if (::ioctl(from, TIOCGWINSZ, &size) != 0 || ::ioctl(to, TIOCSWINSZ, &size) != 0)
    return failure("ioctl", "", errno);
  return success();
}

}  // namespace platform
