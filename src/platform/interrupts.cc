// The handler of the three ending signals. It only writes a prepared line and raises the
// signal again, both safe in a handler; everything else waits for the dialogue's next read.
#include "platform/interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/io.h"
#include "platform/process.h"

namespace platform {

namespace {

// Decides whether an ending signal acts now or is only noted. The handler reads the flag that
// begin_waiting and end_waiting switch: while input is awaited it prints a line and ends the
// process, otherwise it stores the number in pending for the dialogue to find. The flags are
// volatile sig_atomic_t because the handler can run between any two steps of the main code.
constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP};

const char* said = "";
const char* said_on_its_own = "";
volatile sig_atomic_t waiting = 0;
volatile sig_atomic_t line_is_open = 0;
volatile sig_atomic_t pending = 0;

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
    ssize_t n = ::write(streams.err, text, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that fails is given up, so that a closed standard error cannot keep the process from
    // ending.
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_ending_signal(int number) {
  if (waiting == 0 && pending == 0) {
    pending = number;
    return;
  }
  say(line_is_open != 0 ? said_on_its_own : said);
  end_by_signal(number);
}

void set_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // With SA_RESTART, a system call interrupted by a signal that is only noted can resume instead
  // of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (int number : kEnding)
    ::sigaction(number, &action, nullptr);
}

}  // namespace

void watch_interrupts(const char* line, const char* line_on_its_own) {
  said = line;
  said_on_its_own = line_on_its_own;
  pending = 0;
  waiting = 0;
  set_action(on_ending_signal);
  // A signal mask is inherited from the parent process, so the three may start out blocked.
  sigset_t set = ending_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void begin_waiting(bool line_open) {
  // This is set before waiting, since a signal may fall between the two lines and the handler
  // picks its text by it.
  line_is_open = line_open ? 1 : 0;
  waiting = 1;
}

void end_waiting() {
  waiting = 0;
}

int pending_interrupt() {
  return pending;
}

void hold_interrupts() {
  sigset_t set = ending_set();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void end_watching() {
  if (pending != 0) end_by_signal(pending);
  // The default action returns before the mask is lifted; a signal held back until now then ends
  // the process instead of reaching the handler.
  set_action(SIG_DFL);
  sigset_t set = ending_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
