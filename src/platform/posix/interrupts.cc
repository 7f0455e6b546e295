// The handler of the ending signals. It does only what is safe in a handler: a prepared line
// written, the signal raised again, a note in a flag, an alarm set.
#include "platform/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"

namespace platform {

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

const char* said = "";
int said_to = -1;
volatile sig_atomic_t heeding = 0;
volatile sig_atomic_t pending = 0;
volatile sig_atomic_t taken = 0;

sigset_t ending_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (int number : kEnding)
    ::sigaddset(&set, number);
  return set;
}

void say(const char* text) {
  std::size_t size = std::strlen(text);
  while (size > 0) {
    ssize_t n = ::write(said_to, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_ending_signal(int number) {
  if (heeding == 0) {
    say(said);
    end_by_signal(number);
  }
  if (pending == 0) pending = number;
  // The alarm of an earlier call, or of another program, is the run's own kick from now on.
  if (taken == 0) ::alarm(1);
}

void set_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // No SA_RESTART: a call that blocks is to come back with EINTR.
  action.sa_flags = 0;
  // One handler at a time, so that the flags move in one order.
  action.sa_mask = ending_set();
  for (int number : kEnding)
    ::sigaction(number, &action, nullptr);
}

}  // namespace

void watch_interrupts(const char* line, Descriptor error_stream) {
  said = line;
  said_to = error_stream;
  pending = 0;
  heeding = 0;
  taken = 0;
  set_action(on_ending_signal);
  sigset_t set = ending_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void heed_interrupts() {
  heeding = 1;
}

int pending_interrupt() {
  return pending;
}

void hold_interrupts() {
  sigset_t set = ending_set();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  taken = 1;
  ::alarm(0);
}

int held_interrupt() {
  sigset_t held;
  ::sigemptyset(&held);
  if (::sigpending(&held) != 0) return 0;
  for (int number : kEnding)
    if (::sigismember(&held, number) == 1) return number;
  return 0;
}

void end_watching() {
  // The first signal decides how the run ends, whatever came after it (the alarm too).
  if (pending != 0) end_by_signal(pending);
  set_action(SIG_DFL);
  sigset_t set = ending_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
