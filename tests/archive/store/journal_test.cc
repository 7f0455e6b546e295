// The journal on real files: only the journal that the file's own mark names is ever copied in,
// whoever owns what stands at a journal's name; names that never meet; earlier releases' journals.
#include "archive/store/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "archive/store/safe_replace.h"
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

// The device and inode of what `path` itself is, as the journal's name takes them.
platform::FileId id_of(const std::string& path) {
  struct stat info = status_of(path);
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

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
  platform::faults::write = {2, ENOSPC};  // the content goes; the copy's first write fails
  EXPECT_FALSE(finish_replacement(replacement).ok());
  platform::faults::write = {};
  EXPECT_EQ(replacement.by, ReplaceBy::kJournal);
  EXPECT_EQ(read_file(target), kOld);
  return journal_path(target, id_of(target));
}

enum class Planted {
  kTheNamedJournal,  // the journal that the mark names, as the save left it
  kUnmarkedOwn,      // that journal, the file's mark gone: the run's own
  kUnmarkedOthers,   // the same, another user's, of the archive's group, writable by all
  kACopyOfIt,        // the mark stays, a copy of the journal (another inode) at its name
  kALinkToIt,        // the mark stays, a symbolic link to the journal at its name
};

struct TrustCase {
  const char* what;
  Planted planted;
  bool used;
  bool finish_fails;  // the mark vouches for a journal that is not there
  const char* line;   // the end of the line about what stands at the journal's name, or ""
};

const TrustCase kTrustCases[] = {
    {"the journal that the mark names", Planted::kTheNamedJournal, true, false, ""},
    {"the run's own journal, no mark", Planted::kUnmarkedOwn, false, false,
     "the file carries no mark of a save in progress; it was removed"},
    {"another user's journal of the archive's group, writable by all, no mark",
     Planted::kUnmarkedOthers, false, false,
     "the file carries no mark of a save in progress; it is left as it is"},
    {"another user's copy of the journal, the mark standing", Planted::kACopyOfIt, false, true,
     "it is not the journal that the file's mark names; it is left as it is"},
    {"a symbolic link to the journal, the mark standing", Planted::kALinkToIt, false, true,
     "it is not the journal that the file's mark names; it is left as it is"},
};

// Promise: a journal is copied in only where the archive file carries a mark that names that
// very file; whoever owns a file at a journal's name, and whatever its group or permission
// bits, nothing else is: it stays (the run's own goes), the archive untouched, and is said once.
TEST(Journal, OnlyTheJournalThatTheFilesMarkNamesIsUsed) {
  if (!harness::running_as_root()) GTEST_SKIP() << "needs root to give the journal other owners";
  for (const TrustCase& c : kTrustCases) {
    SCOPED_TRACE(c.what);
    harness::TempDir dir;
    const std::string target = dir / "games.dat";
    const std::string journal = leave_whole_journal(target);
    const std::string content = read_file(journal);
    ASSERT_EQ(::chown(target.c_str(), kNobody, kSharedGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
    if (c.planted == Planted::kUnmarkedOwn || c.planted == Planted::kUnmarkedOthers) {
      ASSERT_EQ(::removexattr(target.c_str(), "user.vekarchive.rewrite"), 0);
    }
    if (c.planted == Planted::kUnmarkedOthers) {
      ASSERT_EQ(::chown(journal.c_str(), kOtherUser, kSharedGroup), 0);
      ASSERT_EQ(::chmod(journal.c_str(), 0666), 0);
    }
    if (c.planted == Planted::kACopyOfIt || c.planted == Planted::kALinkToIt) {
      ASSERT_EQ(::rename(journal.c_str(), (dir / "elsewhere").c_str()), 0);
      if (c.planted == Planted::kACopyOfIt) {
        write_file(journal, content);
        ASSERT_EQ(::chown(journal.c_str(), kOtherUser, kSharedGroup), 0);
      } else {
        ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), journal.c_str()), 0);
      }
    }

    bool done = false;
    std::vector<std::string> unused;
    platform::Result r = finish_interrupted_rewrite(target, done, unused);
    EXPECT_EQ(r.ok(), !c.finish_fails) << describe(r);
    EXPECT_EQ(done, c.used);
    EXPECT_EQ(read_file(target), c.used ? kNew : kOld);
    EXPECT_EQ(harness::file_exists(journal) || ::access(journal.c_str(), F_OK) == 0,
              !c.used && c.planted != Planted::kUnmarkedOwn);
    if (std::string(c.line).empty()) {
      EXPECT_TRUE(unused.empty());
    } else {
      ASSERT_EQ(unused.size(), 1u);
      EXPECT_EQ(unused[0], journal + ", left by an earlier run, was not used: " + c.line);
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
  std::string other = journal_path(prevs, id_of(prevs));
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

// Promise: a journal that an earlier release left at ".<name>.vekjournal" has no mark to vouch
// for it: it is never copied in, and, the run's own, it is removed and said.
TEST(Journal, AJournalOfAnEarlierReleaseIsNeverCopiedIn) {
  harness::TempDir dir;
  write_file(dir / "games.dat", kOld);
  const std::string journal = dir / ".games.dat.vekjournal";
  write_file(journal, kNew + std::string(32, 'v'));
  bool done = true;
  std::vector<std::string> unused;
  EXPECT_TRUE(finish_interrupted_rewrite(dir / "games.dat", done, unused).ok());
  EXPECT_FALSE(done);
  EXPECT_EQ(read_file(dir / "games.dat"), kOld);
  EXPECT_FALSE(file_exists(journal));
  EXPECT_EQ(unused,
            std::vector<std::string>{journal + ", left by an earlier run, was not used: the file "
                                               "carries no mark of a save in progress; it was "
                                               "removed"});
}

}  // namespace
