// The signals that end a run from outside: SIGINT (^C), SIGTERM, SIGHUP (the terminal went
// away), SIGQUIT (^backslash), SIGUSR1, SIGUSR2 and SIGALRM. Each ends the process by its
// default action, so that a shell or a caller learns how it ended, but first a line on
// standard error says what became of the run's changes; and none of them can cut a save short.
//
// Until the run has something to lose, a signal ends it at once, from the handler, after a
// prepared line. From heed_interrupts on, the handler only takes note of the first signal and
// returns: it is installed without SA_RESTART, so that a read or write that blocks returns
// EINTR, the standard streams' calls of io.h then give up instead of trying again, and the run
// unwinds to its end, where it keeps its changes and ends by that signal. Whatever list the
// signal fell in is whole by then: the run only unwinds from its dialogue's calls.
//
// On Windows the console's control events play the signals' parts, numbered as POSIX numbers
// those signals, for the same exit statuses: ^C SIGINT's, ^Break SIGQUIT's, the console window
// closed SIGHUP's, logoff and shutdown SIGTERM's. Their handler runs on a thread of its own and
// cancels the main thread's blocked standard stream call in place of EINTR.
#pragma once

#include "platform/file.h"

namespace platform {

// From now on each of the signals ends the process at once, after `line` on `error_stream`
// (standard error). The text must live until the end.
void watch_interrupts(const char* line, Descriptor error_stream);

// From now on a signal is only noted (see pending_interrupt), and the standard streams' calls
// that it interrupts fail with EINTR. Until the run takes it (hold_interrupts), the handler
// raises SIGALRM every second again, so that a call entered just after the run last looked
// is interrupted all the same.
void heed_interrupts();

// The first signal that came since heed_interrupts, or 0. Safe to ask in a signal handler.
int pending_interrupt();

// Holds every one of the signals back until end_watching, so that a save, or the copy of an
// interrupted run's changes, is never cut short.
void hold_interrupts();

// A signal that came while they were held, or 0.
int held_interrupt();

// The default actions back and nothing held: a signal held back ends the process now.
void end_watching();

}  // namespace platform
