// Finding, starting and reaping the archive program.
#include "utf8/child.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace utf8 {

std::string program_path(const char* argv0) {
  char self[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string here = length > 0 ? std::string(self, static_cast<std::size_t>(length))
                                : std::string(argv0 != nullptr ? argv0 : "");
  std::size_t slash = here.rfind('/');
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/vekarchive";
}

namespace {

// Runs in the child between fork and exec: only async-signal-safe calls. Any failure goes back
// to the parent as an errno through `report`, which exec closes on success.
[[noreturn]] void become_program(const std::string& path, const ChildStreams& streams,
                                 const sigset_t& child_mask, int report) {
  bool ready = !streams.controlling_terminal ||
               (::setsid() >= 0 && ::ioctl(streams.input, TIOCSCTTY, 0) == 0);
  ready = ready && ::dup2(streams.input, 0) >= 0 && ::dup2(streams.output, 1) >= 0 &&
          ::dup2(streams.errors, 2) >= 0;
  if (ready) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
      ::sigaction(signal_number, &default_action, nullptr);
    ::sigprocmask(SIG_SETMASK, &child_mask, nullptr);
    const char* argv[] = {"vekarchive", nullptr};
    ::execv(path.c_str(), const_cast<char* const*>(argv));
  }
  int error = errno;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

bool start_child(Child& child, const std::string& path, const ChildStreams& streams,
                 const sigset_t& child_mask, std::string& failure) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    failure = std::string("cannot start ") + path + ": " + std::strerror(errno);
    return false;
  }
  child.pid = ::fork();
  if (child.pid == 0) become_program(path, streams, child_mask, report[1]);
  int error = errno;
  ::close(report[1]);
  if (child.pid > 0) {
    ssize_t got;
    do
      got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    if (got == 0) error = 0;  // exec closed the report: the program runs
  }
  ::close(report[0]);
  if (child.pid < 0 || error != 0) {
    if (child.pid > 0) {
      int ignored;
      while (::waitpid(child.pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
    child.pid = -1;
    failure = std::string("cannot run ") + path + ": " + std::strerror(error);
    return false;
  }
  return true;
}

void note_wait_status(Child& child, int wait_status) {
  if (WIFEXITED(wait_status)) {
    child.status = WEXITSTATUS(wait_status);
    child.ended = true;
  } else if (WIFSIGNALED(wait_status)) {
    child.signal = WTERMSIG(wait_status);
    child.status = 128 + child.signal;
    child.ended = true;
  }
}

}  // namespace utf8
