// The fault matrix: the program's promises under input that ends anywhere, memory that runs out
// at any node, writes, syncs and renames that fail, a kill at any moment of the save, and
// hostile bytes on standard input and in the archive files. Each test names the promise it
// checks; sweeps cover every point where the space is small.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

// The two archive files as they stand before a run.
struct Archive {
  std::string games;
  std::string prev;
};

void lay_out(const TempDir& dir, const Archive& archive) {
  write_file(dir / "games.dat", archive.games);
  write_file(dir / "prev.dat", archive.prev);
}

std::vector<std::string> strays(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_directory(dir.path))
    if (name.find(".vektmp.") != std::string::npos) found.push_back(name);
  return found;
}

// A file is either the old content or the new one, never anything in between.
enum class Outcome { kOld, kNew, kMixed };

Outcome outcome_of(const std::string& content, const std::string& old_content,
                   const std::string& new_content) {
  if (content == old_content) return Outcome::kOld;
  if (content == new_content) return Outcome::kNew;
  return Outcome::kMixed;
}

const char* name_of(Outcome outcome) {
  return outcome == Outcome::kOld ? "old" : outcome == Outcome::kNew ? "new" : "MIXED";
}

std::string numbered(const char* format, int n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

std::string many_games(int count) {
  std::string content;
  content.reserve(static_cast<std::size_t>(count) * kGameRecord);
  for (int i = 0; i < count; ++i)
    content += game_record(numbered("%d", i % 12 + 1), "1994", numbered("%d", i % 10),
                           numbered("Gioco %06d", i));
  return content;
}

std::string many_previews(int count) {
  std::string content;
  content.reserve(static_cast<std::size_t>(count) * kPrevRecord);
  for (int i = 0; i < count; ++i)
    content += prev_record(numbered("%d", i % 12 + 1), "1995", numbered("Preview %06d", i));
  return content;
}

// ---------------------------------------------------------------------------------------------
// A long scripted session that visits every menu and every operation.

struct ScriptLine {
  const char* answer;
  const char* where;
};

const ScriptLine kSession[] = {
    {"x", "main menu: no option"},
    {"1", "main menu: entry"},
    {"1", "entry menu: games"},
    {"3", "games: month"},
    {"1990", "games: year"},
    {"", "games: empty line before the count"},
    {"2", "games: how many"},
    {"Tetris", "games: first title"},
    {"8", "games: first score"},
    {"Pong", "games: second title"},
    {"7", "games: second score"},
    {"2", "entry menu: previews"},
    {"4", "previews: month"},
    {"1991", "previews: year"},
    {"1", "previews: how many"},
    {"Elite", "previews: title"},
    {"0", "entry menu: back"},
    {"2", "main menu: search"},
    {"1", "search menu: a game"},
    {"Doom", "search: title of a game"},
    {"2", "search menu: a preview"},
    {"Nope", "search: a missing title"},
    {"0", "search menu: back"},
    {"3", "main menu: print"},
    {"1", "print menu: games"},
    {"list1.txt", "print: listing name"},
    {"3", "print: month"},
    {"2", "print menu: previews"},
    {"list2.txt", "print: listing name"},
    {"4", "print: month"},
    {"0", "print menu: back"},
    {"4", "main menu: modification"},
    {"1", "modification menu: a game"},
    {"Zelda", "modification: title"},
    {"s", "modification: confirm"},
    {"4", "modification: field (score)"},
    {"10", "modification: new score"},
    {"2", "modification menu: a preview"},
    {"Halo", "modification: title"},
    {"s", "modification: confirm"},
    {"3", "modification: field (title)"},
    {"Halo 2", "modification: new title"},
    {"0", "modification menu: back"},
    {"5", "main menu: deletion"},
    {"1", "deletion menu: a game"},
    {"Myst", "deletion: title"},
    {"s", "deletion: confirm"},
    {"2", "deletion menu: a preview"},
    {"Quake", "deletion: title"},
    {"s", "deletion: confirm"},
    {"0", "deletion menu: back"},
    {"0", "main menu: leave and save"},
};
constexpr std::size_t kSessionLines = sizeof kSession / sizeof kSession[0];

std::string session_input(std::size_t line_count, const char* line_end) {
  std::string text;
  for (std::size_t i = 0; i < line_count; ++i) {
    text += kSession[i].answer;
    text += line_end;
  }
  return text;
}

Archive session_start() {
  return {game_record("1", "1990", "9", "Zelda") + game_record("2", "1993", "10", "Doom") +
              game_record("3", "1993", "8", "Myst"),
          prev_record("5", "1995", "Quake") + prev_record("6", "2001", "Halo")};
}

Archive session_end() {
  return {game_record("1", "1990", "10", "Zelda") + game_record("2", "1993", "10", "Doom") +
              game_record("3", "1990", "8", "Tetris") + game_record("3", "1990", "7", "Pong"),
          prev_record("6", "2001", "Halo 2") + prev_record("4", "1991", "Elite")};
}

// Node allocations of the whole session: 3 + 2 loaded, 2 games and 1 preview entered.
constexpr int kSessionAllocations = 8;

RunResult run_session(const TempDir& dir, const std::string& input, RunOptions options = {}) {
  lay_out(dir, session_start());
  options.timeout_seconds = 20;
  return run(dir.path, input, options);
}

// The script really goes through every operation: the whole of it changes the files as planned.
TEST(FaultMatrix, TheScriptedSessionVisitsEveryMenu) {
  TempDir dir;
  RunResult r = run_session(dir, session_input(kSessionLines, "\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* screen :
       {"#  MENU INSERIMENTO NUOVI DATI  #", "#  MENU PER LA RICERCA  #",
        "#  MENU PER LA STAMPA  #", "#  MENU PER LA MODIFICA  #", "#  MENU PER L' ELIMINAZIONE  #",
        "Gioco : Doom", "La preview non \x8A in archivio!!!",
        "Inserire il nuovo voto:", "Continuare la procedura di eliminazione? (s/n)"})
    EXPECT_NE(r.out.find(screen), std::string::npos) << screen;
  EXPECT_EQ(read_file(dir / "games.dat"), session_end().games);
  EXPECT_EQ(read_file(dir / "prev.dat"), session_end().prev);
  EXPECT_NE(read_file(dir / "list1.txt"), "");
  EXPECT_TRUE(strays(dir).empty());
}

// Promise: when the input ends anywhere before the final "0", at a line end or inside a line,
// with LF or CR LF line ends, the run stops with status 1 and one line on standard error, saves
// nothing (both files byte-identical to the start) and never hangs; each list it changed is
// kept whole in a side file beside its file, named by one more line, and cut just before the
// final "0" both side files hold what the whole session saves.
TEST(FaultMatrix, EndOfInputAnywhereSavesNothing) {
  int cases = 0;
  for (const char* line_end : {"\n", "\r\n"}) {
    std::string full = session_input(kSessionLines, line_end);
    // Without its last line end, the last "0" still counts as an answer and the run saves.
    std::size_t saving_prefix = full.size() - std::strlen(line_end);
    for (std::size_t length = 0; length < saving_prefix; ++length) {
      std::size_t lines_whole = 0;
      for (std::size_t i = 0; i < length; ++i)
        lines_whole += full[i] == '\n';
      SCOPED_TRACE(testing::Message() << "input cut after byte " << length << " (in or after \""
                                      << kSession[lines_whole].where << "\"), line end "
                                      << (line_end[0] == '\r' ? "CR LF" : "LF"));
      TempDir dir;
      RunResult r = run_session(dir, full.substr(0, length));
      ++cases;
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 1);
      // The report starts a line of its own where a prompt stands with no answer typed on its
      // line; the empty line before the count is such an answer, which the count's prompt
      // waits beyond.
      std::string cut = full.substr(0, length);
      std::string blank = std::string(line_end) + line_end;
      bool answered = cut.size() >= blank.size() &&
                      cut.compare(cut.size() - blank.size(), blank.size(), blank) == 0;
      std::string line_start = !r.out.empty() && r.out.back() != '\n' && !answered ? "\r\n" : "";
      std::string kept;
      std::vector<std::string> sides[2];
      for (int i = 0; i < 2; ++i) {
        const char* file = i == 0 ? "games.dat" : "prev.dat";
        sides[i] = side_files(dir.path, file);
        EXPECT_LE(sides[i].size(), 1u) << file;
        for (const std::string& side : sides[i]) {
          kept += kept_line(file, side);
          std::size_t record = i == 0 ? kGameRecord : kPrevRecord;
          EXPECT_EQ(read_file(dir / side).size() % record, 0u) << side;
        }
      }
      EXPECT_EQ(r.err, line_start + "vekarchive: end of input; stopping without saving\r\n" + kept);
      EXPECT_EQ(read_file(dir / "games.dat"), session_start().games);
      EXPECT_EQ(read_file(dir / "prev.dat"), session_start().prev);
      EXPECT_TRUE(strays(dir).empty());
      if (length + 1 == saving_prefix) {
        ASSERT_EQ(sides[0].size(), 1u);
        ASSERT_EQ(sides[1].size(), 1u);
        EXPECT_EQ(read_file(dir / sides[0][0]), session_end().games);
        EXPECT_EQ(read_file(dir / sides[1][0]), session_end().prev);
      }
    }
  }
  std::printf("[fault matrix] end of input: %d cases, data lost: none unless reported above\n",
              cases);
}

// ---------------------------------------------------------------------------------------------
// Exhausted memory at every node allocation.

void expect_run_time_error_report(const RunResult& r, const std::string& transcript) {
  static const std::regex kReport("Run time error  203 at 0x[0-9A-F]{8}\r\n$");
  static const std::regex kTrace("(  0x[0-9A-F]{8}\r\n){1,21}");
  EXPECT_TRUE(std::regex_search(r.out, kReport)) << r.out.substr(r.out.size() - 80);
  EXPECT_TRUE(std::regex_match(r.err, kTrace)) << r.err;
  // Up to the report, the screen is the one the session shows without the fault.
  std::size_t report = r.out.rfind("Run time error");
  if (report != std::string::npos) {
    EXPECT_EQ(r.out.substr(0, report), transcript.substr(0, report));
  }
}

// Promise: a node allocation that fails at any point of a session (the load of either file, the
// entry of games or previews) shows the report, ends with status 203 and saves nothing.
TEST(FaultMatrix, ExhaustedMemoryAtEveryAllocationOfASession) {
  std::string input = session_input(kSessionLines, "\n");
  std::string transcript;
  {
    TempDir dir;
    RunOptions options;
    options.executable = kFaultsExecutable;
    transcript = run_session(dir, input, options).out;
  }
  int failing = 0;
  for (int k = 1; k <= kSessionAllocations + 1; ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    TempDir dir;
    RunOptions options = fault_options("VEKARCHIVE_FAIL_ALLOC=" + std::to_string(k));
    RunResult r = run_session(dir, input, options);
    if (k > kSessionAllocations) {
      // Past the last allocation the countdown never strikes: the check that k covered them all.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(read_file(dir / "games.dat"), session_end().games);
      continue;
    }
    ++failing;
    EXPECT_EQ(r.status, 203);
    expect_run_time_error_report(r, transcript);
    // The address names the place that asked for the node: the load, then the entry batches.
    std::string place = place_in_source(r.out, kFaultsExecutable);
    if (!place.empty()) {
      EXPECT_EQ(place, k <= 5 ? "archive_file.cc" : "issue_entry.cc");
      // The chain of calls starts at the same routine.
      EXPECT_EQ(place_in_source(" at " + r.err.substr(2, 10), kFaultsExecutable), place) << r.err;
    }
    EXPECT_EQ(read_file(dir / "games.dat"), session_start().games);
    EXPECT_EQ(read_file(dir / "prev.dat"), session_start().prev);
    EXPECT_TRUE(strays(dir).empty());
  }
  std::printf("[fault matrix] exhausted memory: %d allocations of the session, data lost: none\n",
              failing);
}

// Promise: the same at the edges of the load's blocks of records, in a file of 4097 games.
TEST(FaultMatrix, ExhaustedMemoryAtTheLoadsBlockEdges) {
  Archive start{many_games(4097), many_previews(2)};
  for (int k : {1, 4095, 4096, 4097, 4098, 4099}) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    TempDir dir;
    lay_out(dir, start);
    RunOptions options = fault_options("VEKARCHIVE_FAIL_ALLOC=" + std::to_string(k));
    RunResult r = run(dir.path, "0\n", options);
    EXPECT_EQ(r.status, 203);
    expect_run_time_error_report(r, banner());
    EXPECT_EQ(read_file(dir / "games.dat"), start.games);
    EXPECT_EQ(read_file(dir / "prev.dat"), start.prev);
  }
}

