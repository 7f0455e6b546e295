// A run that a test talks with while it goes: started, read screen by screen, answered, finished.
#include "support/live_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace harness {

// Starts the program in a child process with its three standard streams on pipes, then lets the
// caller alternate between waiting for output and writing answers. Both shows() and finish() pull
// data through read_some(), which collects the two output streams in result_ and sets a descriptor
// to -1 once its stream ends. finish() reaps the child; without it, the destructor kills and reaps
// it.
LiveRun::LiveRun(const std::string& directory, const LiveOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);  // an answer to a run that has ended fails rather than kills
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  if (options.nonblocking_input) ::fcntl(in[0], F_SETFL, O_NONBLOCK);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  const std::vector<std::string> runner = runner_environment(static_cast<unsigned>(::geteuid()));
  env.insert(env.end(), runner.begin(), runner.end());
  // Holds pointers into the strings of env, so env must be complete first: growing it later could
  // move them.
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = command(kExecutable);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The copies made by dup2 lack close-on-exec, so they outlive the exec while the original pipe
    // ends close.
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
    for (int fd : options.closed)
      ::close(fd);
    if (options.namespaces_of != 0 && !enter_namespaces_of(options.namespaces_of)) ::_exit(126);
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(words[0].c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

LiveRun::~LiveRun() {
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// One wait on both streams; false when both have ended or nothing came for too long.
bool LiveRun::read_some() {
  if (out_ < 0 && err_ < 0) return false;
  // poll skips a descriptor of -1, so one stream can end while the other is still read.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  int ready = ::poll(fds, 2, kQuietMilliseconds);
  // A timeout returns false with descriptors still open, which is how finish() recognises a stuck
  // run.
  if (ready <= 0) return ready < 0 && errno == EINTR;
  int* fd[2] = {&out_, &err_};
  std::string* sink[2] = {&result_.out, &result_.err};
  for (int i = 0; i < 2; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char buffer[65536];
    ssize_t n = ::read(*fd[i], buffer, sizeof buffer);
    if (n > 0) {
      sink[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*fd[i]);
      *fd[i] = -1;
    }
  }
  return true;
}

bool LiveRun::shows(std::string_view screen) {
  const std::string& out = result_.out;
  // Output must have grown since the last match: after one at 10 bytes, seen_ is 10 and the same
  // prompt cannot match again until more arrives.
  while (out.size() == seen_ || out.size() < screen.size() ||
         out.compare(out.size() - screen.size(), screen.size(), screen) != 0)
    if (!read_some()) return false;
  seen_ = out.size();
  return true;
}

void LiveRun::type(std::string_view text) const {
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed write is dropped silently; the caller notices through shows() or finish().
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

RunResult LiveRun::finish() {
  ::close(in_);
  in_ = -1;
  while (read_some()) {
  }
  if (out_ >= 0 || err_ >= 0) {
    result_.timed_out = true;
    ::kill(pid_, SIGKILL);
  }
  int wstatus = 0;
  while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Keeps the destructor from signalling a process id already reaped.
  pid_ = -1;
  // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
  result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result_;
}

}  // namespace harness
