// The user's terminal and the pseudo-terminal that the archive program runs in: the modes of
// the one are handed to the other, and the user's terminal is put in raw mode meanwhile, so that
// every key goes through untouched and the program's own terminal does the line editing.
#pragma once

#include "platform/file.h"
#include "platform/result.h"
#include "platform/terminal.h"

namespace utf8 {

struct Terminal {
  int fd = -1;                         // the user's terminal (standard input)
  platform::TerminalModes original{};  // its modes when the run began
  bool raw = false;                    // whether raw mode is in force now
};

// A pseudo-terminal pair: the program gets one side as its standard streams, the relay keeps the
// other.
struct PseudoTerminal {
  platform::File relay_side;    // kept by the relay
  platform::File program_side;  // the program's standard streams, until it holds them itself
};

// Reads the modes of `fd`; fails (ENOTTY) when it is no terminal.
platform::Result take_terminal(Terminal& terminal, int fd);
// Raw mode on the user's terminal, and back to its original modes. Both may be repeated.
platform::Result enter_raw_mode(Terminal& terminal);
void leave_raw_mode(Terminal& terminal);

// Opens a pseudo-terminal with the user's modes and window size. The program on it reads and
// writes code page 437, one byte per character, so the modes lose IUTF8: with it, the line
// editing would take the byte of a typed e grave (0x8A) for the tail of a UTF-8 character and erase
// two characters at one backspace. Its output goes out as the program wrote it, for the relay
// to show (utf8/screen.h): with a CR put before every LF, a lone LF of the program's would
// reach the screen as a line end.
platform::Result open_pseudo_terminal(PseudoTerminal& pty, const Terminal& terminal);

// The pseudo-terminal in the user's modes without their echo, where the relay draws what is
// typed itself; the modes it has then, which tell that nothing is echoed.
platform::Result stop_echo(const PseudoTerminal& pty, const Terminal& terminal,
                           platform::TerminalModes& modes);

// Gives the pseudo-terminal the user's window size; the kernel tells the program (SIGWINCH).
void pass_window_size(const Terminal& terminal, const PseudoTerminal& pty);

}  // namespace utf8
