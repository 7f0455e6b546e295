// What a save keeps of the archive file besides its bytes, on real files with the acl tools and
// real users: its access ACL (a named user's and the group's rights, the mask), its extended
// attributes, and nothing that a default ACL of the directory would give the new file.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using namespace harness;

const std::string kGames = game_record("3", "1990", "9", "Zelda");
const std::string kPrevs = prev_record("5", "1992", "Quake");
const std::string kMyst = game_record("8", "1993", "6", "Myst");
const std::string kAddMyst = input({"1", "1", "8", "1993", "1", "Myst", "6", "0", "0"});
// A third user, in the shared group but named in no ACL.
constexpr unsigned kGroupMember = 65531;

// The ACL as getfacl shows it (numeric ids), which the mode's bits are part of.
std::string acl_of(const std::string& path) {
  return output_of({"/usr/bin/getfacl", "-n", "-p", path});
}

// Every extended attribute of the user's namespace and its value.
std::string user_attributes_of(const std::string& path) {
  return output_of({"/usr/bin/getfattr", "-d", "-m", "^user\\.", "--absolute-names", path});
}

void tool(const std::vector<std::string>& arguments) {
  int status = -1;
  output_of(arguments, &status);
  ASSERT_EQ(status, 0) << arguments[0] << " " << arguments[1] << " " << arguments[2];
}

// Whether `user` (with `groups`) may open the file with `flags`.
bool may_open(unsigned user, const std::vector<gid_t>& groups, const std::string& path, int flags) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(groups.front()) != 0 ||
        ::setuid(user) != 0)
      ::_exit(126);
    int fd = ::open(path.c_str(), flags | O_NOCTTY);
    ::_exit(fd >= 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct KeptCase {
  const char* what;
  const char* file_acl;       // setfacl -m on games.dat, or ""
  const char* directory_acl;  // setfacl -m on the directory (default entries), or ""
  mode_t mode;                // set before the ACL
};

const KeptCase kKeptCases[] = {
    {"a named user and a mask wider than the group", "u:65533:rw,g::r,m::rw,o::-", "", 0640},
    {"a named group", "g:65532:r,o::-", "", 0600},
    {"no ACL, in a directory with a default ACL", "", "d:u:65533:rwx,d:g::rwx,d:m::rwx", 0644},
    {"an ACL, in a directory whose default ACL differs", "u:65534:r,m::r",
     "d:u:65533:rwx,d:g:65532:rwx,d:o::rw", 0660},
    {"no ACL, a set-group-id bit", "", "", 02640},
};

// Promise: a save by rename leaves the archive's permission bits and ACL exactly as they were,
// whatever the directory's default ACL would give a new file, and a file that had no ACL has
// none after it.
TEST(Attributes, ASaveKeepsTheModeAndTheAclExactly) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX modes and ACLs (a save there keeps the security descriptor)");
  if (!acl_tools_present()) GTEST_SKIP() << "needs the acl and attr tools";
  for (const KeptCase& c : kKeptCases) {
    SCOPED_TRACE(c.what);
    ArchiveDir a(kGames, kPrevs);
    const std::string games = a.dir / "games.dat";
    if (*c.directory_acl != '\0') tool({"/usr/bin/setfacl", "-m", c.directory_acl, a.dir.path});
    ASSERT_EQ(::chmod(games.c_str(), c.mode), 0);
    if (*c.file_acl != '\0') tool({"/usr/bin/setfacl", "-m", c.file_acl, games});
    const std::string acl = acl_of(games);
    const mode_t mode = status_of(games).st_mode;
    const ino_t inode = status_of(games).st_ino;

    RunResult r = run(a.dir.path, kAddMyst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(games), kGames + kMyst);
    EXPECT_NE(status_of(games).st_ino, inode) << "the save did not go by rename";
    EXPECT_EQ(acl_of(games), acl);
    EXPECT_EQ(status_of(games).st_mode, mode);
    EXPECT_EQ(list_directory(a.dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
  }
}

// Promise: the rights that an ACL gives real users stay theirs after a save by the archive's
// owner: the user named in it may still write, a group member whom it lets only read may still
// not write.
TEST(Attributes, ANamedUserAndTheGroupKeepTheirRightsThroughTheOwnersSave) {
  VEKARCHIVE_SKIP_ON_WINDOWS("POSIX owners, modes and ACLs");
  if (!running_as_root()) GTEST_SKIP() << "needs root and three users";
  if (!acl_tools_present()) GTEST_SKIP() << "needs the acl and attr tools";
  TempDir dir;
  ASSERT_EQ(::chown(dir.path.c_str(), kNobody, kSharedGroup), 0);
  ASSERT_EQ(::chmod(dir.path.c_str(), 0775), 0);
  RunOptions owner;
  owner.executable = copy_executable(dir);
  owner.unprivileged = true;
  owner.groups = {kNobody, kSharedGroup};  // so that the new file can have the archive's group
  for (const char* name : {"games.dat", "prev.dat"}) {
    write_file(dir / name, name == std::string("games.dat") ? kGames : kPrevs);
    ASSERT_EQ(::chown((dir / name).c_str(), kNobody, kSharedGroup), 0);
    ASSERT_EQ(::chmod((dir / name).c_str(), 0640), 0);
  }
  const std::string games = dir / "games.dat";
  tool({"/usr/bin/setfacl", "-m", "u:65533:rw,g::r,m::rw,o::-", games});
  const std::string acl = acl_of(games);
  const ino_t inode = status_of(games).st_ino;

  RunResult r = run(dir.path, kAddMyst, owner);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(games), kGames + kMyst);
  EXPECT_NE(status_of(games).st_ino, inode) << "the save did not go by rename";
  EXPECT_EQ(acl_of(games), acl);
  EXPECT_EQ(status_of(games).st_uid, kNobody);
  EXPECT_EQ(status_of(games).st_gid, kSharedGroup);
  EXPECT_TRUE(may_open(kOtherUser, {kOtherUser}, games, O_WRONLY));
  EXPECT_TRUE(may_open(kGroupMember, {kGroupMember, kSharedGroup}, games, O_RDONLY));
  EXPECT_FALSE(may_open(kGroupMember, {kGroupMember, kSharedGroup}, games, O_WRONLY));
}

// Promise: the user's extended attributes go with the file through a save; the program's own
// marks never do.
TEST(Attributes, UserAttributesAreKeptAndTheProgramsOwnMarksAreNot) {
  VEKARCHIVE_SKIP_ON_WINDOWS("extended attributes");
  if (!acl_tools_present()) GTEST_SKIP() << "needs the acl and attr tools";
  ArchiveDir a(kGames, kPrevs);
  const std::string games = a.dir / "games.dat";
  tool({"/usr/bin/setfattr", "-n", "user.rivista.numero", "-v", "42", games});
  tool({"/usr/bin/setfattr", "-n", "user.xdg.comment", "-v", "archivio di prova", games});
  const std::string kept = user_attributes_of(games);
  tool({"/usr/bin/setfattr", "-n", "user.vekarchive.test-mark", "-v", "1", games});

  RunResult r = run(a.dir.path, kAddMyst);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(games), kGames + kMyst);
  EXPECT_EQ(user_attributes_of(games), kept);
  EXPECT_EQ(::getxattr(games.c_str(), "user.vekarchive.test-mark", nullptr, 0), -1);
}

