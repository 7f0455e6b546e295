// The progress line of a long load or save: after about a second, one short line on standard
// error that names the file and tells its percentage, rewritten in place a few times a second
// and cleared at the end. Only a terminal gets it, never a file or a pipe, and standard output
// never holds a byte of it.
//
// Under vekarchive-utf8 the program's terminal is the companion's pseudo-terminal, which shows
// every CR of the program as a glyph, since stored titles pass through it too. There the line
// goes as text, one message a line, through a pipe that the companion gives for it (descriptor
// 3, named by VEKARCHIVE_PROGRESS_FD), which nothing of the archive ever reaches; the companion
// draws it on its own terminal.
//
// The work counts its bytes into one counter, from any thread and without a lock; a ticker's
// thread reads it and writes the line, so the work never waits for the terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/file.h"

enum class Activity { kLoading, kSaving };

// Chooses, once at the start of the run, where progress lines go: standard error where it is
// a terminal and the run is not vekarchive-utf8's; the companion's pipe under vekarchive-utf8;
// nowhere otherwise, and nowhere until this is called.
void choose_progress_sink();

// Where lines go from now on, for tests in-process: a terminal's descriptor, or a pipe that takes
// one message a line (an empty one: the line is cleared). -1 for neither.
void send_progress_to_terminal(platform::Descriptor fd);
void send_progress_to_channel(platform::Descriptor fd);

// Whether lines can show at all: a sink was chosen.
bool progress_has_sink();

// The bytes done of the work under way; the work adds to it as it goes, from any thread.
extern std::atomic<std::uint64_t> progress_done;

// Begins the line of `activity` on the file `name`, of `total` bytes, with nothing done yet;
// one at a time. Nothing shows where no sink was chosen, or for a short work. Standard output
// must have been flushed (the load and the save flush it).
void begin_progress(Activity activity, const std::string& name, std::uint64_t total);

inline void count_progress(std::uint64_t bytes) {
  progress_done.fetch_add(bytes, std::memory_order_relaxed);
}

// The work starts over (another pass of a save): nothing of it done.
inline void restart_progress() {
  progress_done.store(0, std::memory_order_relaxed);
}

// Ends the line under way, if any, and clears it from the screen where it was shown; nothing
// more of it is written after this returns. The dialogue calls it before it shows anything.
void end_progress();

// Ends the line under way when its work's scope ends, however it ends.
struct ProgressScope {
  ProgressScope() = default;
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
  ~ProgressScope() { end_progress(); }
};
