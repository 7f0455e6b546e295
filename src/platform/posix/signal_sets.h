// The platform's signal sets as the POSIX half hands them to the system, and back. Only the
// POSIX half of the platform layer includes it.
#pragma once

#include <signal.h>

#include "platform/signals.h"

namespace platform {

// Linux numbers its signals from 1 to 64, all of which a SignalSet holds.
static_assert(NSIG - 1 <= 64, "a signal set holds the numbers 1 to 64");

inline sigset_t system_set(const SignalSet& set) {
  sigset_t system;
  ::sigemptyset(&system);
  for (int number = 1; number < NSIG; ++number) {
    if ((set.members >> (number - 1)) & 1) ::sigaddset(&system, number);
  }
  return system;
}

inline SignalSet own_set(const sigset_t& system) {
  SignalSet set;
  for (int number = 1; number < NSIG; ++number) {
    if (::sigismember(&system, number) == 1) set.members |= std::uint64_t{1} << (number - 1);
  }
  return set;
}

}  // namespace platform
