// The command line of vekarchive-csv: one command and its arguments, or help, or the version.
#pragma once

#include <string>
#include <vector>

#include "csv/archive_access.h"

namespace csv {

enum class Action { kHelp, kVersion, kExport, kImport, kCheck, kBackup, kRestore, kBadUsage };

struct Command {
  Action action = Action::kBadUsage;
  Kind kind = Kind::kGames;
  // Empty or "-": standard output for the export, standard input for the import; the directory
  // of the copies for a backup or a restore.
  std::string file;
  bool replace = false;
  bool dry_run = false;  // import: nothing written, what it would do said
  bool fix = false;
  bool force = false;             // check --fix: a file that does not look like an archive file too
  bool all_changes = false;       // import --replace, check --fix: every change told, not the first
  bool allow_control = false;     // import: fields may hold control characters
  bool spreadsheet_safe = false;  // export: what a spreadsheet would misread kept as text
  char separator = ',';           // export: between the fields, ',', ';' or a tab
  std::vector<std::string> directories;  // of -C, entered in turn before the command
  std::string problem;                   // kBadUsage: what is wrong, for the message
};

// Options may stand anywhere, -C DIRECTORY (or -CDIRECTORY) and --separator S (or
// --separator=S) too; "--" ends them, so that a file name may begin with "-". --help and
// --version win over everything else.
Command parse_command_line(int argc, const char* const* argv);

}  // namespace csv