// Promise: the same in the middle of a load of many chunks of nodes.
TEST(FaultMatrix, ExhaustedMemoryInTheMiddleOfALargeLoad) {
  Archive start{many_games(200000), many_previews(2)};
  TempDir dir;
  lay_out(dir, start);
  RunResult r = run(dir.path, "0\n", fault_options("VEKARCHIVE_FAIL_ALLOC=100000"));
  EXPECT_EQ(r.status, 203);
  expect_run_time_error_report(r, banner());
  EXPECT_TRUE(read_file(dir / "games.dat") == start.games);
}

// ---------------------------------------------------------------------------------------------
// Failing writes, syncs and renames during the save.

// 15000 games (4 blocks of the save's 1 MiB buffer) and 8000 previews (2 blocks). The run deletes
// the first game and the first preview, so every record of the new files moves.
struct SaveCase {
  Archive old_files{many_games(15000), many_previews(8000)};
  Archive new_files{old_files.games.substr(kGameRecord), old_files.prev.substr(kPrevRecord)};
  std::string input = "5\n1\nGioco 000000\ns\n2\nPreview 000000\ns\n0\n0\n";
};

const SaveCase& save_case() {
  static const SaveCase kCase;
  return kCase;
}

struct SaveResult {
  RunResult run;
  Outcome games, prev;
  std::vector<std::string> strays;
};

