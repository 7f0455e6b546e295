// Replacing a file whole, on real files: the content, the file that receives it through links,
// the rewrite in place when the directory takes no new file, and the temporary files left.
#include "archive/store/safe_replace.h"

#include "archive/store/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/paths.h"
#include "support/harness.h"

namespace {

using harness::list_directory;
using harness::mode_of;
using harness::read_file;
using harness::write_file;

// The device and inode of what `path` itself is, as the journal's name takes them.
platform::FileId id_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Bytes that differ from one position to the next, so that a piece out of place shows.
std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

bool holds_temporary_file(const std::string& directory) {
  return std::ranges::any_of(list_directory(directory), [](const std::string& name) {
    return name.find(".vektmp.") != std::string::npos;
  });
}

class Replace : public testing::Test {
 protected:
  // A test stopped half-way must not leave a countdown armed for the tests after it.
  void SetUp() override { disarm(); }
  void TearDown() override { disarm(); }
  static void disarm() {
    platform::faults::open = {};
    platform::faults::write = {};
    platform::faults::read = {};
    platform::faults::reserve = {};
  }

  // Replaces `name` with the pieces, appended one by one.
  static platform::Result replace(Replacement& replacement, const std::string& name,
                                  const std::vector<std::string>& pieces) {
    platform::Offset size = 0;
    for (const std::string& piece : pieces)
      size += static_cast<platform::Offset>(piece.size());
    if (platform::Result r = begin_replacement(replacement, name); !r.ok()) return r;
    if (platform::Result r = reserve_room(replacement, size); !r.ok()) return r;
    for (const std::string& piece : pieces)
      append(replacement, piece.data(), piece.size());
    return finish_replacement(replacement);
  }

  harness::TempDir dir;
};

// Pieces smaller than the buffer, of its size, across its end, and far beyond it.
const std::vector<std::size_t> kAppendSizes[] = {
    {},
    {0},
    {1},
    {1 << 20},
    {(1 << 20) - 1, 1, 1},
    {1, 1 << 20},
    {(1 << 19) - 1, (1 << 19) + 1, 1},
    {100, 2'000'000, 100, 600'000},
    {3'000'000},
};

TEST_F(Replace, TheNewContentIsThePiecesInOrderWithThePermissionBitsKept) {
  std::string target = dir / "games.dat";
  unsigned seed = 0;
  for (const auto& sizes : kAppendSizes) {
    write_file(target, "old content");
    ::chmod(target.c_str(), 0640);
    std::vector<std::string> pieces;
    std::string expected, described;
    for (std::size_t size : sizes) {
      pieces.push_back(pattern(size, ++seed));
      expected += pieces.back();
      described += std::to_string(size) + " ";
    }
    Replacement replacement;
    platform::Result r = replace(replacement, target, pieces);
    EXPECT_TRUE(r.ok()) << described << describe(r);
    EXPECT_TRUE(replacement.new_content_in_place) << described;
    EXPECT_TRUE(read_file(target) == expected) << "pieces of " << described;
    EXPECT_EQ(mode_of(target), 0640u) << described;
    EXPECT_EQ(list_directory(dir.path), std::vector<std::string>{"games.dat"}) << described;
  }
}

// The content goes to the file that the links lead to, whatever the length of their targets;
// the links stay links.
TEST_F(Replace, ThroughLinksToTheFileTheyLeadTo) {
  struct LinkCase {
    const char* what;
    std::size_t target_length;
    bool target_exists;
  };
  const LinkCase kCases[] = {
      {"a short target", 10, true},
      {"a target of 256 bytes", 256, true},
      {"a target of 257 bytes", 257, true},
      {"a target longer than a path element", 1000, true},
      {"a long target not made yet", 700, false},
  };
  for (const LinkCase& c : kCases) {
    harness::TempDir here;
    // Directories of up to 200 characters lead to the file, so that the target is exactly
    // target_length bytes long.
    std::string target;
    while (c.target_length - target.size() > 210) {
      target += std::string(200, static_cast<char>('a' + target.size() % 26)) + "/";
      ASSERT_EQ(::mkdir((here / target).c_str(), 0755), 0) << c.what;
    }
    target += std::string(c.target_length - target.size(), 'f');
    if (c.target_exists) {
      write_file(here / target, "old");
      ::chmod((here / target).c_str(), 0604);
    }
    ASSERT_EQ(::symlink(target.c_str(), (here / "games.dat").c_str()), 0) << c.what;

    Replacement replacement;
    platform::Result r = replace(replacement, here / "games.dat", {"new content"});
    EXPECT_TRUE(r.ok()) << c.what << ": " << describe(r);
    EXPECT_EQ(replacement.target, here / target) << c.what;
    EXPECT_EQ(read_file(here / target), "new content") << c.what;
    struct stat info;
    ASSERT_EQ(::lstat((here / "games.dat").c_str(), &info), 0) << c.what;
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.what;
    if (c.target_exists) {
      EXPECT_EQ(mode_of(here / target), 0604u) << c.what;
    }
    EXPECT_FALSE(holds_temporary_file(here.path)) << c.what;
    EXPECT_FALSE(holds_temporary_file(platform::directory_of(here / target))) << c.what;
  }
}

TEST_F(Replace, ALinkLoopFailsAndCreatesNothing) {
  ASSERT_EQ(::symlink("prev.dat", (dir / "games.dat").c_str()), 0);
  ASSERT_EQ(::symlink("games.dat", (dir / "prev.dat").c_str()), 0);
  Replacement replacement;
  platform::Result r = begin_replacement(replacement, dir / "games.dat");
  EXPECT_EQ(r.what, "too many levels of symbolic links");
  EXPECT_EQ(describe_without_file(r), "too many levels of symbolic links");
  EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"games.dat", "prev.dat"}));
}

