// vekarchive-csv export through the real executable: the CSV's bytes, where they go, the files
// an export may not overwrite, and exports that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "companion.h"

namespace {

using namespace harness;
using companion::errors;
using companion::run_csv;

// Titles are in code page 437, where 0x8A is è. The second one has a comma and quotes as well, and
// the third has empty fields before a title with blanks at both ends.
const std::string kGames = game_record("3", "1990", "9", "Zelda") +
                           game_record("4", "1990", "7", "Caff\x8A, \"il\" gioco") +
                           game_record("", "", "", " spazi ");
// 0x85 is à in code page 437, and the title holds a line break of its own.
const std::string kPrevs = prev_record("5", "1992", "Citt\x85\r\ndue") + prev_record("6", "", "");

// What kGames must become: è turns into the two bytes C3 A8, and a title with a comma or quotes is
// quoted, with each inner quote doubled. Outer blanks also bring quotes, so that a reader does not
// trim them, while empty fields stay bare.
const std::string kGamesCsv =
    "mese,anno,voto,titolo\r\n"
    "3,1990,9,Zelda\r\n"
    "4,1990,7,\"Caff\xC3\xA8, \"\"il\"\" gioco\"\r\n"
    ",,,\" spazi \"\r\n";
// The line break inside the title is kept as it is, within quotes, so this one record takes two
// lines of the file.
const std::string kPrevsCsv =
    "mese,anno,titolo\r\n"
    "5,1992,\"Citt\xC3\xA0\r\ndue\"\r\n"
    "6,,\r\n";

TEST(CsvExport, WritesTheListWithItsHeaderInUtf8QuotedWhereNeeded) {
  ArchiveDir archive(kGames, kPrevs);
  RunResult games = run_csv(archive.dir.path, {"export", "games"});
  EXPECT_EQ(games.status, 0) << games.err;
  EXPECT_EQ(games.out, kGamesCsv);
  EXPECT_EQ(games.err, "");
  // With a file named, the rows go there and standard output stays empty.
  RunResult prevs = run_csv(archive.dir.path, {"export", "previews", "anteprime.csv"});
  EXPECT_EQ(prevs.status, 0) << prevs.err;
  EXPECT_EQ(prevs.out, "");
  EXPECT_EQ(read_file(archive.dir / "anteprime.csv"), kPrevsCsv);
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames);
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), kPrevs);
}

