// vekarchive-csv export through the real executable: the CSV's bytes, where they go, the files
// an export may not overwrite, and exports that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "companion.h"

namespace {

using namespace harness;
using companion::errors;
using companion::run_csv;

const std::string kGames = game_record("3", "1990", "9", "Zelda") +
                           game_record("4", "1990", "7", "Caff\x8A, \"il\" gioco") +
                           game_record("", "", "", " spazi ");
const std::string kPrevs = prev_record("5", "1992", "Citt\x85\r\ndue") + prev_record("6", "", "");

const std::string kGamesCsv =
    "mese,anno,voto,titolo\r\n"
    "3,1990,9,Zelda\r\n"
    "4,1990,7,\"Caff\xC3\xA8, \"\"il\"\" gioco\"\r\n"
    ",,,\" spazi \"\r\n";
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
  RunResult prevs = run_csv(archive.dir.path, {"export", "previews", "anteprime.csv"});
  EXPECT_EQ(prevs.status, 0) << prevs.err;
  EXPECT_EQ(prevs.out, "");
  EXPECT_EQ(read_file(archive.dir / "anteprime.csv"), kPrevsCsv);
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames);
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), kPrevs);
}

TEST(CsvExport, ReadsTheArchiveAsTheProgramLoadsIt) {
  // A missing file is an empty list; a length byte above 60 keeps 60 characters; spare bytes
  // mean nothing; a trailing piece is no record.
  std::string irregular = game_record("3", "1990", "9", std::string(60, 'a'));
  irregular[186] = static_cast<char>(200);
  irregular[247] = 'x';
  irregular[2] = 'y';
  TempDir dir;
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
  write_file(archive.dir / "out.csv", std::string(100000, 'z'));
  RunResult r = run_csv(archive.dir.path, {"export", "previews", "out.csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(archive.dir / "out.csv"), kPrevsCsv);
}

TEST(CsvExport, NeverOverwritesAnArchiveFile) {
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
  RunResult full = run_csv(archive.dir.path, {"export", "games", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, errors({"/dev/full: write failed: No space left on device"}));

  RunResult missing = run_csv(archive.dir.path, {"export", "games", "nowhere/out.csv"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, errors({"nowhere/out.csv: cannot be created: No such file or directory"}));

  RunOptions faults;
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
  std::filesystem::create_directory(dir / "games.dat");
  RunResult r = run_csv(dir.path, {"export", "games", "out.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errors({"games.dat: is not a regular file"}));
  EXPECT_FALSE(file_exists(dir / "out.csv"));

  ::mkfifo((dir / "prev.dat").c_str(), 0600);
  RunResult fifo = run_csv(dir.path, {"export", "previews"});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, errors({"prev.dat: is not a regular file"}));

  TempDir other;
  write_file(other / "games.dat", kGames);
  RunOptions faults;
  faults.executable = companion::kCsvFaults;
  faults.environment = {"VEKARCHIVE_FAIL_READ=1"};
  RunResult failed = run_csv(other.path, {"export", "games", "out.csv"}, faults);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            errors({"games.dat: read failed: Input/output error; the export is incomplete"}));
}

TEST(CsvExport, AnUnreadableArchiveAsAnUnprivilegedUser) {
  TempDir dir;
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
