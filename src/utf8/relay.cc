// The poll loop of the relay, the signals it handles, and a stop of the program at ^Z.
#include "utf8/relay.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <vector>

namespace utf8 {

namespace {

// How long output may still trickle in after the program has ended; only a process that the
// program left behind holding its streams could make the relay wait that long.
constexpr int kDrainMilliseconds = 200;

bool is_live(const Channel& channel) { return channel.from >= 0 || !channel.queued.empty(); }

void end_sink(Channel& channel) {
  if (channel.at_end == AtEnd::kCloseSink && channel.to >= 0) ::close(channel.to);
  channel.to = -1;
}

// Writes what the sink takes now; the rest waits for it to be ready again.
void write_queued(Channel& channel) {
  while (!channel.queued.empty() && channel.to >= 0) {
    ssize_t written = ::write(channel.to, channel.queued.data(), channel.queued.size());
    if (written > 0) {
      channel.queued.erase(0, static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
    } else {
      end_sink(channel);
    }
  }
  if (channel.to < 0) channel.queued.clear();
}

void read_source(Relay& relay, Channel& channel) {
  char buffer[65536];
  ssize_t got = ::read(channel.from, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got > 0) {
    if (channel.to >= 0) convert(channel.converter, {buffer, static_cast<std::size_t>(got)}, channel.queued);
  } else {
    // End of the stream; on a pseudo-terminal EIO says that the program's side is closed.
    if (channel.to >= 0) finish(channel.converter, channel.queued);
    channel.from = -1;
    if (channel.at_end == AtEnd::kHangUp && !relay.child.ended) ::kill(relay.child.pid, SIGHUP);
  }
  write_queued(channel);
  if (channel.from < 0 && channel.queued.empty()) end_sink(channel);
}

// The program stopped at ^Z on its terminal: give the user's terminal back and stop this job
// too, then, once the shell continues it, take the terminal again and let the program go on.
// Where no shell does job control, the kernel drops the stop and the program goes on at once.
void suspend(Relay& relay) {
  leave_raw_mode(relay.terminal);
  ::kill(0, SIGTSTP);
  enter_raw_mode(relay.terminal);
  pass_window_size(relay.terminal, relay.pty);
  ::kill(relay.child.pid, SIGCONT);
}

// One SIGCHLD may stand for more than one change of the program (a stop, then its end).
void reap(Relay& relay) {
  while (!relay.child.ended) {
    int wait_status = 0;
    pid_t pid = ::waitpid(relay.child.pid, &wait_status,
                          WNOHANG | (relay.interactive ? WUNTRACED : 0));
    if (pid < 0 && errno == EINTR) continue;
    if (pid != relay.child.pid) return;
    if (WIFSTOPPED(wait_status))
      suspend(relay);
    else
      note_wait_status(relay.child, wait_status);
  }
}

void take_signal(Relay& relay) {
  signalfd_siginfo info{};
  if (::read(relay.signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
  int number = static_cast<int>(info.ssi_signo);
  if (number == SIGCHLD) {
    reap(relay);
  } else if (number == SIGWINCH) {
    if (relay.interactive) pass_window_size(relay.terminal, relay.pty);
  } else if (!relay.child.ended) {
    ::kill(relay.child.pid, number);
  }
}

// Adds the poll entry of a channel: its sink while bytes wait for it, else its source.
void watch(std::vector<pollfd>& fds, const Channel& channel) {
  if (!channel.queued.empty() && channel.to >= 0)
    fds.push_back({channel.to, POLLOUT, 0});
  else if (channel.from >= 0)
    fds.push_back({channel.from, POLLIN, 0});
  else
    fds.push_back({-1, 0, 0});
}

void serve(Relay& relay, Channel& channel, const pollfd& entry) {
  if (entry.fd < 0 || entry.revents == 0) return;
  if (entry.events == POLLOUT) {
    write_queued(channel);
    if (channel.to < 0 || (channel.from < 0 && channel.queued.empty())) end_sink(channel);
  } else {
    read_source(relay, channel);
  }
}

}  // namespace

void relay_signals(sigset_t& set) {
  ::sigemptyset(&set);
  for (int number : {SIGCHLD, SIGWINCH, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    ::sigaddset(&set, number);
}

int run_relay(Relay& relay) {
  std::vector<pollfd> fds;
  for (;;) {
    if (relay.child.ended && !is_live(relay.output) && !is_live(relay.errors)) break;
    fds.clear();
    watch(fds, relay.input);
    watch(fds, relay.output);
    watch(fds, relay.errors);
    fds.push_back({relay.signals, POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), relay.child.ended ? kDrainMilliseconds : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && relay.child.ended) break;
    if (ready <= 0) continue;
    // The program's output first: what it wrote before it read comes before the next keys.
    serve(relay, relay.output, fds[1]);
    serve(relay, relay.errors, fds[2]);
    serve(relay, relay.input, fds[0]);
    if (fds[3].revents != 0) take_signal(relay);
  }
  if (!relay.child.ended) {
    // The streams broke before the program ended (a failed poll): wait for it all the same.
    int wait_status = 0;
    while (::waitpid(relay.child.pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    note_wait_status(relay.child, wait_status);
  }
  return relay.child.status;
}

}  // namespace utf8
