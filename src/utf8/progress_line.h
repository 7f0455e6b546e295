// The program's progress line at the user's terminal. The program's own terminal cannot carry
// it: the screen shows each of its CRs as a glyph, since a stored title could hold one. So the
// program sends the line's text through a pipe of its own, one message a line (an empty one when
// the line is done), which no byte of the archive ever reaches, and the companion draws it here
// on its standard error: rewritten in place by CR, and taken off by CR, blanks and CR before
// anything else of the program's reaches the screen.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"
#include "utf8/cp437.h"

namespace utf8 {

struct ProgressLine {
  int from = -1;  // the pipe's end, -1 where there is none or it has ended
  platform::File source;
  int to = -1;  // our standard error, a terminal
  Converter converter;
  std::string partial;    // the start of a message whose end has not come
  std::string latest;     // the last whole message, in code page 437; empty: no line under way
  std::string drawn;      // what stands on the screen, as `latest` was
  std::size_t width = 0;  // the columns that the line takes on the screen, 0 while none
};

// Reads every message that waits in the pipe, without waiting for more; at the pipe's end the
// line is done.
void take_messages(ProgressLine& line);

// Draws the last message where the screen does not show it yet. The caller draws only once all
// that came before the message has been written.
void draw(ProgressLine& line);

// Takes the line off the screen, for other output to come; the next draw puts it back while a
// line is still under way.
void hide(ProgressLine& line);

}  // namespace utf8
