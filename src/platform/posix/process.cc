// Pipes, fork and exec, waitpid, kill and the signal mask, with their fault switches.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/environment.h"
#include "platform/faults.h"
#include "platform/io.h"
#include "platform/posix/signal_sets.h"

namespace platform {

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls. Any failure goes back
// to the parent as an errno through `report`, which exec closes on success.
[[noreturn]] void become_program(const std::string& path, const char* name,
                                 const ChildStreams& child_streams, const sigset_t& mask,
                                 int report) {
  bool ready = !child_streams.controlling_terminal ||
               (::setsid() >= 0 && ::ioctl(child_streams.input, TIOCSCTTY, 0) == 0);
  ready = ready && ::dup2(child_streams.input, 0) >= 0 && ::dup2(child_streams.output, 1) >= 0 &&
          ::dup2(child_streams.errors, 2) >= 0;
  if (ready) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
      ::sigaction(number, &default_action, nullptr);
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

Result start_program(const std::string& path, const char* name, const ChildStreams& child_streams,
                     const SignalSet& mask, ProcessId& pid) {
  pid = -1;
  const sigset_t system_mask = system_set(mask);
  File report_read, report_write;
  if (Result r = make_pipe(report_read, report_write); !r.ok())
    return failure("pipe2", path, r.error);
  pid_t child = faults::strikes(faults::process) ? -1 : ::fork();
  if (child == 0) become_program(path, name, child_streams, system_mask, report_write.fd());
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
  ChildEnd end;
  ignore(wait_child(child, true, end),
         "a child whose exec failed has already ended; the failure to tell is the exec's");
  return failure("execv", path, error);
}

Result wait_child(ProcessId pid, bool block, ChildEnd& end) {
  end = ChildEnd{};
  int wait_status = 0;
  pid_t got;
  while ((got = ::waitpid(static_cast<pid_t>(pid), &wait_status, block ? 0 : WNOHANG)) < 0 &&
         errno == EINTR) {
  }
  if (got < 0) return failure("waitpid", "", errno);
  if (got != pid) return success();
  if (WIFEXITED(wait_status)) {
    end.ended = true;
    end.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    end.ended = true;
    end.signal = WTERMSIG(wait_status);
    end.status = 128 + end.signal;
  }
  return success();
}

bool process_of(ProcessId pid, std::string& program, std::string& user) {
  program.clear();
  user.clear();
  std::string process = "/proc/" + std::to_string(pid);
  FileInfo info;
  if (pid <= 0 || !name_info(process, Links::kFollow, info).ok()) return false;
  // Its name: the first line of comm, a few bytes, read whole.
  File comm;
  if (open(process + "/comm", OpenOptions::kNoControllingTerminal, 0, comm).ok()) {
    char piece[256];
    std::size_t got = 0;
    if (read(comm, piece, sizeof piece, got).ok()) program.assign(piece, got);
    while (!program.empty() && (program.back() == '\n' || program.back() == ' '))
      program.pop_back();
  }
  user = user_name(info.owner);
  if (user.empty()) user = std::to_string(info.owner);
  return true;
}

Result send_signal(ProcessId pid, int number) {
  if (::kill(static_cast<pid_t>(pid), number) != 0) return failure("kill", "", errno);
  return success();
}

Result block_signals(const SignalSet& set, SignalSet& previous) {
  sigset_t system = system_set(set), before;
  if (::sigprocmask(SIG_BLOCK, &system, &before) != 0) return failure("sigprocmask", "", errno);
  previous = own_set(before);
  return success();
}

void end_by_signal(int number) {
  // The process that the signal ended first has left its core, if any: one of this process
  // would tell nothing and could take its place.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(number, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // Reached for a signal whose default action does not end a process, which cppcheck, taking
  // raise for a call that never returns, does not see.
  // cppcheck-suppress unreachableCode
  ::_exit(128 + number);
}

}  // namespace platform
