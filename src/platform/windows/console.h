// The console as the units of the Windows half share it: its code pages and input mode put
// back, the handler of its control events, and the cancel of a blocked standard stream call.
// Only the Windows half of the platform layer includes it.
#pragma once

#include "platform/windows/system.h"

namespace platform::windows {

// Gives the console the code pages and the input mode it had before the run set them. Safe to
// call from any thread, more than once, and where there is no console.
void restore_console();

// Installs the handler of the console's control events (interrupts.h tells what it does).
void handle_control_events();

// Raises the event of the signal `number` (the POSIX number that interrupts.h gives it) as if
// the console had sent it, on a thread of its own, and returns once it is taken: for the fault
// switch that stands for a user's ^C or a kill in the middle of a save.
void raise_interrupt(int number);

// Cancels the standard stream call that `thread` is blocked in, if it is in one; a call on any
// other file is left alone.
void cancel_stream_call(HANDLE thread);

}  // namespace platform::windows
