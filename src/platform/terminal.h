// Terminals: whether a descriptor is one, its modes, its window size, and a pseudo-terminal
// pair for a program that must believe it runs at a terminal.
#pragma once

#include <cstddef>

#include "platform/file.h"
#include "platform/result.h"

namespace platform {

// A terminal's modes as the system keeps them, which only this layer reads or changes: room for
// them, copied whole.
struct TerminalModes {
  alignas(std::max_align_t) unsigned char system[128];
};

bool is_terminal(Descriptor fd);

// The modes of the terminal `fd` (ENOTTY when it is none), and their change once what was
// written has gone out.
Result terminal_modes(Descriptor fd, TerminalModes& modes);
Result set_terminal_modes(Descriptor fd, const TerminalModes& modes);
// `modes` in raw form: every byte is passed on as it comes, one at a time, untouched.
TerminalModes raw_modes(const TerminalModes& modes);
// `modes` with the line editing taking one byte for one character, as in code page 437, where
// with UTF-8 input it would take a byte from 0x80 up for a part of a longer character.
TerminalModes one_byte_characters(const TerminalModes& modes);
// `modes` with the program's line ends passed on as it writes them: no CR put before an LF, none
// dropped or taken for one, so that the one who reads the other side sees the program's own.
TerminalModes output_as_written(const TerminalModes& modes);

// What the line editing under `modes` echoes beyond the typed characters themselves. A key of -1
// is none.
struct LineEditing {
  bool echo = false;                 // typed characters are echoed
  bool newline_echoed = false;       // a line end typed is echoed, as an LF
  bool cr_ends_line = false;         // a typed CR is taken as an LF
  bool erase_by_backspace = false;   // an erased character is taken off the screen by BS
  bool kill_by_backspace = false;    // so is each character of a killed line
  bool kill_echoes_newline = false;  // else the kill key is echoed, then an LF
  int erase = -1, word_erase = -1, kill = -1, reprint = -1;
  int interrupt = -1, quit = -1, end_of_file = -1;  // each ends the line being typed
};
LineEditing line_editing(const TerminalModes& modes);
// The key that asks a stop (^Z) under `modes`, or -1 where there is none or keys send no
// signals.
int suspend_key(const TerminalModes& modes);

// A new pseudo-terminal: the side that a program takes as its terminal and the side that
// the one who runs it reads and writes. Neither becomes this process's controlling terminal.
Result open_pseudo_terminal(File& relay_side, File& program_side);

// Gives the terminal `to` the window size of the terminal `from`.
Result pass_window_size(Descriptor from, Descriptor to);

}  // namespace platform