// The separator given stands between the fields and quotes each field that holds it, and only
// those: a comma is text where semicolons or tabs separate, a semicolon where commas do.
TEST(CsvExport, TheSeparatorGivenStandsBetweenTheFieldsAndQuotesThem) {
  ArchiveDir archive(game_record("3", "1990", "9", "a,b") + game_record("4", "1990", "7", "c;d") +
                         game_record("5", "", "=1", "e\tf \"g\""),
                     "");
  const std::string by_tabs =
      "mese\tanno\tvoto\ttitolo\r\n3\t1990\t9\ta,b\r\n4\t1990\t7\tc;d\r\n5\t\t=1\t\"e\tf "
      "\"\"g\"\"\"\r\n";
  struct {
    std::vector<std::string> options;
    std::string csv;
  } const cases[] = {
      {{},
       "mese,anno,voto,titolo\r\n3,1990,9,\"a,b\"\r\n4,1990,7,c;d\r\n5,,=1,\"e\tf "
       "\"\"g\"\"\"\r\n"},
      {{"--separator", ","},
       "mese,anno,voto,titolo\r\n3,1990,9,\"a,b\"\r\n4,1990,7,c;d\r\n5,,=1,\"e\tf "
       "\"\"g\"\"\"\r\n"},
      {{"--separator", ";"},
       "mese;anno;voto;titolo\r\n3;1990;9;a,b\r\n4;1990;7;\"c;d\"\r\n5;;=1;\"e\tf "
       "\"\"g\"\"\"\r\n"},
      {{"--separator=;"},
       "mese;anno;voto;titolo\r\n3;1990;9;a,b\r\n4;1990;7;\"c;d\"\r\n5;;=1;\"e\tf "
       "\"\"g\"\"\"\r\n"},
      {{"--separator", "tab"}, by_tabs},
      {{"--separator", "\\t"}, by_tabs},
      {{"--separator", "\t"}, by_tabs},
      {{"--separator", ";", "--spreadsheet-safe"},
       "'mese;'anno;'voto;'titolo\r\n3;1990;9;a,b\r\n4;1990;7;\"c;d\"\r\n5;;'=1;\"e\tf "
       "\"\"g\"\"\"\r\n"},
      {{"--spreadsheet-safe", "--separator", "tab"},
       "'mese\t'anno\t'voto\t'titolo\r\n3\t1990\t9\ta,b\r\n4\t1990\t7\tc;d\r\n5\t\t'=1\t\"e\tf "
       "\"\"g\"\"\"\r\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"export", "games", "out.csv"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    RunResult r = run_csv(archive.dir.path, arguments);
    std::string what = testing::PrintToString(c.options);
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(read_file(archive.dir / "out.csv"), c.csv) << what;
  }
}

TEST(CsvExport, ReadsTheArchiveAsTheProgramLoadsIt) {
  // A missing file is an empty list; a length byte above 60 keeps 60 characters; spare bytes
  // mean nothing; a trailing piece is no record.
  std::string irregular = game_record("3", "1990", "9", std::string(60, 'a'));
  // A game is 248 bytes: four fields of 62, each a length byte, 60 characters and a spare byte.
  // The title begins at 3 * 62 = 186, so this sets its length to 200, which must be read as 60.
  irregular[186] = static_cast<char>(200);
  // The title's characters fill bytes 187 to 246, which makes 247 its spare byte.
  irregular[247] = 'x';
  // The month "3" has length 1 and its character at byte 1, so byte 2 lies beyond the text and
  // must not be exported.
  irregular[2] = 'y';
  TempDir dir;
  // After two whole records the four bytes of "tail" are too few for a third.
  write_file(dir / "games.dat", irregular + game_record("4", "1991", "8", "b") + "tail");
  RunResult games = run_csv(dir.path, {"export", "games"});
  EXPECT_EQ(games.status, 0) << games.err;
  EXPECT_EQ(games.out,
            "mese,anno,voto,titolo\r\n3,1990,9," + std::string(60, 'a') + "\r\n4,1991,8,b\r\n");
  RunResult prevs = run_csv(dir.path, {"export", "previews"});
  EXPECT_EQ(prevs.status, 0) << prevs.err;
  EXPECT_EQ(prevs.out, "mese,anno,titolo\r\n");
  EXPECT_FALSE(file_exists(dir / "prev.dat"));
}

TEST(CsvExport, ReplacesAnExistingFileWhole) {
  ArchiveDir archive(kGames, kPrevs);
  // The old content is far longer than the new. If the file were written over without being cut, a
  // run of z would remain after the last row.
  write_file(archive.dir / "out.csv", std::string(100000, 'z'));
  RunResult r = run_csv(archive.dir.path, {"export", "previews", "out.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(archive.dir / "out.csv"), kPrevsCsv);
}

// Promise: the kernel's own names of the standard output, which lead to a pipe here, take the
// export as standard output itself does.
TEST(CsvExport, TheNamesOfTheStandardOutputWriteToIt) {
  VEKARCHIVE_SKIP_ON_WINDOWS("the names of the standard output under /dev and /proc");
  ArchiveDir archive(kGames, kPrevs);
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    RunResult r = run_csv(archive.dir.path, {"export", "previews", name});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, kPrevsCsv) << name;
  }
}

TEST(CsvExport, NeverOverwritesAnArchiveFile) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "symbolic links that lead nowhere yet, which wine does not create through");
  ArchiveDir archive(kGames, kPrevs);
  std::filesystem::create_directory(archive.dir / "sub");
  ASSERT_EQ(::symlink("../games.dat", (archive.dir / "sub/link").c_str()), 0);
  ASSERT_EQ(::symlink("prev.dat", (archive.dir / "dangling").c_str()), 0);
  ASSERT_EQ(::link((archive.dir / "games.dat").c_str(), (archive.dir / "hard").c_str()), 0);
  struct Case {
    const char* name;
    const char* archive;
  };
  const Case cases[] = {{"games.dat", "games.dat"},
                        {"./prev.dat", "prev.dat"},
                        {"sub/../games.dat", "games.dat"},
                        {"sub/link", "games.dat"},
                        {"hard", "games.dat"}};
  for (const Case& c : cases) {
    RunResult r = run_csv(archive.dir.path, {"export", "games", c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, errors({std::string(c.name) + ": is the archive file " + c.archive +
                             ", which an export may not overwrite"}))
        << c.name;
    EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames) << c.name;
    EXPECT_EQ(read_file(archive.dir / "prev.dat"), kPrevs) << c.name;
  }
  // A link to an archive file that does not exist yet would make it.
  std::filesystem::remove(archive.dir / "prev.dat");
  RunResult r = run_csv(archive.dir.path, {"export", "games", "dangling"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errors({"dangling: is the archive file prev.dat, which an export may not "
                           "overwrite"}));
  EXPECT_FALSE(file_exists(archive.dir / "prev.dat"));
}

