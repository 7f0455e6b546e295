// Terminals: whether a descriptor is one, its modes, its window size, and a pseudo-terminal
// pair for a program that must believe it runs at a terminal.
#pragma once

#include <termios.h>

#include "platform/file.h"
#include "platform/result.h"

namespace platform {

bool is_terminal(int fd);

// The modes of the terminal `fd` (ENOTTY when it is none), and their change once what was
// written has gone out.
Result terminal_modes(int fd, termios& modes);
Result set_terminal_modes(int fd, const termios& modes);
// `modes` in raw form: every byte is passed on as it comes, one at a time, untouched.
termios raw_modes(const termios& modes);

// A new pseudo-terminal: the side that a program takes as its terminal and the side that
// the one who runs it reads and writes. Neither becomes this process's controlling terminal.
Result open_pseudo_terminal(File& relay_side, File& program_side);

// Gives the terminal `to` the window size of the terminal `from`.
Result pass_window_size(int from, int to);

}  // namespace platform
