// What the program's output becomes on the user's screen: its text in UTF-8, every control byte
// as code page 437's glyph for it, and only the dialogue's line ends and the echo of the keys as
// the terminal's own controls.
//
// The program speaks no escape sequence, but its output holds what others stored in the
// archive: a title with ESC ] 52 would set the clipboard of the user's terminal, one with
// ESC [ 6 n would make it type an answer into the program. So nothing but CR LF, and what the
// echo of the user's own keys sends, may reach the terminal as a control. The echo shares the
// output of the program's terminal, which passes the program's bytes as written (no CR put
// before an LF): a lone LF there is the echo of a line end typed, a BS the echo of an erase key.
// The relay knows every key it wrote into that terminal, and so how many of each the echo can
// still send; one more of them than that is the program's, and shown as its glyph.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "utf8/cp437.h"

namespace utf8 {

// What the echo of the keys written so far may still send.
struct Echo {
  platform::LineEditing editing;  // of the program's terminal; no echo through pipes
  std::size_t line = 0;           // characters of the line being typed, as that terminal holds
  std::size_t newlines = 0;       // line ends typed whose echo has not come yet
  // Until the next line end on the screen, by which the echo of the line's editing has come:
  std::size_t backspaces = 0;
  std::size_t tabs = 0;
};

struct Screen {
  Echo echo;
  bool held_cr = false;  // a CR ended the last piece: the next one tells whether LF follows
};

// The keys, in code page 437, just written into the program's terminal.
void note_typed(Echo& echo, std::string_view keys);

// Appends to `out` what the screen shows of `bytes`, the next piece of the program's output.
void show(Screen& screen, Converter& converter, std::string_view bytes, std::string& out);

// The output has ended: a CR still held is a lone one.
void finish_showing(Screen& screen, Converter& converter, std::string& out);

}  // namespace utf8
