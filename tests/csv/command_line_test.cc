// vekarchive-csv's command line through the real executable: help and version on standard
// output, and every misuse refused with status 2 and one line, touching no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "companion.h"

namespace {

using namespace harness;
using companion::errors;
using companion::run_csv;

// Help is asked for in the middle of `import games`, a line that lacks its CSV file and that the
// misuse table expects to be refused. Status 0 with an empty error stream therefore shows that
// `--help` and `-h` win over the check for missing arguments, and that they work after a command
// as well as alone.
TEST(CsvCommandLine, HelpAndVersion) {
  TempDir dir;
  for (const char* option : {"--help", "-h"}) {
    RunResult help = run_csv(dir.path, {"import", option, "games"});
    EXPECT_EQ(help.status, 0) << option;
    EXPECT_EQ(help.err, "") << option;
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // when the output begins with the usage line and npos otherwise.
    EXPECT_EQ(help.out.rfind("Usage: vekarchive-csv [-C DIR] export games|previews [FILE] "
                             "[--spreadsheet-safe]\n",
                             0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find("[--separator ,|;|tab]\n"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("vekarchive-csv(1)"), std::string::npos) << help.out;
  }
  RunResult version = run_csv(dir.path, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vekarchive-csv 1.0.0\n");
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(list_directory(dir.path).empty());
}

// `problem` holds only the part of the message that differs from row to row; the test adds the
// shared hint about `--help` itself.
struct Misuse {
  std::vector<std::string> arguments;
  const char* problem;
};

// The rows also fix which complaint wins. A bare `--separator` is told that its value is missing,
// while `--separator ;` gets as far as the missing command. An option that one command knows is
// still unknown to another, as `--fix` is for import. With `--separator=` the value is empty, and
// the `out.csv` after it is not taken in its place. The escape character in the `[2J` row must
// come back as the four visible characters \x1B, so that the message cannot drive the terminal.
const Misuse kMisuses[] = {
    {{}, "no command given"},
    {{"--fix"}, "no command before --fix"},
    {{"list"}, "unknown command 'list'"},
    {{"export"}, "export needs the list: games or previews"},
    {{"import", "giochi", "in.csv"}, "unknown list 'giochi': games or previews"},
    {{"import", "games"}, "import needs the CSV file to read"},
    {{"export", "games", "a.csv", "b.csv"}, "too many arguments for export"},
    {{"check", "games.dat"}, "check takes no file: it checks games.dat and prev.dat"},
    {{"export", "games", "--replace"}, "unknown option '--replace' for export"},
    {{"import", "games", "in.csv", "--fix"}, "unknown option '--fix' for import"},
    {{"check", "-f"}, "unknown option '-f' for check"},
    {{"check", "-C"}, "option -C needs a directory"},
    {{"export", "games", "--dry-run"}, "unknown option '--dry-run' for export"},
    {{"backup"}, "backup needs the directory to copy the archive into"},
    {{"restore"}, "restore needs the directory that holds the copies"},
    {{"backup", "a", "b"}, "too many arguments for backup"},
    {{"restore", ""}, "restore needs a directory, not an empty name"},
    {{"backup", "copia", "--fix"}, "unknown option '--fix' for backup"},
    {{"check", "--force"}, "option '--force' goes with --fix"},
    {{"check", "--all-changes"}, "option '--all-changes' goes with --fix"},
    {{"import", "games", "in.csv", "--all-changes"},
     "option '--all-changes' goes with --replace: an import that adds rows changes no record"},
    {{"import", "games", "in.csv", "--replace", "--force"}, "unknown option '--force' for import"},
    {{"export", "games", "--all-changes"}, "unknown option '--all-changes' for export"},
    {{"-C"}, "option -C needs a directory"},
    {{"export", "games", "--separator"}, "option --separator needs a separator: ',', ';' or tab"},
    {{"--separator"}, "option --separator needs a separator: ',', ';' or tab"},
    {{"--separator", ";"}, "no command before --separator"},
    {{"export", "games", "--separator", "|"}, "option --separator takes ',', ';' or tab, not '|'"},
    {{"export", "games", "--separator=", "out.csv"},
     "option --separator takes ',', ';' or tab, not ''"},
    {{"export", "games", "--separator", "\x1B[2J"},
     "option --separator takes ',', ';' or tab, not '\\x1B[2J'"},
    {{"import", "games", "in.csv", "--separator", ";"},
     "option --separator goes with export: import takes the separator from the header row"},
    {{"check", "--separator=;"}, "unknown option '--separator' for check"},
    {{"export", "games", "--separators", ";"}, "unknown option '--separators' for export"},
};

TEST(CsvCommandLine, AMisuseIsRefusedWithStatus2AndTouchesNothing) {
  // Both files are irregular on purpose: four bytes trail the one game record, and prev.dat is a
  // single byte, less than a record. A command that went on to load and save them, or to mend
  // them, would change their bytes and fail the comparisons below.
  ArchiveDir archive(game_record("3", "1990", "9", "Zelda") + "tail", "x");
  // A well-formed file with one new row, so that the import rows of the table are refused for
  // their arguments and not for what the file holds.
  write_file(archive.dir / "in.csv", "mese,anno,voto,titolo\n4,1991,8,Doom\n");
  for (const Misuse& c : kMisuses) {
    RunResult r = run_csv(archive.dir.path, c.arguments);
    EXPECT_EQ(r.status, 2) << c.problem;
    EXPECT_EQ(r.out, "") << c.problem;
    EXPECT_EQ(r.err, errors({std::string(c.problem) + "; try 'vekarchive-csv --help'"}));
    // The whole listing is compared, so an output such as `a.csv`, or a directory such as `copia`,
    // made before the refusal would show up here.
    EXPECT_EQ(list_directory(archive.dir.path),
              (std::vector<std::string>{"games.dat", "in.csv", "prev.dat"}));
    EXPECT_EQ(read_file(archive.dir / "games.dat"), archive.games) << c.problem;
    EXPECT_EQ(read_file(archive.dir / "prev.dat"), archive.prevs) << c.problem;
  }
}

// Without the `--`, a leading dash marks an option, as with the `-f` that check refuses in the
// table above.
TEST(CsvCommandLine, DoubleDashLetsAFileNameBeginWithADash) {
  ArchiveDir archive(game_record("3", "1990", "9", "Zelda"), "");
  RunResult r = run_csv(archive.dir.path, {"export", "games", "--", "-out.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(archive.dir / "-out.csv"), "mese,anno,voto,titolo\r\n3,1990,9,Zelda\r\n");
}

// -C DIRECTORY anywhere on the line: the archive, its lock and the files named are there.
TEST(CsvCommandLine, DashCWorksInThatDirectoryAndOneThatCannotBeEnteredTouchesNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "rivista");
  write_file(dir / "rivista/games.dat", game_record("3", "1990", "9", "Zelda"));
  // Here `-C` stands after the command, and the relative name `giochi.csv` is resolved inside
  // `rivista`, not where the program was started.
  RunResult out = run_csv(dir.path, {"export", "-C", "rivista", "games", "giochi.csv"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(read_file(dir / "rivista/giochi.csv"), "mese,anno,voto,titolo\r\n3,1990,9,Zelda\r\n");
  // The directory may also be joined to the option, and may come before the command.
  RunResult in = run_csv(dir.path, {"-Crivista", "import", "previews", "giochi.csv"});
  EXPECT_EQ(in.status, 1);  // a games file is not a previews file, but it was found there
  // The message points at row 1 of the file, the header, which shows that the file was opened and
  // its columns rejected; a file not found would have no row to name.
  EXPECT_NE(in.err.find("giochi.csv:1:"), std::string::npos) << in.err;
  // `rivista` has no prev.dat, yet the status is 0: a missing list counts as empty, not as an
  // irregularity.
  RunResult checked = run_csv(dir.path, {"check", "-C", "rivista"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"rivista"}));

  // Two ways to fail: a name that does not exist, and one that exists but is a regular file. Both
  // give status 1, not the 2 of a misuse, since the command line itself is well formed.
  for (const char* missing : {"missing", "rivista/games.dat"}) {
    RunResult r = run_csv(dir.path, {"-C", missing, "import", "games", "giochi.csv"});
    EXPECT_EQ(r.status, 1) << missing;
    EXPECT_EQ(r.out, "");
    std::string why =
        std::string(missing) == "missing" ? "No such file or directory" : "Not a directory";
    EXPECT_EQ(r.err, errors({"cannot enter the directory '" + std::string(missing) + "': " + why +
                             "; nothing was done"}));
  }
  EXPECT_EQ(list_directory(dir / "rivista"), (std::vector<std::string>{"games.dat", "giochi.csv"}));
  // One that the user may not enter.
  VEKARCHIVE_SKIP_ON_WINDOWS("a directory's POSIX permission bits");
  // Root may enter a directory whatever its mode, so the refusal can be seen only when the program
  // runs as an unprivileged user.
  RunOptions options = unprivileged_options(dir, companion::kCsv);
  std::filesystem::create_directory(dir / "chiusa");
  // The runner owns the directory, so the owner bits decide. Mode 0600 grants reading and writing
  // but not the search bit, which entering a directory requires.
  give_to_runner(dir / "chiusa");
  ::chmod((dir / "chiusa").c_str(), 0600);
  RunResult closed = run_csv(dir.path, {"-C", "chiusa", "check"}, options);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err,
            errors({"cannot enter the directory 'chiusa': Permission denied; nothing was done"}));
}

}  // namespace
