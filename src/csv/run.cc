// The companion's run: the command line read, the one command carried out, standard output
// flushed at the end, and the exit status: 0 done, 1 reported on standard error, 2 bad usage.
#include "csv/run.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "csv/archive_access.h"
#include "csv/archive_check.h"
#include "csv/backup.h"
#include "csv/code_page.h"
#include "csv/command_line.h"
#include "csv/csv_export.h"
#include "csv/csv_import.h"
#include "platform/environment.h"
#include "platform/io.h"
#include "platform/messages.h"

namespace csv {

namespace {

// Kept untranslated here; tr_noop only marks the text for the catalogue, and run looks up its
// translation with tr when the help is shown.
constexpr const char* kUsage = tr_noop(
    "Usage: vekarchive-csv [-C DIR] export games|previews [FILE] [--spreadsheet-safe]\n"
    "                      [--separator ,|;|tab]\n"
    "       vekarchive-csv [-C DIR] import games|previews FILE [--replace] [--dry-run]\n"
    "                      [--all-changes] [--allow-control]\n"
    "       vekarchive-csv [-C DIR] check [--fix [--force] [--all-changes]]\n"
    "       vekarchive-csv [-C DIR] backup|restore COPIES\n"
    "In the directory of the archive (games.dat, prev.dat), or in DIR: writes a list as\n"
    "CSV in UTF-8 to FILE or to standard output; adds the rows of a CSV file to a list,\n"
    "or puts them in its place with --replace, all of them or none, and says what\n"
    "changed (with --dry-run it only says it); reports what is irregular in both files,\n"
    "and with --fix writes them back in normal form (with --force, even a file that\n"
    "does not look like an archive file); copies both files into the directory\n"
    "COPIES, or puts its copies back in their place. --replace and --fix keep the file\n"
    "they write anew as it was, beside it, and tell the first 20 records they change\n"
    "(--all-changes: every one). The fields go between commas, or the separator\n"
    "given (--separator ';' for a spreadsheet in Italian); the import reads them with\n"
    "the separator of the header row: a comma, a semicolon or a tab. A FILE of - is\n"
    "standard input or output.\n"
    "See vekarchive-csv(1).\n");

// Whether the command may make a file: an export to one, an import, a mend, a backup, a restore.
bool makes_files(const Command& command) {
  // An export with no file name, or with "-", goes to standard output and so counts as making
  // none: `export games -` gives false, `export games out.csv` gives true. An import counts unless
  // it is a dry run, a check only with --fix.
  switch (command.action) {
    case Action::kExport:
      return !command.file.empty() && command.file != "-";
    case Action::kImport:
      return !command.dry_run;
    case Action::kCheck:
      return command.fix;
    case Action::kBackup:
    case Action::kRestore:
      return true;
    default:
      return false;
  }
}

// Under a umask that takes the owner's read permission, a file that the command makes could
// not be read back, by the next run either.
void warn_of_a_umask_that_hides_new_files(const Command& command) {
  platform::Permissions mask = platform::creation_mask();
  // 0400 is the owner's read bit. A umask of 0022 leaves it clear and passes in silence; 0477 has
  // it set and brings the warning, unless the command makes no file.
  if ((mask & 0400) == 0 || !makes_files(command)) return;
  char octal[16];
  std::snprintf(octal, sizeof octal, "%04o", mask);
  report(platform::fill(
      tr("the umask is {1}, which leaves new files unreadable even to their owner: a file that "
         "this command makes could not be read back; a umask such as 0022 keeps them readable"),
      {octal}));
}

// Returns the exit status: 1 when a preparation fails, else what the command itself returns. A
// std::bad_alloc is not caught here but in run.
int carry_out(const Command& command) {
  // Comes first, so that on failure the message can say that nothing was done: no command has
  // started yet.
  if (platform::Result r = platform::enter_directories(command.directories); !r.ok()) {
    report(platform::fill(tr("{1}; nothing was done"), {platform::describe(r)}));
    return 1;
  }
  // A warning only: the command goes on whatever the umask is. It comes before the command, so it
  // is told before any file is made.
  warn_of_a_umask_that_hides_new_files(command);
  // Every command, backup and restore included, waits on this: a failure ends the run with 1
  // before the switch is reached.
  if (platform::Result r = load_code_page(); !r.ok()) {
    report(platform::describe(r));
    return 1;
  }
  switch (command.action) {
    case Action::kExport:
      return run_export(command.kind, command.file, command.spreadsheet_safe, command.separator);
    case Action::kImport:
      // The flags are matched by position, so their order here must follow that of the options
      // run_import takes; two of them swapped would still compile.
      return run_import(
          command.kind, command.file,
          {command.replace, command.dry_run, command.all_changes, command.allow_control});
    case Action::kCheck:
      return run_check({command.fix, command.force, command.all_changes});
    case Action::kBackup:
      return run_backup(command.file);
    case Action::kRestore:
      return run_restore(command.file);
    // Help, version and bad usage are dealt with in run and do not come this far; any other action
    // would end as bad usage.
    default:
      return 2;
  }
}

}  // namespace

int run(int argc, const char* const* argv) {
  platform::prepare_process();
  Command command = parse_command_line(argc, argv);
  int status = 0;
  switch (command.action) {
    case Action::kHelp:
      put(standard_output(), platform::plain_lines(tr(kUsage)));
      break;
    case Action::kVersion:
      put_line(standard_output(), "vekarchive-csv " VEKARCHIVE_VERSION);
      break;
    // Returns at once, past the flush below, since this path puts nothing on standard output.
    case Action::kBadUsage:
      report(platform::fill(tr("{1}; try 'vekarchive-csv --help'"), {command.problem}));
      return 2;
    default:
      // Running out of memory sets the status and falls through to the flush, so output already
      // waiting is still written out.
      try {
        status = carry_out(command);
      } catch (const std::bad_alloc&) {
        report(tr("out of memory; nothing was changed"));
        status = 1;
      }
  }
  Output& out = standard_output();
  // Runs after a failed command too, and its own failure overrides the status: an export that
  // returned 0 but whose last block cannot be written ends with 1, and so does a help text sent to
  // a full disk.
  if (platform::Result r = finish_output(out); !r.ok()) {
    clear_failure(out);  // reported once, here
    report(platform::describe(r));
    return 1;
  }
  return status;
}

}  // namespace csv