SaveResult run_save(const RunOptions& options) {
  const SaveCase& c = save_case();
  TempDir dir;
  lay_out(dir, c.old_files);
  SaveResult result;
  result.run = run(dir.path, c.input, options);
  result.games = outcome_of(read_file(dir / "games.dat"), c.old_files.games, c.new_files.games);
  result.prev = outcome_of(read_file(dir / "prev.dat"), c.old_files.prev, c.new_files.prev);
  result.strays = strays(dir);
  return result;
}

// The outcome every failed save must have: the failed file old and whole and named on standard
// error with the system's reason, the other one saved, no temporary file left, status 1.
void expect_failed_save(const SaveResult& r, const char* failed_file, const char* reason) {
  bool games_failed = std::strcmp(failed_file, "games.dat") == 0;
  EXPECT_EQ(r.run.status, 1);
  EXPECT_EQ(r.games, games_failed ? Outcome::kOld : Outcome::kNew) << name_of(r.games);
  EXPECT_EQ(r.prev, games_failed ? Outcome::kNew : Outcome::kOld) << name_of(r.prev);
  EXPECT_NE(r.run.err.find(std::string("vekarchive: ") + failed_file + " was not saved"),
            std::string::npos)
      << r.run.err;
  EXPECT_NE(r.run.err.find(reason), std::string::npos) << r.run.err;
  EXPECT_TRUE(r.strays.empty()) << r.strays.front();
}

