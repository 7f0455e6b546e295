// The poll loop of the relay, the signals it handles, and the suspend key.
#include "utf8/relay.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/io.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace utf8 {

namespace {

using platform::Signal;
using platform::signal_number;

// How long output may still trickle in after the program has ended; only a process that the
// program left behind holding its streams could make the relay wait that long.
constexpr int kDrainMilliseconds = 200;

// A signal that the program cannot be sent finds it ended already, and its SIGCHLD waits.
constexpr const char* kEndedMeanwhile = "the program has ended meanwhile";

bool is_live(const Channel& channel) {
  return channel.from >= 0 || !channel.queued.empty();
}

void end_sink(Channel& channel) {
  if (channel.at_end == AtEnd::kCloseSink) channel.sink = platform::File();
  channel.to = -1;
}

// Writes what the sink takes now; the rest waits for it to be ready again.
void write_queued(Channel& channel) {
  while (!channel.queued.empty() && channel.to >= 0) {
    std::size_t written = 0;
    platform::Result r =
        platform::write_some(channel.to, channel.queued.data(), channel.queued.size(), written);
    if (written > 0) {
      channel.queued.erase(0, written);
    } else if (r.error == EAGAIN || r.error == EWOULDBLOCK) {
      return;
    } else {
      end_sink(channel);
    }
  }
  if (channel.to < 0) channel.queued.clear();
}

// The suspend key (^Z) typed at the user's terminal, or -1. The program's own terminal would
// send its SIGTSTP in vain: the program leads a session of its own, where no shell takes stops.
int suspend_key(const Relay& relay) {
  return relay.interactive ? platform::suspend_key(relay.terminal.original) : -1;
}

// Gives the user's terminal back and stops this job, as ^Z would stop the program at the
// terminal; once the shell continues it, takes the terminal again. Where no shell does job
// control, the kernel drops the stop and the run goes on at once.
void suspend(Relay& relay) {
  leave_raw_mode(relay.terminal);
  platform::ignore(platform::send_signal(0, signal_number(Signal::kSuspend)),
                   "where no stop can be sent, the run goes on as if continued");
  platform::ignore(enter_raw_mode(relay.terminal), kRawModeLost);
  pass_window_size(relay.terminal, relay.pty);
  if (relay.editing.on) {
    resize_editing(relay.editing, relay.terminal.fd);
    draw_again(relay.editing, relay.output.queued);
  }
}

// Queues the conversion of `bytes` for the sink: the keys in code page 437, noted for their echo
// where the program's terminal echoes them; the program's output as the screen may show it.
void pass_on(Relay& relay, Channel& channel, std::string_view bytes) {
  if (channel.to < 0) return;
  if (relay.editing.on && &channel == &relay.output) {
    show_output(relay.editing, channel.screen, channel.converter, bytes, channel.queued);
    return;
  }
  if (&channel != &relay.input) {
    show(channel.screen, channel.converter, bytes, channel.queued);
    return;
  }
  if (relay.editing.on) {
    take_keys(relay.editing, channel.converter, bytes, relay.output.queued, channel.queued);
    write_queued(relay.output);
    return;
  }
  std::size_t start = channel.queued.size();
  convert(channel.converter, bytes, channel.queued);
  if (relay.interactive)
    note_typed(relay.output.screen.echo, std::string_view(channel.queued).substr(start));
}

void read_source(Relay& relay, Channel& channel) {
  char buffer[65536];
  std::size_t got = 0;
  platform::Result r = platform::read_some(channel.from, buffer, sizeof buffer, got);
  if (r.error == EAGAIN || r.error == EWOULDBLOCK) return;
  // Whatever the program shows comes on a screen line of its own, where the progress line stood.
  if (&channel != &relay.input) hide(relay.progress);
  if (got > 0) {
    std::string_view bytes(buffer, got);
    int key = &channel == &relay.input ? suspend_key(relay) : -1;
    // ^Z is ASCII, never part of a longer UTF-8 sequence: the bytes split around it.
    for (std::size_t at; key >= 0 && (at = bytes.find(static_cast<char>(key))) != bytes.npos;
         bytes.remove_prefix(at + 1)) {
      pass_on(relay, channel, bytes.substr(0, at));
      suspend(relay);
    }
    pass_on(relay, channel, bytes);
  } else {
    // End of the stream; on a pseudo-terminal EIO says that the program's side is closed.
    if (channel.to >= 0 && &channel == &relay.input) finish(channel.converter, channel.queued);
    if (channel.to >= 0 && &channel != &relay.input)
      finish_showing(channel.screen, channel.converter, channel.queued);
    channel.from = -1;
    channel.source = platform::File();
    if (channel.at_end == AtEnd::kHangUp && !relay.child.ended)
      platform::ignore(platform::send_signal(relay.child.pid, signal_number(Signal::kHangUp)),
                       kEndedMeanwhile);
  }
  write_queued(channel);
  if (channel.from < 0 && channel.queued.empty()) end_sink(channel);
}

// Reaps the program once it has ended; `block` waits for that.
void reap(Relay& relay, bool block) {
  platform::ChildEnd end;
  if (platform::wait_child(relay.child.pid, block, end).ok()) note_end(relay.child, end);
}

void take_signal(Relay& relay) {
  int number = platform::next_signal(relay.signals);
  if (number == 0) return;
  if (number == signal_number(Signal::kChild)) {
    reap(relay, false);
  } else if (number == signal_number(Signal::kWindowChange)) {
    if (relay.interactive) pass_window_size(relay.terminal, relay.pty);
    resize_editing(relay.editing, relay.terminal.fd);
  } else if (!relay.child.ended) {
    platform::ignore(platform::send_signal(relay.child.pid, number), kEndedMeanwhile);
  }
}

// Adds the poll entry of a channel: its sink while bytes wait for it, else its source.
void watch(std::vector<platform::Waiting>& fds, const Channel& channel) {
  if (!channel.queued.empty() && channel.to >= 0)
    fds.push_back({channel.to, true, false});
  else if (channel.from >= 0)
    fds.push_back({channel.from, false, false});
  else
    fds.push_back({-1, false, false});
}

void serve(Relay& relay, Channel& channel, const platform::Waiting& entry) {
  if (entry.fd < 0 || !entry.ready) return;
  if (entry.for_writing) {
    write_queued(channel);
    if (channel.to < 0 || (channel.from < 0 && channel.queued.empty())) end_sink(channel);
  } else {
    read_source(relay, channel);
  }
}

}  // namespace

