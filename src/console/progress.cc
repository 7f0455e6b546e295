// The progress line: its sink, chosen once, and the ticks that write it.
#include "console/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/environment.h"
#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/terminal.h"
#include "platform/threads.h"

std::atomic<std::uint64_t> progress_done{0};

namespace {

// A work shorter than this shows nothing; a longer one is told this often.
constexpr std::chrono::milliseconds kDelay{1000};
constexpr std::chrono::milliseconds kPeriod{250};

enum class Sink { kNone, kTerminal, kChannel };

Sink sink = Sink::kNone;
platform::Descriptor sink_fd = platform::kNoDescriptor;
platform::File channel;  // vekarchive-utf8's pipe, once it was taken as the sink

constexpr const char* kNothingToFallBackOn =
    "a progress line that does not get through is only a line fewer on the screen";

// The line under way. The ticker's thread alone touches `width` and `shown` while it runs;
// end_progress reads them once it has joined that thread.
struct Line {
  platform::Ticker ticker;
  bool under_way = false;
  Activity activity = Activity::kLoading;
  char name[128] = {};
  std::uint64_t total = 0;
  std::size_t width = 0;  // the columns of the widest text written, 0 while none was
  char shown[192] = {};   // the text written last
};
Line line;

// The terminal's line is rewritten from its first column, with blanks over whatever a longer
// text left; the companion takes the text alone, one message a line, and draws it itself.
void write_line(const char* text, std::size_t length) {
  char out[sizeof line.shown + sizeof line.shown + 2];
  std::size_t used = 0;
  if (sink == Sink::kTerminal) {
    out[used++] = '\r';
    std::memcpy(out + used, text, length);
    used += length;
    for (std::size_t i = length; i < line.width; ++i)
      out[used++] = ' ';
    platform::ignore(platform::write_stream(sink_fd, out, used), kNothingToFallBackOn);
  } else {
    std::memcpy(out, text, length);
    used = length;
    out[used++] = '\n';
    // The pipe is non-blocking: where the companion has not read the messages before, this one
    // is dropped rather than the work kept waiting. It draws the next one.
    std::size_t written = 0;
    platform::ignore(platform::write_some(sink_fd, out, used, written), kNothingToFallBackOn);
  }
  if (length > line.width) line.width = length;
}

unsigned percent_done() {
  std::uint64_t done = progress_done.load(std::memory_order_relaxed);
  if (done >= line.total) return 100;
  constexpr std::uint64_t kExact = std::numeric_limits<std::uint64_t>::max() / 100;
  return static_cast<unsigned>(line.total < kExact ? done * 100 / line.total
                                                   : done / (line.total / 100));
}

// The line's text at `percent`, cut to the room of `text`; its length. The one place of its
// words.
std::size_t text_at(unsigned percent, char (&text)[sizeof Line::shown]) {
  const std::string shown = platform::fill(
      line.activity == Activity::kLoading ? tr("{1}: loading {2}%") : tr("{1}: saving {2}%"),
      {line.name, std::to_string(percent)});
  const std::size_t n = std::min(shown.size(), sizeof text - 1);
  std::memcpy(text, shown.data(), n);
  text[n] = '\0';
  return n;
}

// CR, `width` blanks and CR: the terminal's line taken off.
std::size_t blanked(std::size_t width, char (&out)[sizeof Line::shown + 2]) {
  std::size_t used = 0;
  out[used++] = '\r';
  for (std::size_t i = 0; i < width; ++i)
    out[used++] = ' ';
  out[used++] = '\r';
  return used;
}

// Runs on the ticker's thread: it takes no memory and throws nothing.
void tick() {
  char text[sizeof line.shown];
  std::size_t length = text_at(percent_done(), text);
  if (std::strcmp(text, line.shown) == 0) return;
  write_line(text, length);
  std::memcpy(line.shown, text, length + 1);
}

void clear_line() {
  if (sink == Sink::kTerminal) {
    char out[sizeof line.shown + 2];
    platform::ignore(platform::write_stream(sink_fd, out, blanked(line.width, out)),
                     kNothingToFallBackOn);
  } else {
    std::size_t written = 0;
    platform::ignore(platform::write_some(sink_fd, "\n", 1, written), kNothingToFallBackOn);
  }
}

// What a signal that ends the run at once writes before its line while a line may stand on the
// terminal: the widest line taken off, so that the signal's line comes from the first column.
char interrupt_preface[sizeof line.shown + 2 + 1];

// The descriptor that vekarchive-utf8 names for the line: a pipe, above the standard streams,
// or nothing of ours.
bool take_channel(const char* number) {
  char* rest = nullptr;
  long fd = std::strtol(number, &rest, 10);
  if (rest == number || *rest != '\0' || fd <= 2 || fd > 1024) return false;
  if (channel.is_open() && channel.fd() == fd) return true;  // taken by a run before
  platform::File file(static_cast<int>(fd));
  platform::FileInfo info;
  if (!platform::file_info(file, info).ok() || info.type != platform::FileType::kFifo ||
      !platform::set_non_blocking(file).ok()) {
    static_cast<void>(file.release());  // not the run's to close
    return false;
  }
  channel = std::move(file);
  return true;
}

}  // namespace

void choose_progress_sink() {
  end_progress();
  sink = Sink::kNone;
  sink_fd = platform::kNoDescriptor;
  if (const char* number = platform::environment("VEKARCHIVE_PROGRESS_FD"); number != nullptr) {
    if (take_channel(number)) {
      sink = Sink::kChannel;
      sink_fd = channel.fd();
    }
    return;
  }
  // vekarchive-utf8's pseudo-terminal shows a CR of the program as a glyph: without its pipe,
  // no line at all.
  if (platform::environment("VEKARCHIVE_UTF8") != nullptr) return;
  if (platform::is_terminal(platform::streams.err))
    send_progress_to_terminal(platform::streams.err);
}

void send_progress_to_terminal(platform::Descriptor fd) {
  end_progress();
  sink = fd >= 0 ? Sink::kTerminal : Sink::kNone;
  sink_fd = fd;
}

void send_progress_to_channel(platform::Descriptor fd) {
  end_progress();
  sink = fd >= 0 ? Sink::kChannel : Sink::kNone;
  sink_fd = fd;
}

bool progress_has_sink() {
  return sink != Sink::kNone;
}

void begin_progress(Activity activity, const std::string& name, std::uint64_t total) {
  end_progress();
  restart_progress();
  if (sink == Sink::kNone) return;
  line.activity = activity;
  std::snprintf(line.name, sizeof line.name, "%s", name.c_str());
  line.total = total;
  line.width = 0;
  line.shown[0] = '\0';
  line.under_way = platform::start_ticker(line.ticker, kDelay, kPeriod, [] { tick(); });
  if (line.under_way && sink == Sink::kTerminal) {
    char widest[sizeof line.shown];
    char out[sizeof line.shown + 2];
    std::size_t used = blanked(text_at(100, widest), out);
    std::memcpy(interrupt_preface, out, used);
    interrupt_preface[used] = '\0';
    platform::set_interrupt_preface(interrupt_preface);
  }
}

void end_progress() {
  if (!line.under_way) return;
  line.under_way = false;
  platform::stop_ticker(line.ticker);
  if (line.width > 0) clear_line();
  line.width = 0;
  platform::set_interrupt_preface("");
}