// Where the directory takes no new file, the file itself is rewritten: to the new length
// whether it grows or shrinks, and only when it exists.
TEST_F(Replace, InPlaceWhenTheDirectoryTakesNoNewFile) {
  struct InPlaceCase {
    const char* what;
    const char* old_content;
    std::string new_content;
  };
  const InPlaceCase kCases[] = {
      {"a file that grows", "old", pattern(3'000'000, 1)},
      {"a file that shrinks", "old content, the longer one", "new"},
      {"a file emptied", "old", ""},
  };
  std::string target = dir / "games.dat";
  for (const InPlaceCase& c : kCases) {
    write_file(target, c.old_content);
    ::chmod(target.c_str(), 0640);
    platform::faults::open = {1, EACCES};  // the temporary file
    Replacement replacement;
    platform::Result r = replace(replacement, target, {c.new_content});
    EXPECT_TRUE(r.ok()) << c.what << ": " << describe(r);
    EXPECT_EQ(replacement.by, ReplaceBy::kInPlace) << c.what;
    EXPECT_TRUE(replacement.new_content_in_place) << c.what;
    EXPECT_TRUE(read_file(target) == c.new_content) << c.what;
    EXPECT_EQ(mode_of(target), 0640u) << c.what;
    EXPECT_EQ(list_directory(dir.path), std::vector<std::string>{"games.dat"}) << c.what;
  }
}

TEST_F(Replace, NoFileAndADirectoryThatTakesNoneFailsAndCreatesNothing) {
  platform::faults::open = {1, EACCES};
  Replacement replacement;
  platform::Result r = begin_replacement(replacement, dir / "games.dat");
  EXPECT_EQ(describe_without_file(r),
            "no new file can be created in " + dir.path + ": Permission denied");
  EXPECT_EQ(list_directory(dir.path), std::vector<std::string>());
}

// An in-place rewrite that fails midway cannot keep the old content: it says so, and what
// was written stands.
TEST_F(Replace, InPlaceFailingMidwaySaysSo) {
  std::string target = dir / "games.dat";
  std::string old_content(3 << 20, 'o'), new_content(3 << 20, 'n');
  write_file(target, old_content);
  platform::faults::open = {1, EACCES};
  platform::faults::write = {2, ENOSPC};
  Replacement replacement;
  platform::Result r = replace(replacement, target,
                               {new_content.substr(0, 1 << 20),
                                new_content.substr(1 << 20, 1 << 20), new_content.substr(2 << 20)});
  EXPECT_EQ(describe_without_file(r), "write failed: No space left on device");
  EXPECT_EQ(replacement.by, ReplaceBy::kInPlace);
  EXPECT_FALSE(replacement.new_content_in_place);
  std::string after = read_file(target);
  EXPECT_EQ(after.size(), old_content.size());
  EXPECT_TRUE(after == new_content.substr(0, 1 << 20) + old_content.substr(1 << 20));
}