// Nor a name that the program keeps for its own files, which its save may remove or copy over
// an archive; a name that only looks like one is the user's.
TEST(CsvExport, NeverTakesANameThatTheProgramKeepsForItself) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "symbolic links that lead nowhere yet, which wine does not create through");
  ArchiveDir archive(kGames, kPrevs);
  ASSERT_EQ(::symlink(".prev.dat.vekjournal", (archive.dir / "verso").c_str()), 0);
  struct Case {
    const char* name;
    const char* kept;
  };
  const Case cases[] = {
      {".games.dat.vektmp.ABCDEF", "a temporary file of a save"},
      {".prev.dat.vekjournal", "the journal of a save"},
      {"verso", "the journal of a save"},
      {"prev.dat.unsaved-20261224-120000-abcdefgh", "a file where a save kept its list"},
      {"games.dat.before-fix-20261224-120000-abcdefgh",
       "the copy that a check --fix kept of a file"},
      {"prev.dat.before-replace-20261224-120000-abcdefgh",
       "the copy that an import --replace kept of a file"},
  };
  for (const Case& c : cases) {
    RunResult r = run_csv(archive.dir.path, {"export", "games", c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, errors({std::string(c.name) + ": is named like " + c.kept +
                             ", a name that an export may not take"}))
        << c.name;
  }
  EXPECT_EQ(list_directory(archive.dir.path),
            (std::vector<std::string>{"games.dat", "prev.dat", "verso"}));
  RunResult free = run_csv(archive.dir.path, {"export", "games", "vektmp.txt"});
  EXPECT_EQ(free.status, 0) << free.err;
  EXPECT_EQ(read_file(archive.dir / "vektmp.txt"), kGamesCsv);
}

