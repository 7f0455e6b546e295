// vekarchive-csv backup and restore on real files: a round trip byte for byte with the mode,
// owner, ACL and attributes, a restore that undoes a run's changes, both refused while a run
// holds the archive or when the copies' directory is the archive's own, and a restore after a
// killed save, whose journal no start then applies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "companion.h"

namespace {

using namespace harness;
using companion::errors;
using companion::run_csv;

const std::string kGames =
    game_record("3", "1990", "9", "Zelda") + game_record("4", "1991", "7", "Doom") + "tail";
const std::string kPrevs = prev_record("5", "1992", "Quake");
const std::string kMyst = game_record("8", "1993", "6", "Myst");
const std::string kAddMyst = input({"1", "1", "8", "1993", "1", "Myst", "6", "0", "0"});

// The ACL (numeric ids) and the user's attributes, without the name of the file.
std::string access_of(const std::string& path) {
  std::string attributes =
      output_of({"/usr/bin/getfattr", "-d", "-m", "^user\\.", "--absolute-names", path});
  return output_of({"/usr/bin/getfacl", "-n", "--omit-header", path}) +
         attributes.substr(attributes.find('\n') + 1);
}

std::string copied(const std::string& name, const std::string& to, std::size_t size) {
  return name + ": copied to " + to + ", " + std::to_string(size) +
         " bytes, read back and checked\n";
}
std::string restored(const std::string& name, const std::string& from, std::size_t size,
                     const std::string& more = "") {
  return name + ": restored from " + from + ", " + std::to_string(size) +
         " bytes, read back and checked" + more + "\n";
}

// Promise: a backup copies both files byte for byte, with their mode, ACL and attributes, and
// a restore after a run that changed the archive gives back exactly what was copied, as new
// files with the archive's owner, group, mode, ACL and attributes; nothing else is left.
TEST(CsvBackup, ARoundTripGivesBackTheArchiveByteForByteAndUndoesARun) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX modes and ACLs of the copies");
  if (!acl_tools_present()) GTEST_SKIP() << "needs the acl and attr tools";
  ArchiveDir archive(kGames, kPrevs);
  TempDir elsewhere;
  const std::string games = archive.dir / "games.dat";
  ASSERT_EQ(::chmod(games.c_str(), 0640), 0);
  int status = -1;
  output_of({"/usr/bin/setfacl", "-m", "u:65533:rw,m::rw", games}, &status);
  ASSERT_EQ(status, 0);
  output_of({"/usr/bin/setfattr", "-n", "user.rivista.numero", "-v", "42", games}, &status);
  ASSERT_EQ(status, 0);
  if (running_as_root()) {
    ASSERT_EQ(::chown(games.c_str(), kNobody, kSharedGroup), 0);
  }
  const std::string access = access_of(games);
  ASSERT_EQ(::mkdir((elsewhere / "copia").c_str(), 0700), 0);
  const std::string copia = elsewhere / "copia";

  RunResult backup = run_csv(archive.dir.path, {"backup", copia + "/"});
  EXPECT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(backup.err, "");
  EXPECT_EQ(backup.out, copied("games.dat", copia + "/games.dat", kGames.size()) +
                            copied("prev.dat", copia + "/prev.dat", kPrevs.size()));
  EXPECT_EQ(list_directory(copia), (std::vector<std::string>{"games.dat", "prev.dat"}));
  EXPECT_EQ(read_file(copia + "/games.dat"), kGames);
  EXPECT_EQ(read_file(copia + "/prev.dat"), kPrevs);
  EXPECT_EQ(access_of(copia + "/games.dat"), access);
  EXPECT_EQ(status_of(copia + "/games.dat").st_mode, status_of(games).st_mode);

