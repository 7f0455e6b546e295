// Pipes, fork and exec, waitpid, kill and the signal mask, with their fault switches.
#include "platform/process.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/faults.h"

namespace platform {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls. Any failure goes back
// to the parent as an errno through `report`, which exec closes on success.
[[noreturn]] void become_program(const std::string& path, const char* name,
                                 const ChildStreams& streams, const sigset_t& mask, int report) {
  bool ready = !streams.controlling_terminal ||
               (::setsid() >= 0 && ::ioctl(streams.input, TIOCSCTTY, 0) == 0);
  ready = ready && ::dup2(streams.input, 0) >= 0 && ::dup2(streams.output, 1) >= 0 &&
          ::dup2(streams.errors, 2) >= 0;
  if (ready) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
      ::sigaction(signal_number, &default_action, nullptr);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    const char* argv[] = {name, nullptr};
    ::execv(path.c_str(), const_cast<char* const*>(argv));
  }
  int error = errno;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

Result make_pipe(File& read_end, File& write_end) {
  int ends[2];
  if (faults::strikes(faults::pipe) || ::pipe2(ends, O_CLOEXEC) != 0)
    return failure("pipe2", "", errno);
  read_end = File(ends[0]);
  write_end = File(ends[1]);
  return success();
}

Result start_program(const std::string& path, const char* name, const ChildStreams& streams,
                     const sigset_t& mask, pid_t& pid) {
  pid = -1;
  File report_read, report_write;
  if (Result r = make_pipe(report_read, report_write); !r.ok())
    return failure("pipe2", path, r.error);
  pid_t child = faults::strikes(faults::process) ? -1 : ::fork();
  if (child == 0) become_program(path, name, streams, mask, report_write.fd());
  int error = errno;
  report_write = File();
  if (child < 0) return failure("fork", path, error);
  ssize_t got;
  do
    got = ::read(report_read.fd(), &error, sizeof error);
  while (got < 0 && errno == EINTR);
  if (got == 0) {  // exec closed the report: the program runs
    pid = child;
    return success();
  }
  if (got < 0) error = errno;
  bool ended = false;
  int wait_status = 0;
  ignore(wait_child(child, true, ended, wait_status),
         "a child whose exec failed has already ended; the failure to tell is the exec's");
  return failure("execv", path, error);
}

Result wait_child(pid_t pid, bool block, bool& ended, int& wait_status) {
  ended = false;
  pid_t got;
  while ((got = ::waitpid(pid, &wait_status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got < 0) return failure("waitpid", "", errno);
  ended = got == pid;
  return success();
}

Result send_signal(pid_t pid, int number) {
  if (::kill(pid, number) != 0) return failure("kill", "", errno);
  return success();
}

sigset_t signal_set(std::initializer_list<int> numbers) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int number : numbers)
    ::sigaddset(&set, number);
  return set;
}

Result block_signals(const sigset_t& set, sigset_t& previous) {
  if (::sigprocmask(SIG_BLOCK, &set, &previous) != 0) return failure("sigprocmask", "", errno);
  return success();
}

void end_by_signal(int number) {
  // The process that the signal ended first has left its core, if any: one of this process
  // would tell nothing and could take its place.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(number, SIG_DFL);
  sigset_t only = signal_set({number});
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // Reached for a signal whose default action does not end a process, which cppcheck, taking
  // raise for a call that never returns, does not see.
  // cppcheck-suppress unreachableCode
  ::_exit(128 + number);
}

}  // namespace platform