TEST(CsvExport, AFileThatCannotBeWrittenIsReported) {
  ArchiveDir archive(kGames, kPrevs);
  // On Linux /dev/full opens normally and fails each write with "No space left on device", so this
  // reaches the write error and not the creation error tested next.
  RunResult full = run_csv(archive.dir.path, {"export", "games", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, errors({"/dev/full: write failed: No space left on device"}));

  RunResult missing = run_csv(archive.dir.path, {"export", "games", "nowhere/out.csv"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, errors({"nowhere/out.csv: cannot be created: No such file or directory"}));

  RunOptions faults;
  // run_csv replaces only the harness's default executable, so the one set here is kept. It is the
  // build that makes a write fail when the environment asks for it.
  faults.executable = companion::kCsvFaults;
  faults.environment = {"VEKARCHIVE_FAIL_WRITE=1"};
  RunResult to_stdout = run_csv(archive.dir.path, {"export", "games"}, faults);
  EXPECT_EQ(to_stdout.status, 1);
  EXPECT_EQ(to_stdout.out, "");
  EXPECT_EQ(to_stdout.err, errors({"standard output: write failed: No space left on device"}));
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames);
}

TEST(CsvExport, AnArchiveThatCannotBeReadIsReported) {
  TempDir dir;
  // A directory can be opened for reading on Linux, so a successful open is not enough: the kind
  // of file has to be looked at.
  std::filesystem::create_directory(dir / "games.dat");
  RunResult r = run_csv(dir.path, {"export", "games", "out.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errors({"games.dat: is not a regular file"}));
  // The output must not be created until the archive is known to be usable. The same holds for the
  // unreadable archive in the next test.
  EXPECT_FALSE(file_exists(dir / "out.csv"));

  ::mkfifo((dir / "prev.dat").c_str(), 0600);
  // Nobody writes to this FIFO, so an ordinary open for reading would wait forever. The test can
  // finish only if the program avoids that wait.
  RunResult fifo = run_csv(dir.path, {"export", "previews"});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, errors({"prev.dat: is not a regular file"}));

  // A fresh directory is needed because games.dat in the first one is a directory.
  TempDir other;
  write_file(other / "games.dat", kGames);
  RunOptions faults;
  faults.executable = companion::kCsvFaults;
  faults.environment = {"VEKARCHIVE_FAIL_READ=1"};
  // Here the archive opens and the failure comes while reading, when rows may already have been
  // written, so the message has to say that the export is incomplete.
  RunResult failed = run_csv(other.path, {"export", "games", "out.csv"}, faults);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            errors({"games.dat: read failed: Input/output error; the export is incomplete"}));
}

TEST(CsvExport, AnUnreadableArchiveAsAnUnprivilegedUser) {
  TempDir dir;
  // Root could read the file whatever its mode, so the refusal can be seen only by an unprivileged
  // user. Mode 0200 below leaves even the owner with write permission alone.
  RunOptions options = unprivileged_options(dir, companion::kCsv);
  write_file(dir / "games.dat", kGames);
  give_to_runner(dir / "games.dat");
  ::chmod((dir / "games.dat").c_str(), 0200);
  RunResult r = run_csv(dir.path, {"export", "games", "out.csv"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errors({"games.dat: cannot be opened: Permission denied"}));
  EXPECT_FALSE(file_exists(dir / "out.csv"));
}

}  // namespace

namespace {

// A FIFO's reader, in a child: what it read lands in `into` once the writer closes.
pid_t read_fifo(const std::string& fifo, const std::string& into) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(fifo.c_str(), O_RDONLY);
    int out = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char buffer[4096];
    ssize_t n;
    while (in >= 0 && out >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0)
      if (::write(out, buffer, static_cast<std::size_t>(n)) != n) ::_exit(1);
    ::_exit(in >= 0 && out >= 0 ? 0 : 1);
  }
  return pid;
}

}  // namespace

// A FIFO that nobody reads is said at once, never waited on; one that a program reads gets the
// export.
TEST(CsvExport, AFifoIsWrittenOnlyWhileSomeoneReadsIt) {
  VEKARCHIVE_SKIP_ON_WINDOWS("FIFOs");
  ArchiveDir archive(kGames, kPrevs);
  ASSERT_EQ(::mkfifo((archive.dir / "coda").c_str(), 0644), 0);
  RunOptions quick;
  quick.timeout_seconds = 10;
  RunResult unread = run_csv(archive.dir.path, {"export", "games", "coda"}, quick);
  EXPECT_FALSE(unread.timed_out);
  EXPECT_EQ(unread.status, 1);
  EXPECT_EQ(unread.err, errors({"coda: is a FIFO that nobody reads"}));

  pid_t reader = read_fifo(archive.dir / "coda", archive.dir / "letto");
  ASSERT_GT(reader, 0);
  // The reader's open may come after the export's: the export is tried until it finds it.
  RunResult read;
  for (int i = 0; i < 500; ++i) {
    read = run_csv(archive.dir.path, {"export", "games", "coda"}, quick);
    if (read.status == 0) break;
    ::usleep(2000);
  }
  int status = 0;
  ::waitpid(reader, &status, 0);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read_file(archive.dir / "letto"), kGamesCsv);
}

