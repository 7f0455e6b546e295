// The program's command line. The run takes only -C DIRECTORY, the directory of the archive;
// --help and --version are answered before anything else happens, and any other argument is
// refused, so no file is touched.
#pragma once

#include <string>
#include <vector>

// Exit status of a command line that the program does not take.
inline constexpr int kStatusUsage = 2;

enum class Request { kRun, kHelp, kVersion, kMistake };

struct CommandLine {
  Request request = Request::kRun;
  std::string refused;                   // the first argument not taken, for a mistake
  bool missing_directory = false;        // a mistake: -C with nothing after it
  std::vector<std::string> directories;  // of -C, entered in turn, each from the one before
};

CommandLine read_command_line(int argc, const char* const* argv);

// Answers a request other than the run: the usage or the version on standard output, or one
// line on standard error for a mistake. Returns the exit status: 0, kStatusUsage for a
// mistake, 1 when standard output could not take the answer.
int answer_command_line(const CommandLine& line);

// Enters the directories of -C in turn. When one cannot be entered, says so in one line on
// standard error and returns 1, having touched nothing; 0 otherwise.
int enter_directories(const CommandLine& line);
