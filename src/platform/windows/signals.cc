// The names of the signals that the programs use, as the Windows C library numbers those it has;
// the others, which Windows never sends, get POSIX's numbers, so that every set holds them apart.
#include "platform/signals.h"

#include <csignal>

namespace platform {

int signal_number(Signal signal) {
  switch (signal) {
    case Signal::kInterrupt:
      return SIGINT;
    case Signal::kTerminate:
      return SIGTERM;
    case Signal::kHangUp:
      return 1;
    case Signal::kQuit:
      return 3;
    case Signal::kChild:
      return 17;
    case Signal::kWindowChange:
      return 28;
    case Signal::kSuspend:
      return 20;
    case Signal::kUser1:
      return 10;
    case Signal::kUser2:
      return 12;
    case Signal::kAlarm:
      return 14;
  }
  return 0;
}

}  // namespace platform
