// Fault injection for tests: only a build with VEKARCHIVE_FAULTS has these switches, so the
// program itself carries no trace of them. A countdown of k makes the k-th call from then on
// fail (1 = the next call); 0 leaves the calls alone.
#pragma once

#ifdef VEKARCHIVE_FAULTS

namespace platform::faults {

struct Countdown {
  long remaining = 0;
  int error = 0;  // the errno of the failure
};

extern Countdown write;       // write_all
extern Countdown fsync;       // fsync
extern Countdown rename;      // rename
extern Countdown read;        // read of a file other than standard input
extern Countdown allocation;  // list node allocations

// True when this call is the one the countdown picked; sets errno to its error.
bool strikes(Countdown& countdown);

// Sets the countdowns from VEKARCHIVE_FAIL_WRITE, _FSYNC, _RENAME, _READ and _ALLOC, each
// "k" or "k:errno", so that end-to-end tests can drive the fault build from outside.
void arm_from_environment();

}  // namespace platform::faults

#endif
