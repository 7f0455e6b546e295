// The command line: what it asks for, and the answers to --help, --version and mistakes.
#include "console/command_line.h"

#include <string>
#include <string_view>

#include "console/dialogue.h"
#include "platform/environment.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/printable.h"

namespace {

// Sorts the arguments into one request, answers the requests that are not the run, and enters the
// directories of -C. Reading only fills a CommandLine and changes nothing outside it, so a mistake
// late in the line can be refused before any directory is entered. The answering and entering
// functions both return an exit status.
int answer_on_output(std::string_view text) {
  // Written past the dialogue's output buffer, so that a failed write is seen here and becomes the
  // exit status; `flush_output` ignores such a failure.
  platform::Result r = platform::write_stream(platform::streams.out, text.data(), text.size());
  if (r.ok()) return 0;
  report_outside_dialogue(
      platform::fill(tr("cannot write standard output: {1}"), {platform::reason(r.error)}));
  return kStatusTrouble;
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
  CommandLine line;
  if (argc >= 2) {
    std::string_view first = argv[1];
    bool answered = first == "--help" || first == "-h" || first == "--version";
    if (answered) line.request = first == "--version" ? Request::kVersion : Request::kHelp;
    // One of those alone.
    if (answered && argc > 2) {
      line.request = Request::kMistake;
      // For `--help -C dir` this names -C, which would be taken without --help before it.
      line.refused = argv[2];
    }
    if (answered) return line;
  }
  // Nothing but -C DIRECTORY (or -CDIRECTORY), as often as wanted.
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Searching backwards from position 0 tests the prefix alone, so "x-C" does not match.
    if (argument.rfind("-C", 0) != 0) {
      line.request = Request::kMistake;
      line.refused = argv[i];
      return line;
    }
    // For `-C dir` the index has to move on to dir here, or the next turn would refuse dir as an
    // unexpected argument.
    if (!platform::take_directory(argc, argv, i, line.directories)) {
      line.request = Request::kMistake;
      line.missing_directory = true;
    }
  }
  return line;
}

int answer_command_line(const CommandLine& line) {
  switch (line.request) {
    case Request::kHelp:
      return answer_on_output(platform::plain_lines(
          tr("Usage: vekarchive [-C DIRECTORY]\n"
             "       vekarchive --help | --version\n"
             "Keeps the archive of a monthly games magazine, the games and previews of each\n"
             "issue, in games.dat and prev.dat in the current directory. Its menus are in\n"
             "Italian, in code page 437; the answer 0 at the main menu saves both files and\n"
             "ends. At a UTF-8 terminal, run vekarchive-utf8 instead.\n"
             "\n"
             "  -C DIRECTORY  the archive is in DIRECTORY: enter it first\n"
             "  -h, --help    show this help and end\n"
             "  --version     show the version and end\n"
             "\n"
             "See vekarchive(1).\n")));
    case Request::kVersion:
      return answer_on_output(std::string("vekarchive " VEKARCHIVE_VERSION) +
                              platform::plain_line_end());
    case Request::kMistake:
      // Asked first, because `refused` is empty when the directory is missing.
      if (line.missing_directory)
        report_outside_dialogue(tr("option -C needs a directory; try 'vekarchive --help'"));
      else
        report_outside_dialogue(
            platform::fill(tr("unexpected argument '{1}'; try 'vekarchive --help'"),
                           {platform::shown_as_typed(line.refused)}));
      return kStatusUsage;
    // The run gives 0 just as an answered --help does, so a caller has to tell them apart by
    // `request`.
    case Request::kRun:
      break;
  }
  return 0;
}

int enter_directories(const CommandLine& line) {
  platform::Result r = platform::enter_directories(line.directories);
  if (r.ok()) return 0;
  report_outside_dialogue(platform::fill(tr("{1}; nothing was done"), {platform::describe(r)}));
  flush_output();
  // Trouble, not kStatusUsage: the line itself was well formed.
  return kStatusTrouble;
}
