// The side files on real files: their names, dated and random, a taken name passed over
// whatever stands at it, and the copy of a file as it was.
#include "archive/store/side_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/io.h"
#include "support/harness.h"

namespace {

using harness::list_directory;
using harness::mode_of;
using harness::read_file;
using harness::write_file;

// The name that a draw of zeros gives beside `name`, at each second from now on for a while:
// the clock may tick between the test and the side file.
std::vector<std::string> zero_names(const std::string& name, const char* mark) {
  std::vector<std::string> names;
  std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 5; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    names.push_back(name + mark + stamp + "-aaaaaaaa");
  }
  return names;
}

class SideFile : public testing::Test {
 protected:
  void SetUp() override { platform::faults::random_draw = {}; }
  void TearDown() override {
    platform::faults::random_draw = {};
    platform::faults::write = {};
  }

  // Writes `content` to a new side file of games.dat; its name, or "" on failure.
  std::string side_file(const std::string& content) {
    Replacement replacement;
    platform::Result r = begin_side_file(replacement, dir / "games.dat", ".unsaved-");
    if (r.ok()) {
      append(replacement, content.data(), content.size());
      r = finish_replacement(replacement);
    }
    EXPECT_TRUE(r.ok()) << replacement.target << " " << describe(r);
    return r.ok() ? replacement.target : "";
  }

  harness::TempDir dir;
};

TEST_F(SideFile, IsNamedByTheDateAndARandomPart) {
  std::string first = side_file("one");
  std::string second = side_file("two");
  const std::regex form(dir.path + R"(/games\.dat\.unsaved-\d{8}-\d{6}-[a-z2-7]{8})");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(read_file(first), "one");
  EXPECT_EQ(read_file(second), "two");
}

// Whatever stands at the name drawn first, the side file is made at another, and what stood
// there is as it was: a link is not followed, a FIFO not opened.
TEST_F(SideFile, ANameTakenByAnythingIsPassedOverForAnother) {
  enum class Kind { kFile, kLink, kDanglingLink, kDirectory, kFifo };
  for (Kind kind : {Kind::kFile, Kind::kLink, Kind::kDanglingLink, Kind::kDirectory, Kind::kFifo}) {
    harness::TempDir elsewhere;
    const std::string victim = elsewhere / "victim";
    write_file(victim, "someone's bytes");
    std::vector<std::string> taken = zero_names(dir / "games.dat", ".unsaved-");
    for (const std::string& name : taken) {
      switch (kind) {
        case Kind::kFile:
          write_file(name, "taken");
          break;
        case Kind::kLink:
          ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
          break;
        case Kind::kDanglingLink:
          ASSERT_EQ(::symlink((elsewhere / "missing").c_str(), name.c_str()), 0);
          break;
        case Kind::kDirectory:
          ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
          break;
        case Kind::kFifo:
          ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
          break;
      }
    }
    platform::faults::random_draw = {1, 0};
    std::string made = side_file("the run's list");
    auto k = static_cast<int>(kind);
    EXPECT_NE(made, "") << k;
    EXPECT_EQ(std::find(taken.begin(), taken.end(), made), taken.end()) << k;
    EXPECT_EQ(platform::faults::random_draw.remaining, 0) << "the draw of zeros was made, " << k;
    EXPECT_EQ(read_file(made), "the run's list") << k;
    EXPECT_EQ(read_file(victim), "someone's bytes") << k;
    EXPECT_FALSE(harness::file_exists(elsewhere / "missing")) << k;
    if (kind == Kind::kFile) {
      EXPECT_EQ(read_file(taken[0]), "taken");
    }
    for (const std::string& name : list_directory(dir.path))
      std::filesystem::remove_all(dir / name);
  }
}

TEST_F(SideFile, ADirectoryThatTakesNoFileFailsAtOnceAndNamesTheFile) {
  Replacement replacement;
  platform::Result r = begin_side_file(replacement, dir / "missing/games.dat", ".unsaved-");
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_EQ(describe_without_file(r), "cannot be created: No such file or directory");
  EXPECT_TRUE(std::regex_match(
      replacement.target,
      std::regex(dir.path + R"(/missing/games\.dat\.unsaved-\d{8}-\d{6}-[a-z2-7]{8})")))
      << replacement.target;
}

// A copy of blocks of every size around its block, with the original's permission bits, which
// may be wider than the creation mode gives.
TEST_F(SideFile, TheCopyHoldsTheBytesAndThePermissionBits) {
  struct Case {
    std::size_t size;
    mode_t mode;
  };
  for (Case c : {Case{0, 0600}, Case{1, 0644}, Case{(1 << 20) - 1, 0640}, Case{1 << 20, 0666},
                 Case{3 * (1 << 20) + 5, 0604}}) {
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i)
      bytes[i] = static_cast<char>((i * 7919) >> 3);
    const std::string original = dir / "games.dat";
    write_file(original, bytes);
    ASSERT_EQ(::chmod(original.c_str(), c.mode), 0);
    platform::File file;
    ASSERT_TRUE(platform::open(original, platform::OpenOptions::kRead, 0, file).ok());
    std::string copy;
    platform::Result r = keep_copy(file, original, ".before-fix-", copy);
    EXPECT_TRUE(r.ok()) << c.size << " " << describe(r);
    EXPECT_TRUE(std::regex_match(
        copy, std::regex(dir.path + R"(/games\.dat\.before-fix-\d{8}-\d{6}-[a-z2-7]{8})")))
        << copy;
    EXPECT_TRUE(read_file(copy) == bytes) << c.size;
    EXPECT_EQ(mode_of(copy), c.mode) << c.size;
    EXPECT_TRUE(read_file(original) == bytes) << c.size;
    ::unlink(copy.c_str());
  }
}

TEST_F(SideFile, ACopyThatCannotBeWrittenLeavesNothing) {
  const std::string original = dir / "games.dat";
  write_file(original, "damaged");
  platform::File file;
  ASSERT_TRUE(platform::open(original, platform::OpenOptions::kRead, 0, file).ok());
  platform::faults::write = {1, ENOSPC};
  std::string copy;
  platform::Result r = keep_copy(file, original, ".before-fix-", copy);
  EXPECT_EQ(describe_without_file(r), "write failed: No space left on device");
  EXPECT_NE(copy, "");
  EXPECT_EQ(list_directory(dir.path), std::vector<std::string>{"games.dat"});
}

}  // namespace
