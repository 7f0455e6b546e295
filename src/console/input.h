// The buffered reader of standard input under the dialogue's reads.
#pragma once

namespace input {

// The next byte without consuming it, or -1 at the end of the input. Flushes standard output
// before it waits for more input.
int peek();
void advance();
// Consumes the rest of the current line, its line end included.
void drop_line();
// Stops the run: the input ended where an answer was due.
[[noreturn]] void stop_at_end();

void reset();

}  // namespace input
