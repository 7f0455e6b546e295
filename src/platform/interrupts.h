// The signals that end a run from outside: SIGINT (^C), SIGTERM and SIGHUP (the terminal went
// away). Each still ends the process by its default action, so that a shell or a caller learns
// how it ended, but first a line on standard error says what was lost; and none of them can cut
// a save short.
#pragma once

namespace platform {

// From now on each of the three signals ends the process, after `line` (or `line_on_its_own`
// where a prompt stands without its line end) on standard error, at once while the process
// waits for input; otherwise it waits for the next wait for input (see pending_interrupt). A
// second signal while one waits ends the process at once. The texts must live until the end.
void watch_interrupts(const char* line, const char* line_on_its_own);

// Around a read of input, whose prompt stands on the screen: a signal then ends the process
// at once. `line_open` says whether the prompt stands without its line end.
void begin_waiting(bool line_open);
void end_waiting();

// The signal that came while the process did not wait, or 0.
int pending_interrupt();

// Holds the three signals back until end_watching, so that a save is never cut short.
void hold_interrupts();

// The default actions back and nothing held: a signal held back, or one that came while the
// process did not wait, ends the process now.
void end_watching();

}  // namespace platform
