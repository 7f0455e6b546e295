// A run that ends other than by the main menu's "0": every ending signal heard wherever the run
// is, with its line and the end by that signal, and each list the run changed kept whole in a
// side file beside its archive file, which stays as it was, for the user to take back.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/live_run.h"

namespace {

using namespace harness;

const std::string kGames =
    game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "7", "Doom");
const std::string kPrevs = prev_record("5", "1992", "Quake");
const std::string kMyst = game_record("8", "1993", "6", "Myst");
const std::string kRiven = prev_record("9", "1993", "Riven");
// A game and a preview entered, back at the main menu.
const std::string kAddBoth =
    input({"1", "1", "8", "1993", "1", "Myst", "6", "2", "9", "1993", "1", "Riven", "0"});

// Whether the process waits in a write to a pipe that nobody reads, within ten seconds.
bool blocks_in_a_write(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    std::string wchan = read_file("/proc/" + std::to_string(pid) + "/wchan");
    if (wchan.ends_with("pipe_write")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Promise: one signal (^C, or a service manager's TERM) while a write to standard output
// blocks (a listing of many records to a screen that nobody reads) ends the run at once, by that
// signal, with its line; a list changed before it is kept beside its file.
TEST(Interruption, OneSignalDuringABlockedWriteEndsTheRun) {
  for (int number : {SIGINT, SIGTERM})
    for (bool changed : {false, true}) {
      SCOPED_TRACE(std::string(changed ? "a game entered first" : "nothing changed") + ", signal " +
                   std::to_string(number));
      std::string games = numbered_games(20000);
      ArchiveDir a(games, kPrevs);
      LiveRun session(a.dir.path);
      std::string answers = changed ? input({"1", "1", "m", "y", "1", "Myst", "6", "0"}) : "";
      session.type(answers + input({"3", "1", "", "m"}));
      ASSERT_TRUE(blocks_in_a_write(session.pid()));
      ASSERT_EQ(::kill(session.pid(), number), 0);
      RunResult r = session.finish();
      EXPECT_EQ(r.status, 128 + number);
      EXPECT_EQ(read_file(a.dir / "games.dat"), games);
      EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
      std::vector<std::string> kept = side_files(a.dir.path, "games.dat");
      if (!changed) {
        EXPECT_TRUE(r.err.ends_with("vekarchive: interrupted; nothing was saved\r\n")) << r.err;
        EXPECT_TRUE(kept.empty());
        continue;
      }
      ASSERT_EQ(kept.size(), 1u) << r.err;
      EXPECT_EQ(read_file(a.dir / kept[0]), games + game_record("m", "y", "6", "Myst"));
      EXPECT_TRUE(r.err.ends_with("vekarchive: interrupted; stopping without saving\r\n" +
                                  kept_line("games.dat", kept[0])))
          << r.err;
    }
}

// Promise: each of the ending signals at a prompt ends the run by that signal, with the line
// of what became of the typing: nothing lost where nothing changed, else the side file.
TEST(Interruption, EachSignalSaysWhatBecameOfTheTypingAndEndsTheRunByIt) {
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    for (bool changed : {false, true}) {
      SCOPED_TRACE(testing::Message() << strsignal(number) << (changed ? ", a game entered" : ""));
      ArchiveDir a(kGames, kPrevs);
      LiveRun session(a.dir.path);
      ASSERT_TRUE(session.shows(banner() + main_menu()));
      if (changed) {
        session.type(input({"1", "1", "8", "1993", "1", "Myst", "6"}));
        ASSERT_TRUE(session.shows(entry_menu()));
      }
      ASSERT_EQ(::kill(session.pid(), number), 0);
      RunResult r = session.finish();
      EXPECT_EQ(r.status, 128 + number);
      EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
      EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
      std::vector<std::string> kept = side_files(a.dir.path, "games.dat");
      if (!changed) {
        EXPECT_EQ(r.err, "\r\nvekarchive: interrupted; nothing was saved\r\n");
        EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
        continue;
      }
      ASSERT_EQ(kept.size(), 1u) << r.err;
      EXPECT_EQ(read_file(a.dir / kept[0]), kGames + kMyst);
      EXPECT_EQ(r.err, "\r\nvekarchive: interrupted; stopping without saving\r\n" +
                           kept_line("games.dat", kept[0]));
      EXPECT_EQ(list_directory(a.dir.path).size(), 3u);
    }
  }
}

// Promise: a run that changed both lists and ends by the end of its input (^D), ^C, a closed
// terminal or SIGTERM keeps both lists whole beside their files, which stay as they were; the
// way its lines tell takes them back, and the next run works on them.
TEST(Interruption, BothChangedListsAreKeptAndTakenBackAfterEveryEnd) {
  for (int number : {0, SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(number == 0 ? "end of input" : strsignal(number));
    ArchiveDir a(kGames, kPrevs);
    LiveRun session(a.dir.path);
    ASSERT_TRUE(session.shows(banner() + main_menu()));
    session.type(kAddBoth);
    ASSERT_TRUE(session.shows(main_menu()));
    if (number != 0) {
      ASSERT_EQ(::kill(session.pid(), number), 0);
    }
    RunResult r = session.finish();
    EXPECT_EQ(r.status, number == 0 ? 1 : 128 + number);
    EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
    std::vector<std::string> games = side_files(a.dir.path, "games.dat");
    std::vector<std::string> prevs = side_files(a.dir.path, "prev.dat");
    ASSERT_EQ(games.size(), 1u) << r.err;
    ASSERT_EQ(prevs.size(), 1u) << r.err;
    EXPECT_EQ(read_file(a.dir / games[0]), kGames + kMyst);
    EXPECT_EQ(read_file(a.dir / prevs[0]), kPrevs + kRiven);
    EXPECT_EQ(mode_of(a.dir / games[0]), mode_of(a.dir / "games.dat"));
    std::string first = number == 0 ? "end of input; stopping without saving"
                                    : "interrupted; stopping without saving";
    EXPECT_EQ(r.err, "\r\nvekarchive: " + first + "\r\n" + kept_line("games.dat", games[0]) +
                         kept_line("prev.dat", prevs[0]));

    // Taken back as the lines say: each side file moved over its archive file.
    ASSERT_EQ(std::rename((a.dir / games[0]).c_str(), (a.dir / "games.dat").c_str()), 0);
    ASSERT_EQ(std::rename((a.dir / prevs[0]).c_str(), (a.dir / "prev.dat").c_str()), 0);
    RunResult next = run(a.dir.path, input({"2", "1", "Myst", "2", "Riven", "0", "0"}));
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find(game_shown("8", "1993", "6", "Myst")), std::string::npos);
    EXPECT_NE(next.out.find(preview_shown("9", "1993", "Riven")), std::string::npos);
    EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
  }
}

// Promise: where no side file can be made (a directory that takes no new file), the line says
// the run's changes are lost, and the archive files stay as they were.
TEST(Interruption, WhereNoSideFileCanBeMadeTheLineSaysSo) {
  ArchiveDir a(kGames, kPrevs);
  RunOptions options = unprivileged_options(a.dir);
  ASSERT_EQ(::chmod(a.dir.path.c_str(), 0555), 0);
  RunResult r = run(a.dir.path, input({"1", "1", "8", "1993", "1", "Myst", "6"}), options);
  ASSERT_EQ(::chmod(a.dir.path.c_str(), 0755), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);
  EXPECT_TRUE(side_files(a.dir.path, "games.dat").empty());
  const std::string lost =
      "vekarchive: games.dat is as it was; this run's changes to it are lost, since no file "
      "could be made beside it (games.dat.unsaved-";
  EXPECT_NE(r.err.find("vekarchive: end of input; stopping without saving\r\n" + lost),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with(": Permission denied)\r\n")) << r.err;
}

}  // namespace
