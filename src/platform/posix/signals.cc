// The names of the signals that the programs use, as POSIX numbers them.
#include "platform/signals.h"

#include <signal.h>

namespace platform {

int signal_number(Signal signal) {
  switch (signal) {
    case Signal::kInterrupt:
      return SIGINT;
    case Signal::kTerminate:
      return SIGTERM;
    case Signal::kHangUp:
      return SIGHUP;
    case Signal::kQuit:
      return SIGQUIT;
    case Signal::kChild:
      return SIGCHLD;
    case Signal::kWindowChange:
      return SIGWINCH;
    case Signal::kSuspend:
      return SIGTSTP;
    case Signal::kUser1:
      return SIGUSR1;
    case Signal::kUser2:
      return SIGUSR2;
    case Signal::kAlarm:
      return SIGALRM;
  }
  return 0;
}

}  // namespace platform