// A file that the program keeps is refused by what it is, under any name: a hard link to a
// list that a save kept is left as it was.
TEST(CsvExport, NeverOverwritesAFileThatTheProgramKeepsUnderAnotherName) {
  ArchiveDir archive(kGames, kPrevs);
  const std::string kept = "games.dat.unsaved-20261224-120000-abcdefgh";
  write_file(archive.dir / kept, "a list kept by a save");
  ASSERT_EQ(::link((archive.dir / kept).c_str(), (archive.dir / "copia").c_str()), 0);
  RunResult r = run_csv(archive.dir.path, {"export", "games", "copia"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errors({"copia: is a file where a save kept its list (" + kept +
                           "), which an export may not overwrite"}));
  EXPECT_EQ(read_file(archive.dir / kept), "a list kept by a save");
}

// Promise: an export named in a directory that another user may write never reaches the
// archive, however that user swaps the name between a file of theirs and a link to games.dat:
// each export writes the file it opened and checked, or refuses, and the archive stays byte
// for byte as it was.
TEST(CsvExport, ANameSwappedForALinkToTheArchiveNeverReachesIt) {
  if (!running_as_root()) GTEST_SKIP() << "needs root for a second user";
  VEKARCHIVE_SKIP_ON_WINDOWS("symbolic links, which wine gives Windows programs as Linux's own");
  ArchiveDir archive(kGames, kPrevs);
  ASSERT_EQ(::chmod(archive.dir.path.c_str(), 0755), 0);
  const std::string shared = archive.dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 02775), 0);
  ASSERT_EQ(::chown(shared.c_str(), kOtherUser, kSharedGroup), 0);
  NameFlipper flipper(kOtherUser, shared + "/x.csv", "../games.dat");
  ASSERT_TRUE(flipper.started);
  int refused = 0, written = 0;
  for (int i = 0; i < 1500; ++i) {
    RunResult r = run_csv(archive.dir.path, {"export", "games", "shared/x.csv"});
    if (r.status == 0 && r.err.empty()) {
      ++written;
    } else {
      ASSERT_EQ(r.status, 1) << r.err;
      ASSERT_EQ(r.err, errors({"shared/x.csv: is the archive file games.dat, which an export may "
                               "not overwrite"}));
      ++refused;
    }
  }
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames);
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), kPrevs);
  EXPECT_GT(refused, 0);
  EXPECT_GT(written, 0);
}

// Names from the command line are shown with their control bytes as \xNN: a line end cannot
// forge a line of the report, an escape cannot act on the terminal; on standard output too.
TEST(CsvNames, AreShownWithTheirControlBytesEscaped) {
  ArchiveDir archive(kGames, kPrevs);
  RunResult exported =
      run_csv(archive.dir.path, {"export", "games", "manca/a\nvekarchive-csv: ok\x1b[2J"});
  EXPECT_EQ(exported.status, 1);
  EXPECT_EQ(exported.err, errors({"manca/a\\x0Avekarchive-csv: ok\\x1B[2J: cannot be created: No "
                                  "such file or directory"}));
  RunResult missing = run_csv(archive.dir.path, {"import", "games", "a\nb\x1b]0;x\x07.csv"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, errors({"a\\x0Ab\\x1B]0;x\\x07.csv: cannot be opened: No such file or "
                                 "directory; nothing was imported"}));
  write_file(archive.dir / "solo\n\x1b[1m.csv", "mese,anno,voto,titolo\r\n");
  RunResult empty = run_csv(archive.dir.path, {"import", "games", "solo\n\x1b[1m.csv"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "games.dat: no rows in solo\\x0A\\x1B[1m.csv; nothing was added\n");
}

// A umask that leaves new files unreadable to their owner is said once, by a command that may
// make one; the command goes on.
TEST(CsvUmask, ThatHidesNewFilesFromTheirOwnerIsSaid) {
  VEKARCHIVE_SKIP_ON_WINDOWS("a umask");
  ArchiveDir archive(kGames, kPrevs);
  RunOptions options;
  options.umask = 0777;
  RunResult file = run_csv(archive.dir.path, {"export", "games", "out.csv"}, options);
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.err, errors({"the umask is 0777, which leaves new files unreadable even to their "
                              "owner: a file that this command makes could not be read back; a "
                              "umask such as 0022 keeps them readable"}));
  EXPECT_EQ(mode_of(archive.dir / "out.csv"), 0u);
  RunResult out = run_csv(archive.dir.path, {"export", "games"}, options);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out, kGamesCsv);
  options.umask = 0277;  // read-only files: readable all the same
  RunResult readable = run_csv(archive.dir.path, {"export", "games", "due.csv"}, options);
  EXPECT_EQ(readable.err, "");
}