  RunResult changed = run(archive.dir.path, kAddMyst);
  ASSERT_EQ(changed.status, 0) << changed.err;
  ASSERT_EQ(read_file(games), kGames.substr(0, 2 * kGameRecord) + kMyst);
  const ino_t inode = status_of(games).st_ino;
  // A second backup replaces the first copy whole; the restore reads this one.
  write_file(copia + "/games.dat", "an older copy");
  ASSERT_EQ(run_csv(archive.dir.path, {"backup", copia}).status, 0);
  ASSERT_EQ(read_file(copia + "/games.dat"), read_file(games));
  write_file(copia + "/games.dat", kGames);

  RunResult restore = run_csv(archive.dir.path, {"restore", copia});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.err, "");
  EXPECT_EQ(restore.out, restored("games.dat", copia + "/games.dat", kGames.size()) +
                             restored("prev.dat", copia + "/prev.dat", kPrevs.size()));
  EXPECT_EQ(read_file(games), kGames);
  EXPECT_EQ(read_file(archive.dir / "prev.dat"), kPrevs);
  EXPECT_NE(status_of(games).st_ino, inode);
  EXPECT_EQ(access_of(games), access);
  EXPECT_EQ(status_of(games).st_mode & 07777, 0660u);  // the mask's group bits
  if (running_as_root()) {
    EXPECT_EQ(status_of(games).st_uid, kNobody);
    EXPECT_EQ(status_of(games).st_gid, kSharedGroup);
  }
  EXPECT_EQ(list_directory(archive.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

// Promise: a missing archive file is an empty list, and its copy an empty file.
TEST(CsvBackup, AMissingFileIsCopiedAsAnEmptyList) {
  ArchiveDir archive(kGames, kPrevs);
  ASSERT_EQ(::unlink((archive.dir / "prev.dat").c_str()), 0);
  TempDir copia;
  RunResult r = run_csv(archive.dir.path, {"backup", copia.path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, copied("games.dat", copia / "games.dat", kGames.size()) +
                       "prev.dat (no file: an empty list): copied to " + copia / "prev.dat" +
                       ", 0 bytes, read back and checked\n");
  EXPECT_EQ(read_file(copia / "prev.dat"), "");
}

struct RefusedCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string err;
};

// Promise: a directory that is the archive's own, or that is missing, is refused before the
// lock is taken, and a restore whose copies are not both there changes nothing.
TEST(CsvBackup, TheArchivesOwnDirectoryAndMissingCopiesAreRefused) {
  ArchiveDir archive(kGames, kPrevs);
  ASSERT_EQ(::symlink(".", (archive.dir / "here").c_str()), 0);
  ASSERT_EQ(::mkdir((archive.dir / "half").c_str(), 0700), 0);
  write_file(archive.dir / "half/games.dat", "x");
  const RefusedCase cases[] = {
      {"backup into .",
       {"backup", "."},
       errors({".: is the archive's own directory; nothing was copied"})},
      {"restore from .",
       {"restore", "."},
       errors({".: is the archive's own directory; nothing was restored"})},
      {"restore through a link to .",
       {"restore", "here"},
       errors({"here: is the archive's own directory; nothing was restored"})},
      {"backup into a missing directory",
       {"backup", "nuova\x1b"},
       // Windows refuses a name with control characters before it looks for the directory.
       errors({"nuova\\x1B: cannot be opened as a directory: " +
               std::string(windows_mode() ? "Invalid argument" : "No such file or directory") +
               "; nothing was copied"})},
      {"restore with one copy missing",
       {"restore", "half"},
       errors(
           {"half/prev.dat: cannot be opened: No such file or directory; nothing was restored"})},
  };
  for (const RefusedCase& c : cases) {
    RunResult r = run_csv(archive.dir.path, c.arguments);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames) << c.what;
    EXPECT_EQ(list_directory(archive.dir.path),
              (std::vector<std::string>{"games.dat", "half", "here", "prev.dat"}))
        << c.what;
    EXPECT_EQ(list_directory(archive.dir / "half"), std::vector<std::string>{"games.dat"});
  }
}

// Promise: while a run of the program holds the archive, a backup and a restore refuse at once
// with status 1, naming it, and copy or change nothing.
TEST(CsvBackup, BackupAndRestoreRefuseWhileTheProgramRuns) {
  VEKARCHIVE_SKIP_ON_WINDOWS("the program started by the test itself, not through wine");
  ArchiveDir archive(kGames, kPrevs);
  TempDir copia;
  write_file(copia / "games.dat", kMyst);
  write_file(copia / "prev.dat", "");
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::chdir(archive.dir.path.c_str()) != 0)
      ::_exit(126);
    ::execl(kExecutable, kExecutable, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string screen;
  char buffer[4096];
  while (screen.find("0 = Esci. \r\n\r\n# ") == std::string::npos) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0) << "the program ended before its main menu: " << screen;
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  for (const char* command : {"backup", "restore"}) {
    RunResult r = run_csv(archive.dir.path, {command, copia.path});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_NE(r.err.find("the archive in this directory is in use by another run (process " +
                         std::to_string(pid) + " vekarchive"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(list_directory(copia.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
  EXPECT_EQ(read_file(copia / "games.dat"), kMyst);
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kGames);
  ASSERT_EQ(::write(in[1], "0\n", 2), 2);
  ::close(in[1]);
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two blocks of the copy from a journal, and the same without the first game.
const std::string kOldGames = numbered_games(6000);
const std::string kNewGames = kOldGames.substr(kGameRecord);

std::string journal_beside(const std::string& dir) {
  for (const std::string& name : list_directory(dir))
    if (name.rfind(".games.dat.vekjournal.", 0) == 0) return name;
  return "";
}

// Promise: after a save killed in its copy from the journal, a backup refuses the file, part
// old, part new; a restore puts the copy in its place as a new file (the archive's other name
// keeps the old content, and says so), and the journal left beside it is never applied to it.
TEST(CsvBackup, ARestoreAfterAKilledSaveLeavesItsJournalInert) {
  VEKARCHIVE_SKIP_ON_WINDOWS(
      "the rewrite in place through a journal, vouched for by an extended attribute");
  TempDir copia;
  TempDir dir;
  bool killed = false;
  for (int k = 1; k < 60 && !killed; ++k) {
    for (const std::string& name : list_directory(dir.path))
      ::unlink((dir / name).c_str());
    write_file(dir / "games.dat", kOldGames);
    write_file(dir / "prev.dat", kPrevs);
    if (k == 1) {
      ASSERT_EQ(run_csv(dir.path, {"backup", copia.path}).status, 0);
    }
    ASSERT_EQ(::link((dir / "games.dat").c_str(), (dir / "altro").c_str()), 0);
    RunResult r = run(dir.path, input({"5", "1", "t0", "s", "0", "0"}),
                      fault_options("VEKARCHIVE_KILL_AT=" + std::to_string(k)));
    ASSERT_NE(r.status, 0) << "no step of the save fell in the copy";
    std::string now = read_file(dir / "games.dat");
    killed = now != kOldGames && now != kNewGames && !journal_beside(dir.path).empty();
  }
  ASSERT_TRUE(killed);
  const std::string journal = journal_beside(dir.path);

  RunResult backup = run_csv(dir.path, {"backup", copia.path});
  EXPECT_EQ(backup.status, 1);
  EXPECT_NE(backup.err.find("part old, part new"), std::string::npos) << backup.err;
  EXPECT_EQ(read_file(copia / "games.dat"), kOldGames);

  RunResult restore = run_csv(dir.path, {"restore", copia.path});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, restored("games.dat", copia / "games.dat", kOldGames.size(),
                                  "; its 1 other name keeps the old content") +
                             restored("prev.dat", copia / "prev.dat", kPrevs.size()));
  EXPECT_TRUE(read_file(dir / "games.dat") == kOldGames);

  RunResult start = run(dir.path, "0\n");
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.err.find("was finished"), std::string::npos) << start.err;
  EXPECT_TRUE(read_file(dir / "games.dat") == kOldGames);
  EXPECT_EQ(journal_beside(dir.path), journal);
}

}  // namespace
