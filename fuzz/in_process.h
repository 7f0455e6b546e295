// Plumbing shared by the fuzz targets: the standard streams on memory files and a scratch
// directory as the current directory, so that whole runs happen inside the fuzzing process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// A new memory file (never on disk), for a standard stream or a captured output.
int memory_file(const char* name);
// Makes the memory file hold exactly `size` bytes of `data`, positioned at its start.
void refill(int fd, const void* data, std::size_t size);
// Everything the memory file holds.
std::string contents(int fd);
// Empties the memory file.
void clear(int fd);

// Makes a fresh directory in memory (/dev/shm where it exists), created once per process,
// the current directory; leave_scratch_directory goes back to where the process was, so that
// libFuzzer's relative paths (corpus, artifacts) keep working between inputs.
void enter_scratch_directory();
void leave_scratch_directory();
// Removes every entry of the current directory.
void clear_current_directory();
// The content of a file of the current directory; `exists` false when there is none.
std::string file_or_missing(const char* name, bool& exists);
void write_file(const char* name, const std::string& content);
// Whether the current directory holds a temporary file of a save of games.dat or prev.dat
// (".games.dat.vektmp.XXXXXX").
bool holds_temporary_file();

// The number of open file descriptors of the process on files of the scratch directory.
int descriptors_in_scratch_directory();

// Reports a broken promise on standard error and aborts, which libFuzzer records as a finding.
[[noreturn]] void finding(const char* what);

}  // namespace fuzzing