// Only the temporary files of the file just saved go: regular files of the running user, six
// characters of mkstemp's after its own prefix. Files that merely look alike stay, and so do a
// link, a directory and another user's file that bear such a name.
TEST_F(Replace, RemovesOnlyTheTemporaryFilesOfItsOwnTarget) {
  enum class Kind { kFile, kLink, kDirectory, kOtherUsers };
  struct NameCase {
    const char* name;
    Kind kind;
    bool removed;
  };
  const NameCase kNames[] = {
      {".games.dat.vektmp.AbC123", Kind::kFile, true},
      {".games.dat.vektmp.zzzzzz", Kind::kFile, true},
      {".games.dat.vektmp.AbC12", Kind::kFile, false},
      {".games.dat.vektmp.AbC1234", Kind::kFile, false},
      {".games.dat.vektmp.AbC-23", Kind::kFile, false},
      {".games.dat.vektmp.AbC.23", Kind::kFile, false},
      {".prev.dat.vektmp.AbC123", Kind::kFile, false},
      {"games.dat.vektmp.AbC123", Kind::kFile, false},
      {".games.dat.vektmp.", Kind::kFile, false},
      {".games.dat.old.AbC123", Kind::kFile, false},
      {"x.games.dat.vektmp.AbC123", Kind::kFile, false},
      {".games.dat.vektmp.Link01", Kind::kLink, false},
      {".games.dat.vektmp.Dir001", Kind::kDirectory, false},
      {".games.dat.vektmp.Other1", Kind::kOtherUsers, !harness::running_as_root()},
  };
  write_file(dir / "elsewhere", "someone's");
  for (const NameCase& n : kNames) {
    std::string path = dir / n.name;
    if (n.kind == Kind::kLink) {
      ASSERT_EQ(::symlink("elsewhere", path.c_str()), 0);
    } else if (n.kind == Kind::kDirectory) {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    } else {
      write_file(path, "someone's");
      if (n.kind == Kind::kOtherUsers && harness::running_as_root()) {
        ASSERT_EQ(::chown(path.c_str(), harness::kNobody, harness::kNobody), 0);
      }
    }
  }
  Replacement replacement;
  ASSERT_TRUE(replace(replacement, dir / "games.dat", {"new"}).ok());
  for (const NameCase& n : kNames)
    EXPECT_EQ(harness::file_exists(dir / n.name), !n.removed) << n.name;
  EXPECT_EQ(read_file(dir / "elsewhere"), "someone's");
}

// A name of any length gets a temporary file of a name that the directory takes, and loses it.
TEST_F(Replace, ATargetNameOfAnyLengthIsReplaced) {
  const std::size_t kLengths[] = {1, 240, 241, 242, 250, 254, 255};
  for (std::size_t length : kLengths) {
    std::string target = dir / std::string(length, 'n');
    write_file(target, "old");
    Replacement replacement;
    platform::Result r = replace(replacement, target, {"new"});
    EXPECT_TRUE(r.ok()) << length << ": " << describe(r);
    EXPECT_EQ(replacement.by, ReplaceBy::kRename) << length;
    EXPECT_EQ(read_file(target), "new") << length;
    EXPECT_FALSE(holds_temporary_file(dir.path)) << length;
    ::unlink(target.c_str());
  }
}

// A file with a second name is rewritten where it stands, through a journal, so that both
// names keep reaching it.
TEST_F(Replace, AFileWithASecondNameGoesThroughTheJournal) {
  std::string target = dir / "games.dat", other = dir / "copy.dat";
  write_file(target, "old content");
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  std::string new_content = pattern(3'000'000, 7);
  Replacement replacement;
  platform::Result r = replace(replacement, target, {new_content});
  EXPECT_TRUE(r.ok()) << describe(r);
  EXPECT_EQ(replacement.by, ReplaceBy::kJournal);
  EXPECT_TRUE(replacement.new_content_in_place);
  EXPECT_TRUE(read_file(target) == new_content);
  EXPECT_TRUE(read_file(other) == new_content);
  EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"copy.dat", "games.dat"}));
}

