// The console dialogue that every screen is told in: lines, prompts and blank lines shown on
// standard output, answers read from standard input one line each.
//
// Standard output is buffered and flushed before the program waits for input, before anything
// goes to standard error, and at the end of the run, so everything shown stands on the screen
// before the program waits, without a system call per line. Every line end written is CR LF.
#pragma once

#include <string_view>

#include "archive/nomi.h"

// How a run ends early: thrown by a stop, caught by the run, whose exit status it carries, or
// the signal that ends it instead.
struct Stop {
  int status;
  int signal = 0;
};

// Exit status of a run that stopped on the end of its input or could not save everything.
inline constexpr int kStatusTrouble = 1;

void show_line(std::string_view text);
void show_line(std::string_view label, const NOMI& field);
void show_prompt(std::string_view text);
void show_blank_line();
void show_blank_lines(unsigned long long count);

// Each read consumes whole lines. When standard input has ended (or cannot be read) where an
// answer is due, the program stops with status 1 and saves nothing.
NOMI read_text();
// The first character of the line; an empty line gives CR (13).
char read_choice();

// Writes one line "vekarchive: <text>" to standard error, after flushing standard output. A
// failure makes the run end with status 1; a warning leaves the status as it is.
void report_failure(std::string_view text);
void report_warning(std::string_view text);
// A failure before the dialogue begins (a mistake on the command line, a directory that -C
// cannot enter): its line ends as a plain line of the system does.
void report_outside_dialogue(std::string_view text);
bool failure_reported();
// How many failures were reported since the start.
unsigned failure_count();

// From now on ^C, SIGTERM, SIGHUP and the other ending signals (platform/interrupts.h) end the
// run at once by their default action, after one line on standard error that nothing was saved.
void watch_for_interrupts();
// From now on such a signal stops the run instead (Stop, with the signal) wherever it reads or
// shows, so that the run's end can keep what was changed; and every read or write of the
// dialogue that blocks is interrupted by it.
void heed_interrupts();
// The stop for a signal that came, the first time it is asked after it came.
void heed_interrupt();

// Writes out what is buffered for standard output; after the stop for a signal, drops it.
void flush_output();

// Forgets any buffered input and output and any failure reported; for in-process drivers that
// reuse the streams.
void reset_console();

// The buffered reader of standard input under the reads, for those that read by the character
// (the number reader).
namespace input {

// The next byte without consuming it, or -1 at the end of the input. Flushes standard output
// before it waits for more input.
int peek();
void advance();
// Consumes the rest of the current line, its line end included.
void drop_line();
// Stops the run: the input ended where an answer was due.
[[noreturn]] void stop_at_end();

void reset();

}  // namespace input
