// vekarchive-csv after the program's save was killed in the copy from its journal: the commands
// that write finish the copy first, under the lock, and say so; the ones that only read refuse
// while the archive is part old, part new.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "companion.h"

namespace {

using namespace harness;
using companion::errors;
using companion::run_csv;

// Two blocks of the copy, and the same without the first game.
const std::string kOldGames = numbered_games(6000);
const std::string kNewGames = kOldGames.substr(kGameRecord);
const std::string kPrevs = prev_record("5", "1992", "Quake");

std::string journal_beside(const TempDir& dir) {
  for (const std::string& name : list_directory(dir.path))
    if (name.rfind(".games.dat.vekjournal.", 0) == 0) return name;
  return "";
}

// Lays out games.dat with a second name, and kills the program's save of a deletion at the
// first step that falls in the copy: games.dat is then part old, part new, its journal whole.
bool killed_in_the_copy(const TempDir& dir) {
  for (int k = 1; k < 60; ++k) {
    for (const std::string& name : list_directory(dir.path))
      ::unlink((dir / name).c_str());
    write_file(dir / "games.dat", kOldGames);
    write_file(dir / "prev.dat", kPrevs);
    if (::link((dir / "games.dat").c_str(), (dir / "copia").c_str()) != 0) return false;
    RunResult r = run(dir.path, input({"5", "1", "t0", "s", "0", "0"}),
                      fault_options("VEKARCHIVE_KILL_AT=" + std::to_string(k)));
    if (r.status == 0) return false;
    std::string now = read_file(dir / "games.dat");
    if (now != kOldGames && now != kNewGames && !journal_beside(dir).empty()) return true;
  }
  return false;
}

struct AfterTheKillCase {
  std::vector<std::string> arguments;
  int status;
  bool finished;  // the copy was finished first, and said
  std::string games_after;
};

const std::string kRow = game_record("1", "2001", "8", "Nuovo");

const AfterTheKillCase kCases[] = {
    {{"export", "games"}, 1, false, ""},
    {{"check"}, 1, false, ""},
    {{"import", "games", "rows.csv"}, 0, true, kNewGames + kRow},
    {{"check", "--fix"}, 0, true, kNewGames},
};

// Promise: after a kill in the copy from the journal, import and check --fix finish the copy
// under the lock, say so, and go on from the whole new file; export and check refuse, name the
// journal, and leave both the file and the journal as they are, with status 1.
TEST(CsvJournal, AfterAKilledCopyTheCommandsFinishItOrRefuse) {
  for (const AfterTheKillCase& c : kCases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    TempDir dir;
    ASSERT_TRUE(killed_in_the_copy(dir));
    write_file(dir / "rows.csv", "mese,anno,voto,titolo\r\n1,2001,8,Nuovo\r\n");
    const std::string mixed = read_file(dir / "games.dat");
    const std::string journal = journal_beside(dir);

    RunResult r = run_csv(dir.path, c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.finished) {
      EXPECT_EQ(r.err,
                errors({"games.dat: the save that an interrupted run had begun was finished"}));
      EXPECT_TRUE(read_file(dir / "games.dat") == c.games_after);
      EXPECT_TRUE(read_file(dir / "copia") == c.games_after);
      EXPECT_EQ(journal_beside(dir), "");
    } else {
      EXPECT_EQ(r.err, errors({"games.dat: the save that an interrupted run had begun is not "
                               "finished, and the file is part old, part new; its new content "
                               "waits in ./" +
                               journal +
                               " (vekarchive, or vekarchive-csv import or check --fix, finishes "
                               "it)"}));
      EXPECT_EQ(r.out.find("games.dat: "), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find(",t1"), std::string::npos);
      EXPECT_TRUE(read_file(dir / "games.dat") == mixed);
      EXPECT_EQ(journal_beside(dir), journal);
    }
  }
}

// Promise: a FIFO at the journal's name is never waited on: each command says once that it was
// not used, and goes on as if nothing stood there.
TEST(CsvJournal, AFifoAtTheJournalsNameIsSaidAndLeft) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"export", "games"}, std::vector<std::string>{"check", "--fix"}}) {
    ArchiveDir a(kOldGames.substr(0, 2 * kGameRecord), kPrevs);
    struct stat info;
    ASSERT_EQ(::stat((a.dir / "games.dat").c_str(), &info), 0);
    char name[96];
    std::snprintf(name, sizeof name, ".games.dat.vekjournal.%llx-%llx",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    ASSERT_EQ(::mkfifo((a.dir / name).c_str(), 0644), 0);
    RunOptions options;
    options.timeout_seconds = 20;
    RunResult r = run_csv(a.dir.path, arguments, options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, errors({"games.dat: ./" + std::string(name) +
                             ", left by an earlier run, was not used: the file carries no mark "
                             "of a save in progress; it is left as it is"}));
    EXPECT_TRUE(file_exists(a.dir / name));
  }
}

}  // namespace
