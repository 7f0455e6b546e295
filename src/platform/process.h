// Child processes and signals: pipes, a program started on the descriptors it is handed, its
// end, and the signals that a process blocks, passes on or ends by.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>

#include "platform/file.h"
#include "platform/result.h"

namespace platform {

// A pipe, both ends close-on-exec.
Result make_pipe(File& read_end, File& write_end);

// What a started program gets as its standard streams. With `controlling_terminal`, `input` is
// a terminal that becomes the controlling terminal of a session of the program's own.
struct ChildStreams {
  int input = -1;
  int output = -1;
  int errors = -1;
  bool controlling_terminal = false;
};

// Starts `path`, named `name` in its argv and given no arguments, in the current directory,
// with the signal mask `mask` and the default action for every signal. Succeeds only once the
// program runs: a failure to start it ("fork") or to run it ("execv") comes back with the
// system's reason; "pipe2" where no pipe could be made to learn that.
Result start_program(const std::string& path, const char* name, const ChildStreams& streams,
                     const sigset_t& mask, pid_t& pid);

// Reaps the child `pid` if it has ended (`block`: waits for it to end), with the status that
// waitpid gives; `ended` says whether it did.
Result wait_child(pid_t pid, bool block, bool& ended, int& wait_status);

// Sends the signal to a process (0: to this process's whole group).
Result send_signal(pid_t pid, int number);

// The set of these signals.
sigset_t signal_set(std::initializer_list<int> numbers);
// Blocks the signals of `set`; `previous` gets the mask in force before.
Result block_signals(const sigset_t& set, sigset_t& previous);

// Ends this process by the signal `number`, by its default action and without a core, as a
// process that the signal itself ended; by the status 128 + number where the signal does not
// end a process.
[[noreturn]] void end_by_signal(int number);

}  // namespace platform