// Promise: where the ACL or the attributes cannot be given to the new file, the save fails for
// that file as a failed save does: the old file stays byte for byte with its ACL, the run's
// list goes beside it, the status is 1; the other file is saved.
TEST(Attributes, AFailedCopyOfTheAclKeepsTheOldFileAndTheListBeside) {
  VEKARCHIVE_SKIP_ON_WINDOWS("the copy of a POSIX ACL and extended attributes");
  if (!acl_tools_present()) GTEST_SKIP() << "needs the acl and attr tools";
  int failures = 0;
  for (int k = 1; k < 20; ++k) {
    SCOPED_TRACE("attribute call " + std::to_string(k));
    ArchiveDir a(kGames, kPrevs);
    const std::string games = a.dir / "games.dat";
    tool({"/usr/bin/setfacl", "-m", "u:65533:rw,m::rw", games});
    tool({"/usr/bin/setfattr", "-n", "user.rivista.numero", "-v", "42", games});
    const std::string acl = acl_of(games);
    const ino_t inode = status_of(games).st_ino;
    RunResult r = run(a.dir.path, kAddMyst,
                      fault_options("VEKARCHIVE_FAIL_ATTRIBUTE_COPY=" + std::to_string(k)));
    if (r.status == 0) break;
    ++failures;
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> names = list_directory(a.dir.path);
    const bool games_failed = read_file(games) == kGames;
    if (games_failed) {
      EXPECT_EQ(status_of(games).st_ino, inode);
      EXPECT_EQ(acl_of(games), acl);
      ASSERT_EQ(names.size(), 3u) << r.err;
      EXPECT_EQ(names[1].rfind("games.dat.unsaved-", 0), 0u) << names[1];
      EXPECT_EQ(read_file(a.dir / names[1]), kGames + kMyst);
      const std::string said =
          "vekarchive: games.dat was left as it is (cannot give the new file its ACL and "
          "attributes (";
      EXPECT_EQ(r.err.substr(0, said.size()), said);
      EXPECT_TRUE(r.err.ends_with(names[1] + "\r\n")) << r.err;
    } else {
      // The previews' file, which has no ACL, failed instead.
      EXPECT_EQ(read_file(games), kGames + kMyst);
      EXPECT_EQ(acl_of(games), acl);
      EXPECT_EQ(read_file(a.dir / "prev.dat"), kPrevs);
    }
  }
  EXPECT_GE(failures, 3);
}

}  // namespace
