// Output buffering, input lines and the error line of the console dialogue.
#include "console/dialogue.h"

#include <cstring>
#include <string>

#include "console/progress.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/writer.h"

namespace {

constexpr std::size_t kOutputSize = std::size_t{1} << 16;
constexpr std::size_t kInputSize = std::size_t{1} << 16;

char output_buffer[kOutputSize];
// To standard output, whichever descriptor it is at each flush: a run in-process moves it.
platform::Writer output{.fd = -1,
                        .stream = true,
                        .buffer = output_buffer,
                        .capacity = kOutputSize,
                        .direct = kOutputSize + 1,
                        .failure = {}};

char input_buffer[kInputSize];
std::size_t input_position = 0;
std::size_t input_end = 0;
bool input_ended = false;
int input_error = 0;

unsigned failures = 0;
// The run has taken the signal that ends it: nothing more is thrown for it, and standard
// output, which may be what blocked, is written no more.
bool interrupt_taken = false;
// Why a report that standard error does not take is dropped.
constexpr const char* kNoWhereElse = "where standard error takes nothing, no other stream can";
// Text stands on the current output line without its line end: a prompt, or a line shown
// without one.
bool output_line_open = false;

// Every text shown is far smaller than the buffer: a label and a field at most. The writer
// reaches its descriptor only through flush_output.
void emit(const char* data, std::size_t size) {
  if (size == 0) return;
  if (output.capacity - output.used < size) flush_output();
  output_line_open = data[size - 1] != '\n';
  platform::append(output, data, size);
}

void emit(std::string_view text) {
  emit(text.data(), text.size());
}
void emit_line_end() {
  emit("\r\n", 2);
}

bool fill_input() {
  if (input_ended) return false;
  flush_output();
  std::size_t n = 0;
  platform::Result r = platform::read_stream(platform::streams.in, input_buffer, kInputSize, n);
  heed_interrupt();
  if (!r.ok() || n == 0) {
    input_ended = true;
    input_error = r.error;
    return false;
  }
  input_position = 0;
  input_end = n;
  return true;
}

}  // namespace

namespace input {

int peek() {
  if (input_position == input_end && !fill_input()) return -1;
  return static_cast<unsigned char>(input_buffer[input_position]);
}

// The line end of an answer ends the screen line that its prompt stood on.
void advance() {
  if (input_buffer[input_position] == '\n') output_line_open = false;
  ++input_position;
}

void drop_line() {
  for (;;) {
    if (input_position == input_end && !fill_input()) return;
    const void* lf = std::memchr(input_buffer + input_position, '\n', input_end - input_position);
    if (lf != nullptr) {
      output_line_open = false;
      input_position = static_cast<std::size_t>(static_cast<const char*>(lf) - input_buffer) + 1;
      return;
    }
    input_position = input_end;
  }
}

void stop_at_end() {
  if (input_error != 0)
    report_failure(
        platform::fill(tr("standard input cannot be read ({1}); stopping without saving"),
                       {platform::reason(input_error)}));
  else
    report_failure(tr("end of input; stopping without saving"));
  throw Stop{kStatusTrouble};
}

void reset() {
  input_position = input_end = 0;
  input_ended = false;
  input_error = 0;
}

}  // namespace input

void show_line(std::string_view text) {
  emit(text);
  emit_line_end();
}

void show_line(std::string_view label, const NOMI& field) {
  emit(label);
  emit(view(field));
  emit_line_end();
}

void show_prompt(std::string_view text) {
  emit(text);
}

void show_blank_line() {
  emit_line_end();
}

void show_blank_lines(unsigned long long count) {
  while (count > 0) {
    if (output.capacity - output.used < 2) flush_output();
    std::size_t room = (output.capacity - output.used) / 2;
    std::size_t n = count < room ? static_cast<std::size_t>(count) : room;
    char* to = output.buffer + output.used;
    output.used += 2 * n;
    for (std::size_t i = 0; i < n; ++i) {
      to[2 * i] = '\r';
      to[2 * i + 1] = '\n';
    }
    count -= n;
    output_line_open = false;
  }
}

