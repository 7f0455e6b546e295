// The journal on real files: which journals are trusted (type, owner, group, permission bits,
// binding), names that never meet, and the journals of earlier releases.
#include "archive/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive/safe_replace.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "support/harness.h"

namespace {

using harness::file_exists;
using harness::kNobody;
using harness::kOtherUser;
using harness::kSharedGroup;
using harness::read_file;
using harness::status_of;
using harness::write_file;

const std::string kOld = "old content";
const std::string kNew = "the new content";

// A whole journal of `target` (which gets a second name, so that its save goes through one),
// left by a save whose copy failed at its first write; the target keeps its old content.
std::string leave_whole_journal(const std::string& target) {
  write_file(target, kOld);
  struct stat info = status_of(target);
  if (info.st_nlink == 1) {
    std::string second = platform::directory_of(target) + "/second-" + std::to_string(info.st_ino);
    EXPECT_EQ(::link(target.c_str(), second.c_str()), 0);
  }
  Replacement replacement;
  EXPECT_TRUE(begin_replacement(replacement, target).ok());
  append(replacement, kNew.data(), kNew.size());
  platform::faults::write = {3,
                             ENOSPC};  // the content and trailer go; the copy's first write fails
  EXPECT_FALSE(finish_replacement(replacement).ok());
  platform::faults::write = {};
  EXPECT_EQ(replacement.by, ReplaceBy::kJournal);
  EXPECT_EQ(read_file(target), kOld);
  return journal_path(target, status_of(target));
}

enum class Thing { kRegular, kFifo, kDirectory, kSymlink, kSecondName };

struct TrustCase {
  const char* what;
  Thing thing;
  unsigned owner, group;  // of what stands at the journal's name
  mode_t archive_mode, journal_mode;
  bool bound_here;  // its trailer names this archive (else another file)
  bool used;
};

// The archive is kNobody's, of kSharedGroup.
const TrustCase kTrustCases[] = {
    {"the owner's", Thing::kRegular, kNobody, kSharedGroup, 0644, 0644, true, true},
    {"root's", Thing::kRegular, 0, 0, 0644, 0644, true, true},
    {"another user's", Thing::kRegular, kOtherUser, kOtherUser, 0644, 0644, true, false},
    {"another user's of the archive's group, the archive not group-writable", Thing::kRegular,
     kOtherUser, kSharedGroup, 0644, 0644, true, false},
    {"another user's of the archive's group, the archive group-writable", Thing::kRegular,
     kOtherUser, kSharedGroup, 0664, 0664, true, true},
    {"another user's of another group, the archive group-writable", Thing::kRegular, kOtherUser,
     kOtherUser, 0664, 0664, true, false},
    {"the owner's, that others may write", Thing::kRegular, kNobody, kSharedGroup, 0644, 0646, true,
     false},
    {"the owner's, group-writable where the archive is not", Thing::kRegular, kNobody, kSharedGroup,
     0644, 0664, true, false},
    {"the group's, writable by all as the archive is", Thing::kRegular, kOtherUser, kSharedGroup,
     0666, 0666, true, true},
    {"the owner's, made for another file", Thing::kRegular, kNobody, kSharedGroup, 0644, 0644,
     false, false},
    {"the owner's with a second name", Thing::kSecondName, kNobody, kSharedGroup, 0644, 0644, true,
     false},
    {"a FIFO of the owner's", Thing::kFifo, kNobody, kSharedGroup, 0644, 0644, true, false},
    {"a directory of the owner's", Thing::kDirectory, kNobody, kSharedGroup, 0644, 0755, true,
     false},
    {"a symbolic link to the owner's own journal", Thing::kSymlink, kNobody, kSharedGroup, 0644,
     0644, true, false},
};

// Puts the case's thing at the journal's name, holding `content` where it is a file.
void plant(const TrustCase& c, const harness::TempDir& dir, const std::string& path,
           const std::string& content) {
  std::string holder = path;
  switch (c.thing) {
    case Thing::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), c.journal_mode), 0);
      break;
    case Thing::kDirectory:
      ASSERT_EQ(::mkdir(path.c_str(), c.journal_mode), 0);
      break;
    case Thing::kSymlink:
      holder = dir / "elsewhere";
      write_file(holder, content);
      ASSERT_EQ(::symlink(holder.c_str(), path.c_str()), 0);
      break;
    case Thing::kSecondName:
      write_file(path, content);
      ASSERT_EQ(::link(path.c_str(), (dir / "its-second-name").c_str()), 0);
      break;
    case Thing::kRegular:
      write_file(path, content);
      break;
  }
  ASSERT_EQ(::chown(holder.c_str(), c.owner, c.group), 0);
  ASSERT_EQ(::chmod(holder.c_str(), c.journal_mode), 0);
}

