// Child processes and signals: pipes, a program started on the descriptors it is handed, its
// end, and the signals that a process blocks, passes on or ends by.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/result.h"
#include "platform/signals.h"

namespace platform {

// A process, as the system numbers it.
using ProcessId = std::int64_t;

// A pipe, both ends close-on-exec.
Result make_pipe(File& read_end, File& write_end);

// What a started program gets as its standard streams. With `controlling_terminal`, `input` is
// a terminal that becomes the controlling terminal of a session of the program's own.
struct ChildStreams {
  Descriptor input = kNoDescriptor;
  Descriptor output = kNoDescriptor;
  Descriptor errors = kNoDescriptor;
  bool controlling_terminal = false;
};

// Starts `path`, named `name` in its argv and given no arguments, in the current directory,
// with the signal mask `mask` and the default action for every signal. Succeeds only once the
// program runs: a failure to start it ("fork") or to run it ("execv") comes back with the
// system's reason; "pipe2" where no pipe could be made to learn that.
Result start_program(const std::string& path, const char* name, const ChildStreams& streams,
                     const SignalSet& mask, ProcessId& pid);

// How a child ended: by its exit status, or by a signal (its number), which makes the status
// 128 + that number, as a shell tells it.
struct ChildEnd {
  bool ended = false;
  int status = 0;
  int signal = 0;
};

// Reaps the child `pid` if it has ended (`block`: waits for it to end); `end` says whether and
// how it did.
Result wait_child(ProcessId pid, bool block, ChildEnd& end);

// The program that the process `pid` runs (its name, as the system's table of processes has it)
// and the user it runs as, by name or else by number: false where the system tells nothing of
// it (it has ended, or this user may not look at it).
bool process_of(ProcessId pid, std::string& program, std::string& user);

// Sends the signal (the system's number) to a process (0: to this process's whole group).
Result send_signal(ProcessId pid, int number);

// Blocks the signals of `set`; `previous` gets the mask in force before.
Result block_signals(const SignalSet& set, SignalSet& previous);

// Ends this process by the signal `number`, by its default action and without a core, as a
// process that the signal itself ended; by the status 128 + number where the signal does not
// end a process.
[[noreturn]] void end_by_signal(int number);

}  // namespace platform
