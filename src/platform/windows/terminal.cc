// Terminals on Windows: a console is one; it has no POSIX modes and no pseudo-terminals, which
// only vekarchive-utf8 uses and which is not built here.
#include "platform/terminal.h"

#include <cerrno>
#include <cstring>

#include "platform/windows/system.h"

namespace platform {

bool is_terminal(Descriptor fd) {
  DWORD mode = 0;
  return ::GetConsoleMode(windows::handle_of(fd), &mode) != 0;
}

Result terminal_modes(Descriptor /*fd*/, TerminalModes& modes) {
  std::memset(modes.system, 0, sizeof modes.system);
  return failure("tcgetattr", "", ENOTTY);
}

Result set_terminal_modes(Descriptor /*fd*/, const TerminalModes& /*modes*/) {
  return failure("tcsetattr", "", ENOTTY);
}

TerminalModes raw_modes(const TerminalModes& modes) {
  return modes;
}

TerminalModes one_byte_characters(const TerminalModes& modes) {
  return modes;
}

TerminalModes output_as_written(const TerminalModes& modes) {
  return modes;
}

LineEditing line_editing(const TerminalModes& /*modes*/) {
  return LineEditing{};
}

int suspend_key(const TerminalModes& /*modes*/) {
  return -1;
}

Result open_pseudo_terminal(File& /*relay_side*/, File& /*program_side*/) {
  return failure("posix_openpt", "", ENOSYS);
}

Result pass_window_size(Descriptor /*from*/, Descriptor /*to*/) {
  return failure("ioctl", "", ENOTTY);
}

}  // namespace platform
