// Reading the command line: no option touches a file, so a mistake in it changes nothing.
#include "csv/command_line.h"

#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/printable.h"

#include "platform/messages.h"

namespace csv {

namespace {

// The action stays kBadUsage, the default of a Command, so setting the problem alone marks the
// line as refused. A fresh Command also means that nothing parsed before the mistake reaches the
// caller.
Command bad(std::string problem) {
  Command command;
  command.problem = std::move(problem);
  return command;
}

Command only(Action action) {
  Command command;
  command.action = action;
  return command;
}

constexpr std::string_view kSeparatorOption = "--separator";

// The separator that an export's --separator names, or 0 where it names none of them. A tab is
// hard to type in a shell, so its name and the \t of C do too.
char separator_named(std::string_view value) {
  // Exact matches only: ",," or an empty value ends at the 0 below, which the caller turns into a
  // message.
  if (value == "," || value == ";") return value[0];
  if (value == "tab" || value == "\\t" || value == "\t") return '\t';
  return 0;
}

}  // namespace

// Works in two passes. The loop sorts the arguments into words and options without judging most of
// them, since the command may come after its options; then the first word picks the command, and
// each option is checked against it. The first problem found is the one returned.
Command parse_command_line(int argc, const char* const* argv) {
  std::vector<std::string_view> words;  // the command and its operands
  std::vector<std::string_view> options;
  std::vector<std::string> directories;
  std::string missing;  // an option last on the line, without the value that it takes
  bool separator_given = false;
  std::string_view separator_value;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Only the first "--" is dropped; a second one is a word like any other.
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && arg.rfind("-C", 0) == 0) {
      if (!platform::take_directory(argc, argv, i, directories))
        missing = tr("option -C needs a directory");
    } else if (!options_end && arg.rfind(kSeparatorOption, 0) == 0 &&
               (arg.size() == kSeparatorOption.size() || arg[kSeparatorOption.size()] == '=')) {
      // Only the bare name or the name with "=" gets here; "--separators" goes on to the general
      // branch and is refused later as unknown. When the option is given twice, the last value
      // holds.
      separator_given = true;
      options.push_back(kSeparatorOption);  // for a line without a command
      // In "--separator=;" the name takes 11 characters, so the value starts at 12, after the "=".
      if (arg.size() > kSeparatorOption.size())
        separator_value = arg.substr(kSeparatorOption.size() + 1);
      else if (i + 1 < argc)
        separator_value = argv[++i];
      else
        missing = tr("option --separator needs a separator: ',', ';' or tab");
    } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
      // Help returns at once, before any later argument is looked at. An argument taken as the
      // value of --separator doesn't come here, so "--separator --help" asks for no help.
      if (arg == "--help" || arg == "-h") return only(Action::kHelp);
      options.push_back(arg);
    } else {
      // A lone "-" is a word too, since the branch above wants more than one character: it names a
      // standard stream.
      words.push_back(arg);
    }
  }
  // Looked for only after the whole line is read, so that --help wins even behind --version, and
  // before the mistakes below, so that it wins over those.
  for (std::string_view option : options)
    if (option == "--version") return only(Action::kVersion);
  if (!missing.empty()) return bad(missing);
  if (words.empty())
    return bad(options.empty() ? std::string(tr("no command given"))
                               : platform::fill(tr("no command before {1}"), {options[0]}));

  Command command;
  std::string_view verb = words[0];
  // There is at least one word by now, so this can't wrap below zero.
  std::size_t operands = words.size() - 1;
  if (verb == "export" || verb == "import") {
    command.action = verb == "export" ? Action::kExport : Action::kImport;
    if (operands == 0)
      return bad(platform::fill(tr("{1} needs the list: games or previews"), {verb}));
    if (words[1] == "games")
      command.kind = Kind::kGames;
    else if (words[1] == "previews")
      command.kind = Kind::kPreviews;
    else
      return bad(platform::fill(tr("unknown list '{1}': games or previews"), {words[1]}));
    // The list counts as an operand: "import games in.csv" has 2. An export may stop at 1, leaving
    // the file empty for standard output.
    if (command.action == Action::kImport && operands < 2)
      return bad(tr("import needs the CSV file to read"));
    if (operands > 2) return bad(platform::fill(tr("too many arguments for {1}"), {verb}));
    if (operands == 2) command.file = words[2];
  } else if (verb == "check") {
    command.action = Action::kCheck;
    if (operands > 0) return bad(tr("check takes no file: it checks games.dat and prev.dat"));
  } else if (verb == "backup" || verb == "restore") {
    command.action = verb == "backup" ? Action::kBackup : Action::kRestore;
    if (operands == 0)
      return bad(verb == "backup" ? tr("backup needs the directory to copy the archive into")
                                  : tr("restore needs the directory that holds the copies"));
    if (operands > 1) return bad(platform::fill(tr("too many arguments for {1}"), {verb}));
    if (words[1].empty())
      return bad(platform::fill(tr("{1} needs a directory, not an empty name"), {verb}));
    command.file = words[1];
  } else {
    return bad(platform::fill(tr("unknown command '{1}'"), {verb}));
  }
  command.directories = std::move(directories);
  if (separator_given) {
    if (command.action == Action::kImport)
      return bad(
          tr("option --separator goes with export: import takes the separator from the "
             "header row"));
    if (command.action != Action::kExport)
      return bad(platform::fill(tr("unknown option '--separator' for {1}"), {verb}));
    command.separator = separator_named(separator_value);
    if (command.separator == 0)
      return bad(platform::fill(tr("option --separator takes ',', ';' or tab, not '{1}'"),
                                {platform::shown_as_typed(separator_value)}));
  }
  for (std::string_view option : options) {
    // Already dealt with above; without this it would fall through to the unknown option.
    if (option == kSeparatorOption) continue;
    if (option == "--replace" && command.action == Action::kImport)
      command.replace = true;
    else if (option == "--dry-run" && command.action == Action::kImport)
      command.dry_run = true;
    else if (option == "--allow-control" && command.action == Action::kImport)
      command.allow_control = true;
    else if (option == "--spreadsheet-safe" && command.action == Action::kExport)
      command.spreadsheet_safe = true;
    else if (option == "--fix" && command.action == Action::kCheck)
      command.fix = true;
    else if (option == "--force" && command.action == Action::kCheck)
      command.force = true;
    else if (option == "--all-changes" &&
             (command.action == Action::kImport || command.action == Action::kCheck))
      command.all_changes = true;
    else
      return bad(platform::fill(tr("unknown option '{1}' for {2}"), {option, verb}));
  }
  // Only a replacement and a mend change records that are there, and so have changes to list.
  if (command.all_changes && command.action == Action::kImport && !command.replace)
    return bad(
        tr("option '--all-changes' goes with --replace: an import that adds rows changes no "
           "record"));
  // Checked after the loop, so that "--all-changes --fix" and "--fix --all-changes" are taken
  // alike.
  if (command.all_changes && command.action == Action::kCheck && !command.fix)
    return bad(tr("option '--all-changes' goes with --fix"));
  if (command.force && !command.fix) return bad(tr("option '--force' goes with --fix"));
  return command;
}

}  // namespace csv