// Promise: a write that fails at any block of either save keeps that file old and whole, saves
// the other one, reports the file with the system's reason, and ends with status 1. A failed
// write to standard output goes unnoticed, as the console promises.
TEST(FaultMatrix, AFailingWriteAtEveryBlockOfTheSave) {
  int games_blocks = 0, prev_blocks = 0, unnoticed = 0;
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE(testing::Message() << "write " << k << " fails");
    RunOptions options = fault_options("VEKARCHIVE_FAIL_WRITE=" + std::to_string(k));
    SaveResult r = run_save(options);
    ASSERT_NE(r.games, Outcome::kMixed);
    ASSERT_NE(r.prev, Outcome::kMixed);
    if (r.games == Outcome::kOld) {
      ++games_blocks;
      expect_failed_save(r, "games.dat", std::strerror(ENOSPC));
    } else if (r.prev == Outcome::kOld) {
      ++prev_blocks;
      expect_failed_save(r, "prev.dat", std::strerror(ENOSPC));
    } else {
      ++unnoticed;  // the write of a screenful, or past the last write
      EXPECT_EQ(r.run.status, 0);
      EXPECT_TRUE(r.strays.empty());
    }
  }
  EXPECT_EQ(games_blocks, 4);
  EXPECT_EQ(prev_blocks, 2);
  std::printf(
      "[fault matrix] failing write: %d blocks of games.dat, %d of prev.dat, %d others; "
      "data lost: none\n",
      games_blocks, prev_blocks, unnoticed);
}

// Promise: the same when the disk really refuses the bytes: RLIMIT_FSIZE at every step of
// 256 KiB up to beyond the larger file. A file larger than the limit stays old and whole.
TEST(FaultMatrix, TheDiskFillingAtEverySizeStep) {
  const SaveCase& c = save_case();
  int cases = 0;
  for (rlim_t limit = 0; limit <= 4u << 20; limit += 256u << 10) {
    SCOPED_TRACE(testing::Message() << "file size limit " << limit);
    RunOptions options;
    options.file_size_limit = limit;
    SaveResult r = run_save(options);
    ++cases;
    bool games_fit = c.new_files.games.size() <= limit;
    bool prev_fit = c.new_files.prev.size() <= limit;
    EXPECT_EQ(r.games, games_fit ? Outcome::kNew : Outcome::kOld) << name_of(r.games);
    EXPECT_EQ(r.prev, prev_fit ? Outcome::kNew : Outcome::kOld) << name_of(r.prev);
    EXPECT_EQ(r.run.status, games_fit && prev_fit ? 0 : 1);
    EXPECT_EQ(r.run.err.find("games.dat was not saved") != std::string::npos, !games_fit);
    EXPECT_EQ(r.run.err.find("prev.dat was not saved") != std::string::npos, !prev_fit);
    EXPECT_TRUE(r.strays.empty());
  }
  std::printf("[fault matrix] disk filling: %d size steps, data lost: none\n", cases);
}

// Promise: a failing fsync of the new file, or a failing rename over the old one, keeps the old
// file whole and saves the other one, with status 1.
TEST(FaultMatrix, AFailingSyncOrRename) {
  struct Case {
    const char* variable;
    const char* failed_file;
    const char* reason;
  };
  // The calls in order: the new games file's fsync, the directory's, then the same for prev.dat.
  const Case kCases[] = {
      {"VEKARCHIVE_FAIL_FSYNC=1", "games.dat", std::strerror(EIO)},
      {"VEKARCHIVE_FAIL_FSYNC=3", "prev.dat", std::strerror(EIO)},
      {"VEKARCHIVE_FAIL_FSYNC=1:28", "games.dat", std::strerror(ENOSPC)},
      {"VEKARCHIVE_FAIL_RENAME=1", "games.dat", std::strerror(EIO)},
      {"VEKARCHIVE_FAIL_RENAME=2", "prev.dat", std::strerror(EIO)},
      {"VEKARCHIVE_FAIL_RENAME=1:30", "games.dat", std::strerror(EROFS)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.variable);
    RunOptions options = fault_options(c.variable);
    expect_failed_save(run_save(options), c.failed_file, c.reason);
  }
}