// Promise: a journal is used only when it is a regular file of one name, of the archive's owner
// or root or (the archive group-writable) of its group, that lets nobody write it who may not
// write the archive, and whose trailer names the archive; anything else stays where it is, the
// archive untouched, and is said once.
TEST(Journal, IsUsedOnlyWhenItCanBeTrusted) {
  if (!harness::running_as_root()) GTEST_SKIP() << "needs root to give the journal other owners";
  for (const TrustCase& c : kTrustCases) {
    SCOPED_TRACE(c.what);
    harness::TempDir dir;
    const std::string target = dir / "games.dat";
    std::string journal = leave_whole_journal(target);
    std::string content = read_file(journal);
    ASSERT_EQ(::unlink(journal.c_str()), 0);
    if (!c.bound_here) {
      std::string other = leave_whole_journal(dir / "other.dat");
      content = read_file(other);
      ASSERT_EQ(::unlink(other.c_str()), 0);
    }
    ASSERT_EQ(::chown(target.c_str(), kNobody, kSharedGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.archive_mode), 0);
    plant(c, dir, journal, content);

    bool done = false;
    std::vector<std::string> distrusted;
    platform::Result r = finish_interrupted_rewrite(target, done, distrusted);
    EXPECT_TRUE(r.ok()) << describe(r);
    EXPECT_EQ(done, c.used);
    EXPECT_EQ(read_file(target), c.used ? kNew : kOld);
    EXPECT_EQ(file_exists(journal), !c.used);
    ASSERT_EQ(distrusted.size(), c.used ? 0u : 1u);
    if (!c.used) {
      EXPECT_EQ(
          distrusted[0].rfind(journal + " was not used as its journal and was left as it is: ", 0),
          0u)
          << distrusted[0];
    }
  }
}

// Promise: two files whose names share their first 245 bytes have journals of two names, each
// a name that the directory takes, and the journal of one is never copied into the other.
TEST(Journal, NamesThatShareALongPrefixNeverShareAJournal) {
  harness::TempDir dir;
  const std::string prefix(245, 'p');
  const std::string games = dir / (prefix + "games"), prevs = dir / (prefix + "prevs");
  write_file(prevs, kOld);
  std::string journal = leave_whole_journal(games);
  ASSERT_TRUE(file_exists(journal));
  std::string other = journal_path(prevs, status_of(prevs));
  EXPECT_NE(journal, other);
  for (const std::string& name : {journal, other}) {
    EXPECT_LE(name.size() - dir.path.size() - 1, 255u - 7u) << name;
    EXPECT_NE(name.find(".vekjournal."), std::string::npos) << name;
  }

  bool done = true;
  std::vector<std::string> distrusted;
  EXPECT_TRUE(finish_interrupted_rewrite(prevs, done, distrusted).ok());
  EXPECT_FALSE(done);
  EXPECT_TRUE(distrusted.empty());
  EXPECT_EQ(read_file(prevs), kOld);
  EXPECT_TRUE(file_exists(journal));

  EXPECT_TRUE(finish_interrupted_rewrite(games, done, distrusted).ok());
  EXPECT_TRUE(done);
  EXPECT_EQ(read_file(games), kNew);
  EXPECT_FALSE(file_exists(journal));
}

// A journal of an earlier release: content, then a 32-byte trailer of a mark, the length and a
// checksum of the content alone.
std::string old_release_journal(const std::string& content) {
  std::string trailer(32, '\0');
  std::string mark = "VEKJOURNAL v1";
  trailer.replace(0, mark.size(), mark);
  std::uint64_t sum = add_to_checksum(kChecksumStart, content.data(), content.size());
  for (std::size_t i = 0; i < 8; ++i) {
    trailer[16 + i] = static_cast<char>(static_cast<std::uint64_t>(content.size()) >> (8 * i));
    trailer[24 + i] = static_cast<char>(sum >> (8 * i));
  }
  return content + trailer;
}

// Promise: a whole journal that an earlier release left at ".<name>.vekjournal", under the same
// rule of type, owner and permission bits, is finished as it was meant to be; where the name
// would have been cut short, which could have made it another file's, it is not looked at.
TEST(Journal, AWholeJournalOfAnEarlierReleaseIsFinished) {
  struct OldCase {
    std::string name;
    bool finished;
  };
  const OldCase kCases[] = {{"games.dat", true}, {std::string(250, 'g'), false}};
  for (const OldCase& c : kCases) {
    harness::TempDir dir;
    write_file(dir / c.name, kOld);
    std::string journal = dir / ("." + c.name.substr(0, 243) + ".vekjournal");
    write_file(journal, old_release_journal(kNew));
    bool done = !c.finished;
    std::vector<std::string> distrusted;
    EXPECT_TRUE(finish_interrupted_rewrite(dir / c.name, done, distrusted).ok());
    EXPECT_EQ(done, c.finished) << c.name;
    EXPECT_EQ(read_file(dir / c.name), c.finished ? kNew : kOld) << c.name;
    EXPECT_EQ(file_exists(journal), !c.finished) << c.name;
    EXPECT_TRUE(distrusted.empty()) << c.name;
  }
}

}  // namespace
