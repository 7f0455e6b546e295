// The answers edited at the user's terminal before they reach the program: each line is edited
// in the line editor (platform/line_editor.h) and sent whole with its line end, in code page 437.
//
// The editor draws the line; the program's terminal then echoes nothing, so that no answer is
// drawn twice, and what reaches the screen as a control is the editor's own or CR LF. The
// editor's prompt is what the screen shows of the line that the cursor is on: the program's
// prompt, as the program wrote it. The line is begun at its first key, behind that prompt (drawn
// again from its start where the editor would draw it otherwise); output of the program that
// comes while it is edited takes the typed text off the screen, follows the prompt as it would
// have, and the line is drawn again after it. The interrupt and quit keys end the line unsent, "^C"
// after it as a terminal echoes them, and reach the program's terminal, which sends the program
// their signal; the end-of-file key on an empty line reaches it too, and the program's read sees
// the end of its input.
#pragma once

#include <string>
#include <string_view>

#include "platform/line_editor.h"
#include "platform/terminal.h"
#include "utf8/cp437.h"
#include "utf8/keys.h"
#include "utf8/screen.h"

namespace utf8 {

struct Editing {
  bool on = false;  // the relay edits the lines; else the program's terminal does
  platform::LineEditor editor;
  KeyReader keys;
  platform::LineEditing terminal;  // the user's keys (interrupt, quit, end of file, erase...)
  bool in_line = false;            // a line is being edited
  std::string shown_line;          // what the screen shows of the cursor's line, in UTF-8
};

// Starts the editor, drawing into `screen` (the user's screen's queue), which must outlive
// it, with the keys of the user's terminal `terminal_fd` in `modes`.
platform::Result start_editing(Editing& editing, std::string* screen, int terminal_fd,
                               const platform::TerminalModes& modes);

// The keys typed: the drawing goes to `screen`, the editor's, and the lines that they end, in
// code page 437, to `to_program`.
void take_keys(Editing& editing, Converter& to_cp437, std::string_view bytes, std::string& screen,
               std::string& to_program);

// The next piece of the program's output, shown on `screen`, the editor's, around the line
// being edited.
void show_output(Editing& editing, Screen& shown, Converter& to_utf8, std::string_view bytes,
                 std::string& screen);

// The screen was the shell's while the run was stopped: the program's line and what was typed
// of the answer are drawn again where the cursor now stands.
void draw_again(Editing& editing, std::string& screen);

// The program has ended: what was typed of an answer that it never read is taken off the
// screen, so that the screen shows no answer as given that never was.
void leave_line(Editing& editing, std::string& screen);

// The window has a new size.
void resize_editing(Editing& editing, int terminal_fd);

}  // namespace utf8