// Promise: when the sync of the directory fails after the rename, the file is wholly new (the
// rename has happened), and the run still reports the doubt with status 1.
TEST(FaultMatrix, AFailingSyncOfTheDirectory) {
  for (int k : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "fsync " << k << " fails");
    RunOptions options = fault_options("VEKARCHIVE_FAIL_FSYNC=" + std::to_string(k));
    SaveResult r = run_save(options);
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.games, Outcome::kNew) << name_of(r.games);
    EXPECT_EQ(r.prev, Outcome::kNew) << name_of(r.prev);
    EXPECT_NE(
        r.run.err.find(std::string(k == 2 ? "games.dat" : "prev.dat") +
                       " was saved, but may not survive a crash: sync of the directory failed"),
        std::string::npos)
        << r.run.err;
    EXPECT_TRUE(r.strays.empty());
  }
}

// Promise: a read that fails at any block of the load keeps what was read, reports the file,
// leaves it untouched at the end (its unread records survive), saves the other, status 1.
TEST(FaultMatrix, AFailingReadAtEveryBlockOfTheLoad) {
  int games_reads = 0, prev_reads = 0;
  for (int k = 1; k <= 10; ++k) {
    SCOPED_TRACE(testing::Message() << "read " << k << " fails");
    RunOptions options = fault_options("VEKARCHIVE_FAIL_READ=" + std::to_string(k));
    SaveResult r = run_save(options);
    ASSERT_NE(r.games, Outcome::kMixed);
    ASSERT_NE(r.prev, Outcome::kMixed);
    EXPECT_FALSE(r.games == Outcome::kOld && r.prev == Outcome::kOld);
    if (r.games == Outcome::kOld) {
      ++games_reads;
      EXPECT_EQ(r.run.status, 1);
      EXPECT_NE(r.run.err.find("games.dat"), std::string::npos) << r.run.err;
    } else if (r.prev == Outcome::kOld) {
      ++prev_reads;
      EXPECT_EQ(r.run.status, 1);
      EXPECT_NE(r.run.err.find("prev.dat"), std::string::npos) << r.run.err;
    } else {
      EXPECT_EQ(r.run.status, 0) << r.run.err;
    }
    EXPECT_TRUE(r.strays.empty());
  }
  EXPECT_GE(games_reads, 4);
  EXPECT_GE(prev_reads, 2);
}

// ---------------------------------------------------------------------------------------------
// SIGKILL at every step of the save.

// Promise: a kill just before any call of the save that changes the disk (the creation of a
// temporary file, its permissions, each write, each sync, each rename, each removal) leaves
// each file wholly old or wholly new, the games saved before the previews, and at most
// temporary files beside their targets, which the next normal run removes.
TEST(FaultMatrix, AKillAtEveryStepOfTheSave) {
  const SaveCase& c = save_case();
  int counts[2][2] = {};  // [games new][prev new]
  int left_behind = 0;    // kills that left a temporary file for the next run to remove
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE(testing::Message() << "killed at step " << k);
    TempDir dir;
    lay_out(dir, c.old_files);
    RunResult r = run(dir.path, c.input, fault_options("VEKARCHIVE_KILL_AT=" + std::to_string(k)));
    Outcome games = outcome_of(read_file(dir / "games.dat"), c.old_files.games, c.new_files.games);
    Outcome prev = outcome_of(read_file(dir / "prev.dat"), c.old_files.prev, c.new_files.prev);
    if (r.status == 0) {
      // Past the last step the kill never falls: the save is whole.
      EXPECT_EQ(games, Outcome::kNew);
      EXPECT_EQ(prev, Outcome::kNew);
      break;
    }
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
    ASSERT_NE(games, Outcome::kMixed);
    ASSERT_NE(prev, Outcome::kMixed);
    EXPECT_FALSE(games == Outcome::kOld && prev == Outcome::kNew);
    ++counts[games == Outcome::kNew][prev == Outcome::kNew];
    static const std::regex kTemporary(R"(\.(games|prev)\.dat\.vektmp\.[A-Za-z0-9]{6})");
    for (const std::string& name : strays(dir))
      EXPECT_TRUE(std::regex_match(name, kTemporary)) << name;
    left_behind += !strays(dir).empty();

    RunResult next = run(dir.path, "0\n");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
    EXPECT_EQ(outcome_of(read_file(dir / "games.dat"), c.old_files.games, c.new_files.games),
              games);
    EXPECT_EQ(outcome_of(read_file(dir / "prev.dat"), c.old_files.prev, c.new_files.prev), prev);
  }
  // Both files, each with its temporary file, writes, syncs and rename.
  EXPECT_GE(k, 12);
  EXPECT_GT(counts[0][0], 0);
  EXPECT_GT(counts[1][0], 0);
  EXPECT_GT(counts[1][1], 0);
  std::printf(
      "[fault matrix] SIGKILL at each of %d steps of the save: both old %d, games new only %d, "
      "both new %d; %d left a temporary file; mixed, or stray after the next run: none\n",
      k - 1, counts[0][0], counts[1][0], counts[1][1], left_behind);
}

