// Fault switches for tests, compiled into every build and dormant until armed: a countdown of
// k makes the k-th call of its kind from then on fail (1 = the next call); 0 leaves the calls
// alone. The program never arms them; the fault executable of the tests arms them from its
// environment, and in-process tests set them directly.
#pragma once

namespace platform::faults {

struct Countdown {
  long remaining = 0;
  int error = 0;  // the errno of the failure
};

extern Countdown write;       // writes to files, pipes, terminals and the standard streams
extern Countdown fsync;       // syncs of files and directories
extern Countdown rename;      // renames
extern Countdown read;        // reads of files, not of standard input
extern Countdown open;        // opens and creations of files
extern Countdown allocation;  // list node allocations
// Draws of random bytes: the one picked gives zeros, as a source that anyone could foresee
// would, so that a test can take the name it makes in advance. Its error is not used.
extern Countdown random_draw;
extern Countdown reserve;   // reservations of room for a file's new content
extern Countdown pipe;      // pipes
extern Countdown process;   // starts of a child process (its fork)
extern Countdown terminal;  // pseudo-terminal opens and changes of a terminal's modes
extern Countdown thread;    // creations of threads
// Reads, settings and removals of extended attributes (the mark of a rewrite in place).
extern Countdown attribute;
extern Countdown lock;  // write locks on files (ENOLCK: a file system that offers none)
// Kills the process (SIGKILL) just before the k-th call that changes a file or a directory:
// a write, a sync, a length change, a rename or a removal.
extern Countdown kill;
// Stops the process (SIGSTOP) just before the k-th such call, counted as the kill counts them,
// so that a test can act on the directory at that very moment and let it go on.
extern Countdown stop;
// Raises the signal that is its error number just before the k-th such call, as a user's ^C or
// a kill would come in the middle of a save.
extern Countdown interrupt;
// Opens of a file for its attributes, and changes of a new file's ACL and extended attributes
// (attribute_copy.h).
extern Countdown attribute_copy;

// The reads of a thread of the load (platform::read_fully_at) that would cover this byte of
// their file fail with `error`; -1 leaves them alone. In-process tests set it before the
// threads start, so that a read fails in a range of their choice whatever the threads' order.
struct FailingByte {
  long long offset = -1;
  int error = 0;
};
extern FailingByte read_covering;

// The delay before a ticker's first tick (threads.h), in milliseconds, in place of the one its
// starter gives; -1 leaves that one. It makes a long work's progress show from the start, so
// that a test sees it on a small archive.
extern long ticker_delay_milliseconds;

// True when this call is the one the countdown picked; sets errno to its error.
bool strikes(Countdown& countdown);

// For calls made on other threads, which must strike in the calling thread's order: how many
// calls can pass before the countdown strikes (every call, when it is not armed), and the
// passing of `calls` of them, which must be no more than that.
long calls_before_strike(const Countdown& countdown);
void pass(Countdown& countdown, long calls);

// Sets the countdowns from VEKARCHIVE_FAIL_WRITE, _FSYNC, _RENAME, _READ, _OPEN, _ALLOC, _PIPE,
// _PROCESS, _TERMINAL, _RESERVE, _THREAD, _ATTRIBUTE, _ATTRIBUTE_COPY, _LOCK,
// VEKARCHIVE_ZERO_RANDOM, VEKARCHIVE_KILL_AT and VEKARCHIVE_STOP_AT, each "k" or "k:errno", and
// VEKARCHIVE_SIGNAL_AT, "k:signal"; and the ticker's delay from VEKARCHIVE_PROGRESS_DELAY, in
// milliseconds.
void arm_from_environment();

}  // namespace platform::faults
