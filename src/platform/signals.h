// Signals in the platform layer's own terms: the few that the programs name, by what they mean,
// and sets of signals. A signal that comes in, or that ended a child, stays the system's number,
// which the caller only compares with signal_number() or hands back to this layer.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace platform {

enum class Signal {
  kInterrupt,     // ^C
  kTerminate,     // a polite kill
  kHangUp,        // the terminal went away
  kQuit,          // ^backslash
  kChild,         // a child process ended
  kWindowChange,  // the terminal's window size changed
  kSuspend,       // ^Z: a stop asked at the terminal
  kUser1,         // SIGUSR1 and SIGUSR2: a program's own, which end a process that has no use
  kUser2,         //   for them
  kAlarm,         // a timer ran out
};

// A set of signals, by their system's numbers (bit n - 1 for the number n), so that a set the
// system gave (a signal mask) keeps signals that have no name here.
struct SignalSet {
  std::uint64_t members = 0;
};

// The system's number of the signal.
int signal_number(Signal signal);

// The set of these signals.
SignalSet signal_set(std::initializer_list<Signal> signals);

}  // namespace platform