// Promise: the same for a games file with a second name, which the save rewrites where it
// stands through a journal (its creation, owner, permissions and reserved room, each write of it,
// its trailer and sync, the room reserved in the file, each write of the copy, the length, the
// syncs and the journal's removal are the steps). A kill during the copy from the journal leaves
// the file part new,
// part old, and the next run finishes the copy before it loads: after it, each file is wholly
// old or wholly new, the second name reaches the same file, and no journal is left.
TEST(FaultMatrix, AKillAtEveryStepOfASaveThroughTheJournal) {
  const SaveCase& c = save_case();
  int counts[2][2] = {};  // [games new][prev new], after the next run
  int finished = 0;       // next runs that finished a rewrite that the kill had cut short
  int k = 1;
  for (;; ++k) {
    SCOPED_TRACE(testing::Message() << "killed at step " << k);
    TempDir dir;
    lay_out(dir, c.old_files);
    ASSERT_EQ(::link((dir / "games.dat").c_str(), (dir / "games.link").c_str()), 0);
    RunResult r = run(dir.path, c.input, fault_options("VEKARCHIVE_KILL_AT=" + std::to_string(k)));
    if (r.status == 0) {
      // Past the last step the kill never falls: the save is whole.
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(dir / "games.link") == c.new_files.games);
      EXPECT_TRUE(read_file(dir / "prev.dat") == c.new_files.prev);
      break;
    }
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;

    RunResult next = run(dir.path, "0\n");
    EXPECT_EQ(next.status, 0) << next.err;
    finished += next.err.find("was finished") != std::string::npos;
    EXPECT_EQ(list_directory(dir.path),
              (std::vector<std::string>{"games.dat", "games.link", "prev.dat"}));
    struct stat games_info, link_info;
    ASSERT_EQ(::stat((dir / "games.dat").c_str(), &games_info), 0);
    ASSERT_EQ(::stat((dir / "games.link").c_str(), &link_info), 0);
    EXPECT_EQ(games_info.st_ino, link_info.st_ino);
    Outcome games = outcome_of(read_file(dir / "games.dat"), c.old_files.games, c.new_files.games);
    Outcome prev = outcome_of(read_file(dir / "prev.dat"), c.old_files.prev, c.new_files.prev);
    ASSERT_NE(games, Outcome::kMixed);
    ASSERT_NE(prev, Outcome::kMixed);
    EXPECT_FALSE(games == Outcome::kOld && prev == Outcome::kNew);
    ++counts[games == Outcome::kNew][prev == Outcome::kNew];
  }
  EXPECT_GT(counts[0][0], 0);
  EXPECT_GT(counts[1][0], 0);
  EXPECT_GT(counts[1][1], 0);
  EXPECT_GT(finished, 0);
  std::printf(
      "[fault matrix] SIGKILL at each of %d steps of a save through the journal: both old %d, "
      "games new only %d, both new %d; %d finished by the next run; mixed: none\n",
      k - 1, counts[0][0], counts[1][0], counts[1][1], finished);
}

// ---------------------------------------------------------------------------------------------
// Hostile input on standard input.

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string a_line_of(std::size_t size, char c) {
  std::string line(size, c);
  return line;
}

constexpr std::size_t kTenMegabytes = 10u << 20;

// Promise: a single line of 10 MB at a menu, a text or a number read is taken as any line: a
// menu takes its first character, a text its first 60, a number its digits; no hang.
TEST(FaultMatrix, AnInputLineOfTenMegabytes) {
  std::string input = a_line_of(kTenMegabytes, 'x') + "\n" + "1\n1\n" +
                      a_line_of(kTenMegabytes, 'A') + "\n1990\n" + a_line_of(kTenMegabytes, '0') +
                      "1\n" + a_line_of(kTenMegabytes, 'B') + "\n" + a_line_of(kTenMegabytes, '9') +
                      "\n0\n0\n";
  TempDir dir;
  RunOptions options;
  options.timeout_seconds = 30;
  RunResult r = run(dir.path, input, options);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "games.dat"),
            game_record(a_line_of(60, 'A'), "1990", a_line_of(60, '9'), a_line_of(60, 'B')));
}

// Promise: a count line of 10 MB reads by the number rules, whatever it holds.
TEST(FaultMatrix, ANumberLineOfTenMegabytes) {
  struct Case {
    const char* what;
    std::string line;
    std::size_t games;
  };
  const Case kCases[] = {
      {"zeros, then 1", a_line_of(kTenMegabytes, '0') + "1", 1},
      {"nines: out of range", a_line_of(kTenMegabytes, '9'), 0},
      {"blanks, then 1", a_line_of(kTenMegabytes, ' ') + "1", 1},
      {"tabs, then 2", a_line_of(kTenMegabytes, '\t') + "2", 2},
      {"hexadecimal of ten million digits", "$" + a_line_of(kTenMegabytes, 'F'), 0},
      {"ten million empty lines, then 1", a_line_of(kTenMegabytes, '\n') + "1", 1},
      {"a sign, then ten million letters", "-" + a_line_of(kTenMegabytes, 'z'), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string input = "1\n1\n3\n1990\n" + c.line + "\n";
    for (std::size_t i = 0; i < c.games; ++i)
      input += "G\n5\n";
    input += "0\n0\n";
    TempDir dir;
    RunOptions options;
    options.timeout_seconds = 30;
    RunResult r = run(dir.path, input, options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "games.dat").size(), c.games * kGameRecord);
  }
}