// The copy from the journal fails midway: the journal, whole and synced, stays, and the next
// start finishes the copy.
TEST_F(Replace, ACopyFromTheJournalThatFailsIsFinishedAtTheNextStart) {
  std::string target = dir / "games.dat", other = dir / "copy.dat";
  std::string old_content(3 << 20, 'o'), new_content = pattern(3 << 20, 8);
  write_file(target, old_content);
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  // Writes 1 to 3 are the journal's content, 4 the copy's first block.
  platform::faults::write = {5, ENOSPC};
  Replacement replacement;
  platform::Result r = replace(replacement, target,
                               {new_content.substr(0, 1 << 20),
                                new_content.substr(1 << 20, 1 << 20), new_content.substr(2 << 20)});
  EXPECT_EQ(replacement.by, ReplaceBy::kJournal);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(replacement.new_content_in_place);
  std::string journal = journal_path(target, id_of(target));
  EXPECT_NE(describe(r).find("write failed: No space left on device; the new content waits in " +
                             journal),
            std::string::npos)
      << describe(r);
  // Cut short after its first block.
  std::string cut = read_file(target);
  EXPECT_TRUE(cut == new_content.substr(0, 1 << 20) + old_content.substr(1 << 20));
  ASSERT_TRUE(harness::file_exists(journal));

  bool done = false;
  std::vector<std::string> distrusted;
  r = finish_interrupted_rewrite(target, done, distrusted);
  EXPECT_TRUE(r.ok()) << describe(r);
  EXPECT_TRUE(distrusted.empty());
  EXPECT_TRUE(done);
  EXPECT_TRUE(read_file(target) == new_content);
  EXPECT_TRUE(read_file(other) == new_content);
  EXPECT_EQ(list_directory(dir.path), (std::vector<std::string>{"copy.dat", "games.dat"}));
}

// Where the room for the new content cannot be had, a rewrite in place, through a journal or
// without one, never begins: the old file stays byte for byte, nothing is left beside it, and
// the caller is told to keep the list elsewhere.
TEST_F(Replace, NoRoomForTheNewContentLeavesTheOldFileWhole) {
  struct RoomCase {
    const char* what;
    bool second_name;  // the way is the journal
    bool no_new_file;  // the way is the last resort, in place without a journal
  };
  const RoomCase kCases[] = {
      {"through the journal", true, false},
      {"in place without a journal", false, true},
  };
  for (const RoomCase& c : kCases) {
    harness::TempDir here;
    std::string target = here / "games.dat";
    write_file(target, "old content");
    if (c.second_name) {
      ASSERT_EQ(::link(target.c_str(), (here / "copy.dat").c_str()), 0);
    }
    if (c.no_new_file) platform::faults::open = {1, EACCES};
    platform::faults::reserve = {1, ENOSPC};
    Replacement replacement;
    platform::Result r = replace(replacement, target, {pattern(3'000'000, 3)});
    disarm();
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_NE(describe(r).find("No space left on device"), std::string::npos) << describe(r);
    EXPECT_TRUE(replacement.keep_beside) << c.what;
    EXPECT_FALSE(replacement.new_content_in_place) << c.what;
    EXPECT_EQ(read_file(target), "old content") << c.what;
    EXPECT_EQ(list_directory(here.path).size(), c.second_name ? 2u : 1u) << c.what;
  }
}

// Where no journal can be made, a file with a second name is never renamed over: the run's own
// file is rewritten in place as the last resort, and another owner's file is left whole, for
// the caller to keep the list beside it.
TEST_F(Replace, WithoutAJournalAFileWithASecondNameOrAnotherOwnerIsNeverRenamedOver) {
  struct NoJournalCase {
    const char* what;
    bool second_name;
    bool another_owner;
    bool in_place;
  };
  const NoJournalCase kCases[] = {
      {"the run's own file with a second name", true, false, true},
      {"another owner's file", false, true, false},
      {"another owner's file with a second name", true, true, false},
  };
  for (const NoJournalCase& c : kCases) {
    if (c.another_owner && !harness::running_as_root()) continue;
    harness::TempDir here;
    std::string target = here / "games.dat";
    write_file(target, "old content");
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    if (c.second_name) {
      ASSERT_EQ(::link(target.c_str(), (here / "copy.dat").c_str()), 0);
    }
    if (c.another_owner) {
      ASSERT_EQ(::chown(target.c_str(), harness::kNobody, harness::kNobody), 0);
    }
    platform::faults::open = {1, EACCES};  // the journal, or the temporary file
    Replacement replacement;
    platform::Result r = replace(replacement, target, {"new content"});
    disarm();
    struct stat after;
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
    EXPECT_EQ(r.ok(), c.in_place) << c.what << ": " << describe(r);
    EXPECT_EQ(replacement.keep_beside, !c.in_place) << c.what;
    EXPECT_EQ(read_file(target), c.in_place ? "new content" : "old content") << c.what;
    if (c.in_place) {
      EXPECT_EQ(replacement.by, ReplaceBy::kInPlace) << c.what;
    }
  }
}

