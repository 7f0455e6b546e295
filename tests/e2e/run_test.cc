// The run from banner to exit status: start, main menu, save, end, and what becomes of the
// archive files when something goes wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "support/harness.h"

namespace {

using namespace harness;

// The constants have static storage duration, so StartingArchive can take them as template
// arguments. The order of the records matters too: Zelda comes first and Doom second, so deleting
// Doom must leave exactly the Zelda record.
const std::string kGames =
    game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "7", "Doom");
const std::string kPrevs = prev_record("5", "1992", "Quake");

using Archive = StartingArchive<kGames, kPrevs>;

// The directory starts with no archive files. Their absence is no error: standard error stays
// empty, the status is 0, and the save still creates both files with no records in them.
TEST(Run, AnswerZeroAtOnceCreatesBothFilesEmpty) {
  TempDir dir;
  RunResult r = run(dir.path, "0\n");
  EXPECT_EQ(r.out, banner() + main_menu() + saves());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / "games.dat"), "");
  EXPECT_EQ(read_file(dir / "prev.dat"), "");
}

TEST(Run, AnArchiveSurvivesARunUnchanged) {
  // The four bytes of "tail" are too few to make a record, so they stand for a file cut off in the
  // middle of one.
  Archive a(kGames + "tail", kPrevs);
  // The answer ends in CR LF here, where most tests send a bare LF; it must count as the same
  // answer.
  RunResult r = run(a.dir.path, "0\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, banner() + main_menu() + saves());
  EXPECT_EQ(read_file(a.dir / "games.dat"), kGames);  // the trailing piece is dropped
  EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
  EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

TEST(Run, MissingGamesFileIsSilent) {
  TempDir dir;
  // Three previews instead of one, so that a lost, repeated or reordered record would show when
  // the file is compared after the save.
  std::string three = kPrevs + prev_record("6", "1992", "Doom") + prev_record("7", "1992", "Myst");
  write_file(dir / "prev.dat", three);
  RunResult r = run(dir.path, "0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "games.dat"), "");
  EXPECT_EQ(read_file(dir / "prev.dat"), three);
}

TEST(MainMenu, AnswersThatAreNoOptionShowTheMenuAgain) {
  // Besides plain wrong answers, the list holds an empty line, a blank before a valid digit (which
  // is not skipped), and a lone CR, which is what an empty line ending in CR LF leaves. Each must
  // cost exactly one more main menu before the 0 on the next line ends the run.
  for (const char* answer : {"", "6", " 1", "x", "\r", "9"}) {
    TempDir dir;
    RunResult r = run(dir.path, std::string(answer) + "\n0\n");
    EXPECT_EQ(r.out, banner() + main_menu() + main_menu() + saves()) << '"' << answer << '"';
    EXPECT_EQ(r.status, 0);
  }
}

TEST(MainMenu, OnlyTheFirstCharacterCounts) {
  TempDir dir;
  // The 1 of "12" opens the entry menu and the 2 is dropped with the rest of the line. If the 2
  // were kept as the next answer, it would reach the entry menu ahead of the first 0. That 0
  // leaves the entry menu, and the second ends the run.
  RunResult r = run(dir.path, "12\n0\n0\n");
  EXPECT_EQ(r.out, banner() + main_menu() + entry_menu() + main_menu() + saves());
}

TEST(MainMenu, ZeroAtEverySubMenuBringsBackTheMainMenu) {
  TempDir dir;
  RunResult r = run(dir.path, "1\n0\n2\n0\n3\n0\n4\n0\n5\n0\n0\n");
  // Leaving the entry menu prints no blank line before the main menu, but leaving each of the
  // other four does, hence the uneven "\r\n" pieces.
  EXPECT_EQ(r.out, banner() + main_menu() + entry_menu() + main_menu() + search_menu() + "\r\n" +
                       main_menu() + print_menu() + "\r\n" + main_menu() + modification_menu() +
                       "\r\n" + main_menu() + deletion_menu() + "\r\n" + main_menu() + saves());
}

TEST(Save, KeepsThePermissionBitsAndFollowsALink) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX permission bits and symbolic links");
  Archive a;
  // The real file moves into a subdirectory and games.dat becomes a relative link to it. A link's
  // target is resolved from the directory that holds the link, so "data/real.dat" is right
  // wherever the run is started.
  ASSERT_EQ(::mkdir((a.dir / "data").c_str(), 0755), 0);
  ASSERT_EQ(::rename((a.dir / "games.dat").c_str(), (a.dir / "data/real.dat").c_str()), 0);
  ASSERT_EQ(::symlink("data/real.dat", (a.dir / "games.dat").c_str()), 0);
  ::chmod((a.dir / "data/real.dat").c_str(), 0640);
  ::chmod((a.dir / "prev.dat").c_str(), 0604);
  // Deletes Doom, so that the saved games differ from the loaded ones and the comparison below
  // proves that the new content went through the link.
  RunResult r = run(a.dir.path, input({"5", "1", "Doom", "s", "0", "0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat info;
  // lstat looks at the link itself, where stat would follow it. A save that renamed a new file
  // over games.dat would leave a regular file here, and S_ISLNK would fail.
  ASSERT_EQ(::lstat((a.dir / "games.dat").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read_file(a.dir / "data/real.dat"), game_record("3", "1990", "9", "Zelda"));
  ASSERT_EQ(::stat((a.dir / "data/real.dat").c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type. The modes 0640 and 0604 differ
  // from each other, so one fixed mode given to both files could not pass.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat((a.dir / "prev.dat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  // Looks in the directory of the link's target, where a temporary file left by the save would
  // otherwise go unnoticed.
  EXPECT_EQ(list_directory(a.dir / "data"), std::vector<std::string>{"real.dat"});
}

TEST(Save, RemovesTemporaryFilesThatAnInterruptedSaveLeft) {
  Archive a;
  // The names follow the pattern of a dot, the archive's name, ".vektmp." and a suffix. One is
  // planted for each archive, and a run that changes no record must still remove both.
  write_file(a.dir / ".games.dat.vektmp.AbC123", "half a save");
  write_file(a.dir / ".prev.dat.vektmp.xyz789", "half a save");
  RunResult r = run(a.dir.path, "0\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

TEST(Save, AFullDiskKeepsTheOldFileWholeAndTheOtherFileIsStillSaved) {
  VEKARCHIVE_SKIP_ON_WINDOWS("a file size limit (RLIMIT_FSIZE) of the run's process");
  // A game record takes 248 bytes, so 2000 of them make 496,000 bytes. With "title 0" deleted,
  // 495,752 remain, still far above the limit of 100,000, so the games save must fail partway
  // through writing.
  std::string big;
  for (int i = 0; i < 2000; ++i)
    big += game_record("m", "y", "v", "title " + std::to_string(i));
  Archive a(big, kPrevs);
  RunOptions options;
  options.file_size_limit = 100000;  // below the games file, above the previews file
  // Deletes one game and the only preview, so both lists have changed: the games save meets the
  // limit, while the previews save has nothing left to write.
  RunResult r =
      run(a.dir.path, input({"5", "1", "title 0", "s", "2", "Quake", "s", "0", "0"}), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            banner() + main_menu() + deletion_menu() + "\r\n" +
                "Inserire nome gioco da eliminare: " + lines({"Il gioco \x8A stato trovato!"}) +
                game_shown("m", "y", "v", "title 0") +
                lines({"Continuare la procedura di eliminazione? (s/n)"}) + deletion_menu() +
                "\r\n" + "Inserire nome preview da eliminare: " +
                lines({"La preview \x8A stata trovata!", "Mese    : 5", "Anno    : 1992",
                       "Preview : Quake", "Continuare la procedura di eliminazione? (s/n)"}) +
                deletion_menu() + "\r\n" + main_menu() + saves());
  // The text is the system's message for EFBIG. Passing RLIMIT_FSIZE also raises SIGXFSZ, whose
  // default action ends the process, so this message and status 1 need a run that outlives the
  // signal.
  EXPECT_EQ(r.err, "vekarchive: games.dat was not saved: write failed: File too large\r\n");
  // The old file still holds "title 0": the deletion is not saved, but no record is lost or cut
  // short.
  EXPECT_EQ(read_file(a.dir / "games.dat"), big);
  // The empty file shows that the previews were saved although the games save had already failed.
  EXPECT_EQ(read_file(a.dir / "prev.dat"), "");
  EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

TEST(Save, ADirectoryNamedLikeAnArchiveIsReportedAndLeftAlone) {
  TempDir dir;
  // A directory cannot be opened for writing, so the load fails with an error other than a missing
  // file. The run goes on, reports the fault once at the load and again at the save, and ends 1
  // although nothing was changed.
  ASSERT_EQ(::mkdir((dir / "games.dat").c_str(), 0755), 0);
  write_file(dir / "prev.dat", kPrevs);
  RunResult r = run(dir.path, "0\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + main_menu() + saves());
  EXPECT_EQ(r.err,
            "vekarchive: games.dat: cannot be opened for reading and writing: Is a directory; the "
            "file will be left as it is\r\n"
            "vekarchive: games.dat was not saved: it could not be read at start (cannot be opened "
            "for reading and writing: Is a directory), so its records are kept as they are\r\n");
  EXPECT_EQ(read_file(dir / "prev.dat"), kPrevs);
}

// Permission cases run as an unprivileged user: root may write any file.
struct PermissionCase {
  const char* what;
  // Applied to games.dat alone; prev.dat keeps the mode it was created with, so its save depends
  // only on the directory.
  mode_t games_mode;
  mode_t directory_mode;
  // A rewrite in place counts as a successful save, so that case expects 0 despite its messages;
  // the cases that leave games.dat as it was expect 1.
  int status;
  const char* games_after;  // "old" or "new"
  // Matched against the whole of standard error, so a missing or additional message fails the
  // case. Literal dots and parentheses must be escaped.
  const char* errors;       // a regular expression
  bool side_file;           // the run's games went to a file beside games.dat
};

// The two cases that keep the old file differ in what was loaded. A readable archive gives a
// complete list, which can go to a side file; an unreadable one gives none, so no side file is
// expected.
const PermissionCase kPermissionCases[] = {
    // Loaded for reading; the run's games go beside it.
    {"read-only archive", 0444, 0755, 1, "old",
     "vekarchive: games\\.dat can be read but not written \\(Permission denied\\): changes to it "
     "cannot be saved there\r\n"
     "vekarchive: games\\.dat was left as it is \\(it can be read but not written\\); this run's "
     "list is in games\\.dat\\.unsaved-[0-9]{8}-[0-9]{6}-[a-z2-7]{8}\r\n",
     true},
    {"write-only archive", 0222, 0755, 1, "old",
     "vekarchive: games\\.dat: cannot be opened for reading and writing: Permission denied; the "
     "file will be left as it is\r\n"
     "vekarchive: games\\.dat was not saved: it could not be read at start \\(cannot be opened "
     "for reading and writing: Permission denied\\), so its records are kept as they are\r\n",
     false},
    // The directory takes no temporary file: the archive is rewritten in place, and the run says
    // so.
    {"read-only directory", 0644, 0555, 0, "new",
     "vekarchive: games\\.dat was rewritten in place, since no new file can be created beside it: "
     "a crash during the save could have left it incomplete\r\n"
     "vekarchive: prev\\.dat was rewritten in place, since no new file can be created beside it: "
     "a crash during the save could have left it incomplete\r\n",
     false},
};

TEST(Save, PermissionFaultsNeverCostARecord) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX permission bits of files and directories");
  for (const PermissionCase& c : kPermissionCases) {
    TempDir dir;
    RunOptions options = unprivileged_options(dir);
    write_file(dir / "games.dat", kGames);
    write_file(dir / "prev.dat", kPrevs);
    // The run must own the files: mode 0644 lets only the owner write, and the rewrite in place
    // depends on that. Files are created and handed over before the directory's mode is narrowed,
    // since 0555 would stop an ordinary user from creating them.
    give_to_runner(dir / "games.dat");
    give_to_runner(dir / "prev.dat");
    ::chmod((dir / "games.dat").c_str(), c.games_mode);
    ::chmod(dir.path.c_str(), c.directory_mode);
    // Adds one game and deletes the preview: both files would change.
    RunResult r =
        run(dir.path,
            input({"1", "1", "8", "1993", "1", "Myst", "6", "0", "5", "2", "Quake", "s", "0", "0"}),
            options);
    ::chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.errors))) << c.what << "\n" << r.err;
    std::string new_games = kGames + game_record("8", "1993", "6", "Myst");
    // Wrapping games_after in a std::string compares the text; two char pointers would compare
    // addresses.
    std::string expected_games = std::string(c.games_after) == "old" ? kGames : new_games;
    ::chmod((dir / "games.dat").c_str(), 0644);
    // The mode was set to 0644 just before, because the 0222 of the write-only case would refuse
    // this read to an ordinary user.
    EXPECT_EQ(read_file(dir / "games.dat"), expected_games) << c.what;
    // In all cases the preview's deletion reaches the disk, so a fault with games.dat does not
    // hold up the other file.
    EXPECT_EQ(read_file(dir / "prev.dat"), "") << c.what;
    std::vector<std::string> names = list_directory(dir.path);
    std::vector<std::string> side;
    for (const std::string& name : names) {
      // rfind with position 0 can match only at the start of the name, which makes it a prefix
      // test.
      if (name.rfind("games.dat.unsaved-", 0) == 0) side.push_back(name);
    }
    // An ASSERT, because side[0] is read below and must exist.
    ASSERT_EQ(side.size(), c.side_file ? 1u : 0u) << c.what;
    if (c.side_file) {
      // The side file holds the complete list, the two loaded games and then Myst, not just the
      // game that was added.
      EXPECT_EQ(read_file(dir / side[0]), new_games) << c.what;
    }
  }
}

TEST(Save, ADirectoryThatTakesNoFileReportsTheMissingArchive) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX permission bits of a directory");
  TempDir dir;
  RunOptions options = unprivileged_options(dir);
  ::chmod(dir.path.c_str(), 0555);
  // With neither archive present and no way to create one, there is nothing to rewrite in place
  // either. Both saves fail even though both lists are empty.
  RunResult r = run(dir.path, "0\n", options);
  ::chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner() + main_menu() + saves());
  // Said at start, before anything is typed, and again at the save.
  EXPECT_EQ(r.err,
            "vekarchive: games.dat does not exist, and no file can be created in its directory "
            "(Permission denied): changes to it cannot be saved\r\n"
            "vekarchive: prev.dat does not exist, and no file can be created in its directory "
            "(Permission denied): changes to it cannot be saved\r\n"
            "vekarchive: games.dat was not saved: no new file can be created in the current "
            "directory: Permission denied\r\n"
            "vekarchive: prev.dat was not saved: no new file can be created in the current "
            "directory: Permission denied\r\n");
}

// Promise: where neither a new file nor a rewrite in place can save an archive file, the run
// says so at start; where one of them can, it says nothing.
TEST(Save, AtStartTheRunSaysWhichFileNoSaveCanReach) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX permission bits of files and directories");
  struct Case {
    const char* what;
    mode_t games_mode;  // 0: no games.dat
    mode_t directory_mode;
    std::string err;
  };
  const std::string games = game_record("3", "1990", "9", "Zelda");
  // The third case expects no warning, since a rewrite in place can still save the file. The first
  // differs from it only in the file's mode, which closes that way too.
  const Case cases[] = {
      {"a read-only archive in a directory that takes no file", 0444, 0555,
       "vekarchive: games.dat can be read but not written (Permission denied), and no file can "
       "be created beside it (Permission denied): changes to it cannot be saved\r\n"},
      {"a read-only archive in a directory that takes files", 0444, 0755,
       "vekarchive: games.dat can be read but not written (Permission denied): changes to it "
       "cannot be saved there\r\n"},
      {"a writable archive in a directory that takes no file (rewritten in place)", 0644, 0555, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunOptions options = unprivileged_options(dir);
    write_file(dir / "games.dat", games);
    // An existing, writable prev.dat gets no warning of its own, so the expected text concerns
    // games.dat alone; a missing one would be reported where the directory is 0555.
    write_file(dir / "prev.dat", "");
    give_to_runner(dir / "games.dat");
    give_to_runner(dir / "prev.dat");
    ::chmod((dir / "games.dat").c_str(), c.games_mode);
    ::chmod(dir.path.c_str(), c.directory_mode);
    // Nothing typed yet when the warning stands: the input ends at the first prompt.
    RunResult r = run(dir.path, "", options);
    ::chmod(dir.path.c_str(), 0755);
    // No saves() at the end: input that ends at the prompt stops the run before the save.
    EXPECT_EQ(r.out, banner() + main_menu());
    // The warning must come first, then the CR LF that ends the prompt's line, then the
    // end-of-input message. With an empty c.err the text starts at that CR LF.
    EXPECT_EQ(r.err, c.err + "\r\nvekarchive: end of input; stopping without saving\r\n");
    EXPECT_EQ(read_file(dir / "games.dat"), games);
  }
}

TEST(ExhaustedMemory, AtLoadGivesTheReportAndStatus203WithFilesUnchanged) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "an address space limit of the run's process, which wine itself needs; the fault build's "
      "failing allocations stand in for it");
#ifdef VEKARCHIVE_UNDER_ASAN
  GTEST_SKIP() << "address space limits do not mix with the address sanitizer";
#endif
  std::string big;
  for (int i = 0; i < 200000; ++i)
    big += game_record("m", "y", "v", "t");  // 49.6 MB
  Archive a(big, kPrevs);
  RunOptions options;
  // 40 MiB is 41,943,040 bytes, less than the 49,600,000 bytes of the games file, so its records
  // cannot all be held in memory and the load must run out.
  options.address_space_limit = 40u << 20;
  RunResult r = run(a.dir.path, "0\n", options);
  EXPECT_EQ(r.status, 203);
  std::smatch report;
  std::string expected_start =
      banner().substr(0, banner().size() - 2);  // no blank line after the load
  // An ASSERT, because the substr below throws if the output is shorter than expected_start.
  ASSERT_EQ(r.out.substr(0, expected_start.size()), expected_start);
  std::string rest = r.out.substr(expected_start.size());
  ASSERT_TRUE(
      std::regex_match(rest, report, std::regex("Run time error  203 at 0x([0-9A-F]{8})\r\n")))
      << rest;
  std::regex trace_line("(  0x[0-9A-F]{8}\r\n){1,21}");
  EXPECT_TRUE(std::regex_match(r.err, trace_line)) << r.err;
  EXPECT_EQ(read_file(a.dir / "games.dat"), big);
  EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);

  // The place names the load in the program's sources.
  std::string place = place_in_source(r.out, kExecutable);
  // An empty place means that no source name was found for the address, and the check is then left
  // out.
  if (!place.empty()) {
    EXPECT_EQ(place, "archive_file.cc");
  }
}

// Promise: a load large enough for several threads stops at the node whose allocation fails,
// first, middle or last, with the report naming the load, and saves nothing.
TEST(ExhaustedMemory, AtTheFirstAMiddleAndTheLastNodeOfAThreadedLoad) {
  std::string big = numbered_games(60000);  // 14.9 MB: several threads where the cores allow
  // The 60000 games take one node each, so these values hit the first node, the first of the
  // second half and the last. The single preview would come only after them.
  for (int k : {1, 30001, 60000}) {
    SCOPED_TRACE(testing::Message() << "allocation " << k << " fails");
    Archive a(big, kPrevs);
    RunResult r =
        run(a.dir.path, "0\n", fault_options("VEKARCHIVE_FAIL_ALLOC=" + std::to_string(k)));
    EXPECT_EQ(r.status, 203);
    // Only the start and the end of the output are checked: the banner without its last CR LF,
    // then the report as the final line.
    EXPECT_EQ(r.out.rfind(banner().substr(0, banner().size() - 2), 0), 0u) << r.out;
    EXPECT_TRUE(
        std::regex_search(r.out, std::regex("\r\nRun time error  203 at 0x[0-9A-F]{8}\r\n$")))
        << r.out;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("(  0x[0-9A-F]{8}\r\n){1,21}"))) << r.err;
    // EXPECT_TRUE on the comparison keeps a failure from printing two strings of 14.9 MB.
    EXPECT_TRUE(read_file(a.dir / "games.dat") == big);
    EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
    // The address belongs to the fault build that ran here, so it must be looked up in that
    // executable and not in kExecutable.
    std::string place = place_in_source(r.out, kFaultsExecutable);
    if (!place.empty()) {
      EXPECT_EQ(place, "archive_file.cc");
    }
  }
}

}  // namespace