// Promise: NUL bytes are characters like any other: kept in texts, found by search, no option
// at a menu; a listing name holding one is refused with a message, creating nothing.
TEST(FaultMatrix, NulBytesOnInput) {
  const std::string nul(1, '\0');
  const std::string year = nul + "1994" + nul, title = "A" + nul + "B", score = nul + nul + nul;
  std::string input = nul + "\n" +  // main menu
                      "1\n1\n" + nul + "\n" + year + "\n1\n" + title + "\n" + score +
                      "\n0\n" +                                  // entry
                      "2\n1\n" + title + "\n0\n" +               // search
                      "3\n1\nx" + nul + "y\n" + nul + "\n0\n" +  // print
                      "0\n";
  TempDir dir;
  RunResult r = run(dir.path, input);
  EXPECT_EQ(r.status, 1) << r.err;  // the listing that could not be made
  EXPECT_EQ(read_file(dir / "games.dat"), game_record(nul, year, score, title));
  EXPECT_NE(r.out.find("Gioco : " + title + "\r\n"), std::string::npos);
  EXPECT_NE(r.err.find("NUL"), std::string::npos) << r.err;
  EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

// Promise: a CR not followed by LF is no line end: it stays in a text, a choice is the first
// character, a number ends at it (0).
TEST(FaultMatrix, LoneCarriageReturns) {
  {
    SCOPED_TRACE("in answers");
    // "1\r2" opens the entry menu; the count line "\r5" reads as 0, so the batch adds nothing;
    // the preview's title line "A\rB\r\r" loses only the CR of its line end.
    std::string input = "1\r2\n1\n3\r\n1990\n\r5\n2\n4\n1991\n1\nA\rB\r\r\n0\n0\n";
    TempDir dir;
    RunResult r = run(dir.path, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "games.dat"), "");
    EXPECT_EQ(read_file(dir / "prev.dat"), prev_record("4", "1991", "A\rB\r"));
  }
  {
    SCOPED_TRACE("CR as the only line end: the whole input is one line");
    TempDir dir;
    lay_out(dir, session_start());
    RunOptions options;
    options.timeout_seconds = 10;
    RunResult r = run(dir.path, session_input(kSessionLines, "\r"), options);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "games.dat"), session_start().games);
    EXPECT_EQ(read_file(dir / "prev.dat"), session_start().prev);
  }
}

// Every byte value but LF, in titles of at most 60 bytes (a CR never right before the LF).
std::vector<std::string> every_byte_titles() {
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b != '\n') bytes.push_back(static_cast<char>(b));
  std::vector<std::string> titles;
  for (std::size_t at = 0; at < bytes.size(); at += 51)
    titles.push_back(bytes.substr(at, 51));
  return titles;
}

// Promise: every byte value typed in a title is stored, saved, loaded, found and shown back as
// that very byte.
TEST(FaultMatrix, EveryByteValueInTitles) {
  std::vector<std::string> titles = every_byte_titles();
  std::string input = "1\n1\n3\n1990\n" + std::to_string(titles.size()) + "\n";
  for (const std::string& t : titles)
    input += t + "\n7\n";
  input += "2\n4\n1991\n" + std::to_string(titles.size()) + "\n";
  for (const std::string& t : titles)
    input += t + "\n";
  input += "0\n0\n";
  TempDir dir;
  RunResult r = run(dir.path, input);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string games, prev;
  for (const std::string& t : titles) {
    games += game_record("3", "1990", "7", t);
    prev += prev_record("4", "1991", t);
  }
  EXPECT_EQ(read_file(dir / "games.dat"), games);
  EXPECT_EQ(read_file(dir / "prev.dat"), prev);

  std::string search = "2\n";
  for (const std::string& t : titles)
    search += "1\n" + t + "\n2\n" + t + "\n";
  search += "0\n0\n";
  RunResult again = run(dir.path, search);
  EXPECT_EQ(again.status, 0) << again.err;
  for (const std::string& t : titles) {
    EXPECT_NE(again.out.find("Gioco : " + t + "\r\n"), std::string::npos);
    EXPECT_NE(again.out.find("Preview : " + t + "\r\n"), std::string::npos);
  }
  EXPECT_EQ(again.out.find("non \x8A in archivio"), std::string::npos);
  EXPECT_EQ(read_file(dir / "games.dat"), games);
}

// ---------------------------------------------------------------------------------------------
// Hostile archive files.

