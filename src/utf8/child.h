// The archive program as a child process: found beside this executable, started on the
// descriptors the relay hands it, and its end turned into the exit status to pass on.
#pragma once

#include <string>

#include "platform/process.h"
#include "platform/result.h"

namespace utf8 {

struct Child {
  platform::ProcessId pid = -1;
  bool ended = false;
  int status = 0;  // its exit status, or 128 + the number of the signal that ended it
  int signal = 0;  // the signal that ended it, or 0
};

// "vekarchive" in the directory of this executable (as the system names it in /proc/self/exe;
// `argv0` where that cannot be read).
std::string program_path(const char* argv0);

// Starts the program with no arguments in the current directory, with the signal mask
// `child_mask` and the default signal actions; on a pseudo-terminal its input is made the
// controlling terminal of a session of the program's own, so that its keys (^C, ^Z) reach it.
// A failure names the program and keeps the system's reason.
platform::Result start_child(Child& child, const std::string& path,
                             const platform::ChildStreams& streams,
                             const platform::SignalSet& child_mask);

// Records the end of the child, where it has ended.
void note_end(Child& child, const platform::ChildEnd& end);

}  // namespace utf8
