// The command line of vekarchive-csv: one command and its arguments, or help, or the version.
#pragma once

#include <string>

#include "csv/archive_access.h"

namespace csv {

enum class Action { kHelp, kVersion, kExport, kImport, kCheck, kBadUsage };

struct Command {
  Action action = Action::kBadUsage;
  Kind kind = Kind::kGames;
  std::string file;  // export: empty for standard output
  bool replace = false;
  bool fix = false;
  std::string problem;  // kBadUsage: what is wrong, for the message
};

// Options may stand anywhere after the command; "--" ends them, so that a file name may begin
// with "-". --help and --version win over everything else.
Command parse_command_line(int argc, const char* const* argv);

}  // namespace csv