// A slot with any length byte and 60 characters, its spare byte set.
std::string raw_slot(unsigned char length, const std::string& sixty) {
  std::string slot(1, static_cast<char>(length));
  slot += sixty;
  slot.push_back('\xFF');
  return slot;
}

std::string sixty_of(const std::string& prefix) {
  return prefix + std::string(60 - prefix.size(), '.');
}

// Promise: a length byte of 61 to 255 in any slot loads as the text's first 60 characters, which
// a search finds and the save writes with length 60.
TEST(FaultMatrix, LengthBytesAboveSixty) {
  std::string games, prev, expected_games, expected_prev, search = "2\n";
  for (int length = 61; length <= 255; ++length) {
    std::string tag = numbered("%03d", length);
    std::string m = sixty_of("M" + tag), a = sixty_of("A" + tag), v = sixty_of("V" + tag),
                n = sixty_of("N" + tag);
    auto l = static_cast<unsigned char>(length);
    games += raw_slot(l, m) + raw_slot(l, a) + raw_slot(l, v) + raw_slot(l, n);
    prev += raw_slot(l, m) + raw_slot(l, a) + raw_slot(l, n);
    expected_games += game_record(m, a, v, n);
    expected_prev += prev_record(m, a, n);
    search += "1\n" + n + "\n2\n" + n + "tail beyond sixty\n";
  }
  search += "0\n0\n";
  TempDir dir;
  lay_out(dir, {games, prev});
  RunResult r = run(dir.path, search);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("non \x8A in archivio"), std::string::npos);
  EXPECT_NE(r.out.find("Voto  : " + sixty_of("V255") + "\r\n"), std::string::npos);
  EXPECT_EQ(read_file(dir / "games.dat"), expected_games);
  EXPECT_EQ(read_file(dir / "prev.dat"), expected_prev);
}

// Promise: a trailing piece of any length shorter than a record is never loaded and is dropped
// by the save; the whole records before it survive.
TEST(FaultMatrix, TrailingPartialRecordsOfEveryLength) {
  Archive whole{many_games(2), many_previews(2)};
  for (std::size_t piece = 1; piece < kGameRecord; ++piece) {
    SCOPED_TRACE(testing::Message() << "a piece of " << piece << " bytes");
    TempDir dir;
    lay_out(dir, {whole.games + std::string(piece, '\xAB'),
                  whole.prev + std::string(piece % kPrevRecord, '\x07')});
    RunResult r = run(dir.path, "0\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "games.dat"), whole.games);
    EXPECT_EQ(read_file(dir / "prev.dat"), whole.prev);
  }
}

// Promise: a huge archive loads, is walked to its end by a search and an export, and saves
// unchanged. 10 million records write 2.5 GB and need as much memory, more than a test machine
// may spare, so the default run takes 1 million and VEKARCHIVE_LARGE_TESTS=1 takes 10 million.
TEST(FaultMatrix, AHugeArchive) {
  const char* large = std::getenv("VEKARCHIVE_LARGE_TESTS");
  const bool ten_million = large != nullptr && std::strcmp(large, "1") == 0;
  const int kRecords = ten_million ? 10'000'000 : 1'000'000;
  constexpr int kPerChunk = 100'000;
  TempDir dir;
  {
    std::ofstream out(dir / "games.dat", std::ios::binary);
    std::string chunk;
    for (int i = 0; i < kRecords; ++i) {
      chunk += game_record(numbered("%d", i % 12 + 1), "1994", "8", numbered("Gioco %08d", i));
      if ((i + 1) % kPerChunk == 0) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
      }
    }
  }
  write_file(dir / "prev.dat", many_previews(3));
  std::string before = dir / "games.before";
  ASSERT_EQ(::link((dir / "games.dat").c_str(), before.c_str()), 0);

  // Search the last title, export the month that the last record holds, then save.
  std::string last = numbered("Gioco %08d", kRecords - 1);
  std::string month = numbered("%d", (kRecords - 1) % 12 + 1);
  std::string input = "2\n1\n" + last + "\n1\nmissing\n0\n3\n1\nlisting.txt\n" + month + "\n0\n0\n";
  RunOptions options;
  options.timeout_seconds = 600;
  auto start = std::chrono::steady_clock::now();
  RunResult r = run(dir.path, input, options);
  double took = seconds_since(start);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Gioco : " + last + "\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("Il gioco non \x8A in archivio!!!"), std::string::npos);

  // The saved file is a new file (the old one stays linked as games.before) with the same bytes.
  std::ifstream a(before, std::ios::binary), b(dir / "games.dat", std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  std::size_t total = 0;
  bool same = true;
  while (same && a && b) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    same = a.gcount() == b.gcount() &&
           std::memcmp(x.data(), y.data(), static_cast<std::size_t>(a.gcount())) == 0;
    total += static_cast<std::size_t>(a.gcount());
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(total, static_cast<std::size_t>(kRecords) * kGameRecord);
  std::printf("[fault matrix] %d records: run of %.1f s, saved unchanged\n", kRecords, took);
}

}  // namespace
