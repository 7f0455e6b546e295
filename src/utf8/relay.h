// The relay between the user's side and the archive program: each stream is read as it comes,
// converted and written on, until the program has ended and all its output is passed on.
#pragma once

#include <string>

#include "platform/file.h"
#include "utf8/child.h"
#include "utf8/cp437.h"
#include "utf8/editing.h"
#include "utf8/progress_line.h"
#include "utf8/screen.h"
#include "utf8/terminal.h"

namespace utf8 {

// What an ended source means for the stream's other end.
enum class AtEnd {
  kNothing,
  kCloseSink,  // the program's input pipe: closing it lets the program see its input end
  kHangUp,     // the user's terminal is gone: the program gets SIGHUP, as on a real terminal
};

// One stream from a source descriptor to a sink descriptor. A source of -1 has ended; a sink
// of -1 takes nothing more (its bytes are read and dropped, so that the writer never blocks).
struct Channel {
  int from = -1;
  int to = -1;
  platform::File source;  // `from`, where the relay owns it
  platform::File sink;    // `to`, where the relay owns it
  Converter converter;
  Screen screen;       // the program's output: what the user's screen shows of it
  std::string queued;  // converted bytes that the sink has not taken yet
  AtEnd at_end = AtEnd::kNothing;
};

struct Relay {
  Channel input;          // the user's keys, or a script, to the program
  Channel output;         // the program's standard output to ours
  Channel errors;         // the program's standard error to ours, when it has a pipe of its own
  ProgressLine progress;  // the program's progress line, where our standard error is a terminal
  Terminal terminal;
  PseudoTerminal pty;
  bool interactive = false;  // on a pseudo-terminal, with the user's terminal in raw mode
  Editing editing;           // where the user's screen is the terminal too: the lines edited here
  Child child;
  platform::File signals;  // SIGCHLD, SIGWINCH and the signals passed on, as a descriptor
};

// Why the relay goes on where the user's terminal cannot be put in raw mode: the terminal then
// edits and echoes the keys itself, before the program's own terminal does it again.
inline constexpr const char* kRawModeLost = "the keys go through the terminal's own modes";

// The signals that the relay takes through `signals` instead of their default action.
platform::SignalSet relay_signals();

// Runs until the program has ended and its streams are drained; the program's exit status.
int run_relay(Relay& relay);

}  // namespace utf8
