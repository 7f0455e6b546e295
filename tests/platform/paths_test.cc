// Path helpers on real directories: the parts of a name, where links lead, and whether two
// names reach one file.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace {

using harness::TempDir;

struct PartsCase {
  const char* path;
  const char* directory;
  const char* base;
};

const PartsCase kParts[] = {
    {"games.dat", ".", "games.dat"},
    {"data/games.dat", "data", "games.dat"},
    {"/a/b/games.dat", "/a/b", "games.dat"},
    {"/games.dat", "/", "games.dat"},
    {"data/", "data", ""},
};

TEST(Parts, DirectoryAndBaseOfAName) {
  for (const PartsCase& c : kParts) {
    EXPECT_EQ(platform::directory_of(c.path), c.directory) << c.path;
    EXPECT_EQ(platform::base_of(c.path), c.base) << c.path;
  }
}

// The tests run inside a fresh directory, where names may be bare as the program's own are,
// and go back to where they were even when an assertion stopped them half-way.
class InFreshDirectory : public testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(::chdir(dir_.path.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

  static void link(const std::string& name, const std::string& target) {
    ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
  }

 private:
  TempDir dir_;
  std::string previous_;
};

using FollowLinks = InFreshDirectory;

struct FollowCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> links;  // name, target
  const char* path;
  const char* leads_to;
};

// Beside the links stand the file "plain" and the directory "sub".
const FollowCase kFollows[] = {
    {"a file", {}, "plain", "plain"},
    {"a name that does not exist", {}, "missing", "missing"},
    {"a link beside its target", {{"link", "plain"}}, "link", "plain"},
    {"a relative target, from the link's directory",
     {{"sub/up", "../plain"}},
     "sub/up",
     "sub/../plain"},
    {"an absolute target", {{"null", "/dev/null"}}, "null", "/dev/null"},
    {"a chain through a directory to a file not made yet",
     {{"a", "b"}, {"b", "sub/c"}, {"sub/c", "d"}},
     "a",
     "sub/d"},
};

TEST_F(FollowLinks, LeadsToTheNameAtTheEndOfTheChain) {
  harness::write_file("plain", "");
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  for (const FollowCase& c : kFollows) {
    for (const auto& [name, target] : c.links)
      link(name, target);
    std::string path = c.path;
    platform::Result r = platform::follow_links(path);
    EXPECT_TRUE(r.ok()) << c.what << ": " << describe(r);
    EXPECT_EQ(path, c.leads_to) << c.what;
    for (const auto& [name, target] : c.links)
      ::unlink(name);
  }
}

TEST_F(FollowLinks, ALoopFails) {
  link("self", "self");
  link("ping", "sub/pong");
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  link("sub/pong", "../ping");
  for (const char* name : {"self", "ping"}) {
    std::string path = name;
    platform::Result r = platform::follow_links(path);
    EXPECT_EQ(r.what, "too many levels of symbolic links") << name;
    EXPECT_EQ(r.error, 0) << name;
    EXPECT_FALSE(r.file.empty()) << name;
  }
}

// As long a chain as the system follows itself, and not one link more.
TEST_F(FollowLinks, FollowsAsLongAChainAsTheSystemDoes) {
  harness::write_file("end", "");
  std::string previous = "end";
  for (int length = 1; length <= 41; ++length) {
    std::string name = "l" + std::to_string(length);
    link(name, previous);
    previous = name;
    struct stat info;
    bool system_follows = ::stat(name.c_str(), &info) == 0;
    std::string path = name;
    platform::Result r = platform::follow_links(path);
    EXPECT_EQ(r.ok(), system_follows) << length << " links: " << describe(r);
    if (system_follows) {
      EXPECT_EQ(path, "end") << length << " links";
    }
  }
}

using SameFile = InFreshDirectory;

struct SameCase {
  const char* a;
  const char* b;
  bool same;
};

// "file" and "other" exist; "hard" is a second name of "file", "soft" a link to it, "ahead" a
// link to "missing", which does not exist, and "sub" a directory.
const SameCase kSames[] = {
    {"file", "file", true},
    {"file", "./file", true},
    {"file", "hard", true},
    {"file", "soft", true},
    {"file", "sub/../file", true},
    {"file", "other", false},
    {"file", "missing", false},
    {"missing", "missing", true},
    {"missing", "./missing", true},
    {"missing", "sub/../missing", true},
    {"missing", "ahead", true},  // the link would create that very entry
    {"missing", "sub/missing", false},
    {"missing", "elsewhere", false},
};

TEST_F(SameFile, TellsWhetherTwoNamesReachOneFile) {
  harness::write_file("file", "x");
  harness::write_file("other", "x");
  ASSERT_EQ(::link("file", "hard"), 0);
  link("soft", "file");
  link("ahead", "missing");
  ASSERT_EQ(::mkdir("sub", 0755), 0);
  for (const SameCase& c : kSames) {
    EXPECT_EQ(platform::same_file(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(platform::same_file(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
}

}  // namespace