platform::SignalSet relay_signals() {
  return platform::signal_set({Signal::kChild, Signal::kWindowChange, Signal::kInterrupt,
                               Signal::kTerminate, Signal::kHangUp, Signal::kQuit});
}

int run_relay(Relay& relay) {
  std::vector<platform::Waiting> fds;
  for (;;) {
    if (relay.child.ended && !is_live(relay.output) && !is_live(relay.errors)) break;
    fds.clear();
    watch(fds, relay.input);
    watch(fds, relay.output);
    watch(fds, relay.errors);
    fds.push_back({relay.signals.fd(), false, false});
    fds.push_back({relay.progress.from, false, false});
    int ready = 0;
    platform::Result r =
        platform::poll(fds.data(), fds.size(), relay.child.ended ? kDrainMilliseconds : -1, ready);
    if (!r.ok() && r.error != EINTR) break;
    if (ready == 0 && relay.child.ended) break;
    if (ready <= 0) continue;
    // The progress messages before the output: the program sent each before what it showed
    // after it, so the end of its line is known here before that output is read.
    take_messages(relay.progress);
    // The program's output first: what it wrote before it read comes before the next keys.
    serve(relay, relay.output, fds[1]);
    serve(relay, relay.errors, fds[2]);
    serve(relay, relay.input, fds[0]);
    if (fds[3].ready) take_signal(relay);
    if (relay.output.queued.empty() && relay.errors.queued.empty()) draw(relay.progress);
  }
  hide(relay.progress);
  if (!relay.child.ended) {
    // The streams broke before the program ended (a failed poll): wait for it all the same.
    reap(relay, true);
  }
  if (relay.editing.on) {
    // The program's output has ended, and its channel with it: the screen is written to itself.
    std::string rest;
    leave_line(relay.editing, rest);
    platform::ignore(platform::write_stream(1, rest.data(), rest.size()),
                     "a screen that takes nothing more shows nothing more either");
  }
  return relay.child.status;
}

}  // namespace utf8
