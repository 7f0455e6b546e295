// The run of vekarchive-utf8: its command line, the wiring of the program's streams to a
// pseudo-terminal or to pipes, the relay, and the end that the program's end becomes.
#pragma once

namespace utf8 {

// The whole run for this command line; the exit status (the program's own, 127 when the
// program could not be started, 2 for a mistaken argument). Where a signal ended the program,
// it ends this process by the same signal instead of returning.
int run(int argc, char** argv);

}  // namespace utf8