NOMI read_text() {
  if (input::peek() < 0) input::stop_at_end();
  // One character beyond the 60 is kept, so that a CR in 61st place can still be told from
  // the text: it belongs to the line end. The line is taken from the buffer a piece at a time,
  // up to its line feed or the buffer's end, whichever comes first.
  char text[kNomiCapacity + 1];
  std::size_t length = 0;
  bool at_line_end = false;
  while (input_position < input_end || fill_input()) {
    const char* from = input_buffer + input_position;
    std::size_t available = input_end - input_position;
    const auto* lf = static_cast<const char*>(std::memchr(from, '\n', available));
    auto piece = lf != nullptr ? static_cast<std::size_t>(lf - from) : available;
    std::size_t room = sizeof text - length;
    if (piece > room) {  // a character past the 61st: the rest of the line goes unread
      std::memcpy(text + length, from, room);
      length += room;
      input_position += room;
      input::drop_line();
      break;
    }
    std::memcpy(text + length, from, piece);
    length += piece;
    input_position += piece;
    if (lf != nullptr) {
      input::advance();
      at_line_end = true;
      break;
    }
  }
  if (at_line_end && length > 0 && text[length - 1] == '\r') --length;
  NOMI nomi;
  store(nomi, std::string_view(text, length));
  return nomi;
}

char read_choice() {
  int c = input::peek();
  if (c < 0) input::stop_at_end();
  char choice = c == '\n' ? '\r' : static_cast<char>(c);
  input::drop_line();
  return choice;
}

namespace {

void write_report(std::string_view text, std::string_view line_end) {
  flush_output();
  // Put together without memory of its own, so that a report can be made when memory is gone.
  // A prompt left standing without its line end would have the line run on after it.
  static char line[4096];
  const std::string_view parts[] = {output_line_open ? "\r\n" : "", "vekarchive: ", text, line_end};
  std::size_t used = 0;
  for (std::string_view part : parts) {
    if (used + part.size() > sizeof line) {
      platform::ignore(platform::write_stream(platform::streams.err, line, used), kNoWhereElse);
      used = 0;
    }
    if (part.size() > sizeof line) {
      platform::ignore(platform::write_stream(platform::streams.err, part.data(), part.size()),
                       kNoWhereElse);
      continue;
    }
    std::memcpy(line + used, part.data(), part.size());
    used += part.size();
  }
  platform::ignore(platform::write_stream(platform::streams.err, line, used), kNoWhereElse);
  output_line_open = false;
}

}  // namespace

// A report made while the dialogue runs stands among its lines, and ends as they do.
void report_warning(std::string_view text) {
  write_report(text, "\r\n");
}

void report_outside_dialogue(std::string_view text) {
  ++failures;
  write_report(text, platform::plain_line_end());
}

void report_failure(std::string_view text) {
  ++failures;
  report_warning(text);
}

bool failure_reported() {
  return failures > 0;
}

unsigned failure_count() {
  return failures;
}

void watch_for_interrupts() {
  // The run's line where nothing was typed, put together beforehand for the signal's handler:
  // until heed_interrupts nothing stands on the screen without its line end.
  static std::string line;
  line = std::string("vekarchive: ") + tr("interrupted; nothing was saved") + "\r\n";
  platform::watch_interrupts(line.c_str(), platform::streams.err);
}

void heed_interrupts() {
  platform::heed_interrupts();
}

void heed_interrupt() {
  if (interrupt_taken) return;
  if (int number = platform::pending_interrupt(); number != 0) {
    interrupt_taken = true;
    throw Stop{kStatusTrouble, number};
  }
}

// Standard output failing is not the dialogue's concern: it goes on as if the text were shown,
// and the next flush tries again. A signal that interrupted the write ends the run from here.
void flush_output() {
  end_progress();  // a progress line never stands before what is shown after it
  if (interrupt_taken) {
    output.used = 0;
    return;
  }
  output.fd = platform::streams.out;
  platform::ignore(platform::flush(output), "the dialogue goes on whatever its screen shows");
  output.failure = platform::success();
  heed_interrupt();
}

void reset_console() {
  output.used = 0;
  failures = 0;
  interrupt_taken = false;
  output_line_open = false;
  input::reset();
}
