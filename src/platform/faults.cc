// The fault countdowns and their arming from the environment of the fault executable.
#include "platform/faults.h"

#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/environment.h"

namespace platform::faults {

// Decides which call of each kind is made to fail. Arming sets a countdown's remaining calls and
// error number, and strikes then lowers it call by call, while calls_before_strike and pass let a
// caller account for a batch beforehand. The countdowns are plain globals without locking, so one
// must not be used from several threads at once.
Countdown write;
Countdown fsync;
Countdown rename;
Countdown read;
Countdown open;
Countdown allocation;
Countdown random_draw;
Countdown pipe;
Countdown process;
Countdown terminal;
Countdown reserve;
Countdown thread;
Countdown attribute;
Countdown lock;
Countdown kill;
Countdown stop;
Countdown interrupt;
Countdown attribute_copy;
FailingByte read_covering;

// From 3, two calls pass, leaving 2 and 1; the third reaches 0, sets errno and strikes. The
// countdown is then dormant until set again.
bool strikes(Countdown& countdown) {
  if (countdown.remaining <= 0) return false;
  if (--countdown.remaining > 0) return false;
  errno = countdown.error != 0 ? countdown.error : EIO;
  return true;
}

long calls_before_strike(const Countdown& countdown) {
  return countdown.remaining > 0 ? countdown.remaining - 1 : std::numeric_limits<long>::max();
}

// From 3, passing 2 leaves 1 and the next call strikes; passing 3 would leave 0 and lose the
// strike.
void pass(Countdown& countdown, long calls) {
  if (countdown.remaining > 0) countdown.remaining -= calls;
}

namespace {

void arm(Countdown& countdown, const char* variable, int default_error) {
  const char* value = environment(variable);
  if (value == nullptr) return;
  char* rest = nullptr;
  countdown.remaining = std::strtol(value, &rest, 10);
  countdown.error = default_error;
  // For "3:28", strtol stops at the colon: remaining is 3, and 28 replaces the default error.
  if (*rest == ':') countdown.error = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
}

}  // namespace

void arm_from_environment() {
  arm(write, "VEKARCHIVE_FAIL_WRITE", ENOSPC);
  arm(fsync, "VEKARCHIVE_FAIL_FSYNC", EIO);
  arm(rename, "VEKARCHIVE_FAIL_RENAME", EIO);
  arm(read, "VEKARCHIVE_FAIL_READ", EIO);
  arm(open, "VEKARCHIVE_FAIL_OPEN", EACCES);
  arm(allocation, "VEKARCHIVE_FAIL_ALLOC", ENOMEM);
  arm(random_draw, "VEKARCHIVE_ZERO_RANDOM", 0);
  arm(pipe, "VEKARCHIVE_FAIL_PIPE", EMFILE);
  arm(process, "VEKARCHIVE_FAIL_PROCESS", EAGAIN);
  arm(terminal, "VEKARCHIVE_FAIL_TERMINAL", ENOSPC);
  arm(reserve, "VEKARCHIVE_FAIL_RESERVE", ENOSPC);
  arm(thread, "VEKARCHIVE_FAIL_THREAD", EAGAIN);
  arm(attribute, "VEKARCHIVE_FAIL_ATTRIBUTE", ENOTSUP);
  arm(lock, "VEKARCHIVE_FAIL_LOCK", ENOLCK);
  arm(kill, "VEKARCHIVE_KILL_AT", 0);
  arm(stop, "VEKARCHIVE_STOP_AT", 0);
  arm(interrupt, "VEKARCHIVE_SIGNAL_AT", SIGTERM);
  arm(attribute_copy, "VEKARCHIVE_FAIL_ATTRIBUTE_COPY", EIO);
}

}  // namespace platform::faults