// The last look: a target that another program changes after the new content was written, and
// before it takes the target's place, is left as that program made it, whichever the way.
TEST_F(Replace, ATargetChangedBeforeTheLastMomentIsLeftAlone) {
  for (bool second_name : {false, true}) {
    harness::TempDir here;
    std::string target = here / "games.dat";
    write_file(target, "old content");
    if (second_name) {
      ASSERT_EQ(::link(target.c_str(), (here / "copy.dat").c_str()), 0);
    }
    const Reached loaded = reached_by(target);
    Replacement replacement;
    ASSERT_TRUE(begin_replacement(replacement, target, &loaded).ok());
    append(replacement, "new content", 11);
    write_file(target, "old content, and a record more");
    platform::Result r = finish_replacement(replacement);
    EXPECT_EQ(describe_without_file(r), "it was changed by another program") << second_name;
    EXPECT_TRUE(replacement.keep_beside);
    EXPECT_FALSE(replacement.new_content_in_place);
    EXPECT_EQ(read_file(target), "old content, and a record more");
    EXPECT_EQ(list_directory(here.path).size(), second_name ? 2u : 1u);
  }
}

// A journal cut short anywhere, or with a byte of its content changed, is not what the file's
// mark names: the start fails, saying that the file may be part old, part new, copies nothing
// in, and leaves the file, its mark and the journal as they are. The journal itself is finished.
TEST_F(Replace, AJournalThatIsNotWhatTheMarkNamesIsNeverCopiedIn) {
  std::string target = dir / "games.dat", other = dir / "copy.dat";
  write_file(target, "old content");
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  const std::string journal = journal_path(target, id_of(target));
  // A whole journal and the mark, left by a copy that failed at its first write.
  platform::faults::write = {2, ENOSPC};
  Replacement replacement;
  ASSERT_FALSE(replace(replacement, target, {"the new content"}).ok());
  disarm();
  const std::string whole = read_file(journal);
  ASSERT_EQ(whole, "the new content");

  std::vector<std::string> broken;
  for (std::size_t length = 0; length < whole.size(); ++length)
    broken.push_back(whole.substr(0, length));
  for (std::size_t at = 0; at < whole.size(); ++at) {
    broken.push_back(whole);
    broken.back()[at] = static_cast<char>(broken.back()[at] ^ 0x20);
  }
  for (const std::string& b : broken) {
    // Written through the journal's own inode, which the mark names.
    int fd = ::open(journal.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    ::close(fd);
    bool done = true;
    std::vector<std::string> unused;
    platform::Result r = finish_interrupted_rewrite(target, done, unused);
    std::string what = testing::PrintToString(b);
    EXPECT_FALSE(r.ok()) << what;
    EXPECT_FALSE(done) << what;
    EXPECT_EQ(read_file(target), "old content") << what;
    EXPECT_TRUE(harness::file_exists(journal)) << what;
  }

  int fd = ::open(journal.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
  ::close(fd);
  bool done = false;
  std::vector<std::string> unused;
  EXPECT_TRUE(finish_interrupted_rewrite(target, done, unused).ok());
  EXPECT_TRUE(done);
  EXPECT_TRUE(unused.empty());
  EXPECT_EQ(read_file(other), "the new content");
  EXPECT_FALSE(harness::file_exists(journal));
  EXPECT_LT(::getxattr(target.c_str(), "user.vekarchive.rewrite", nullptr, 0), 0);
}

}  // namespace
