// The names kept for the program's own files: every kind refused in any directory and through
// a link, and the names that only look alike left to the user.
#include "archive/store/kept_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"

namespace {

// Each row pairs a path with the exact phrase that kept_name must return for it. The paths are
// passed as plain text: the table test creates none of them on disk.
struct NameCase {
  const char* name;
  const char* kept;  // nullptr: a name the user may take
};

// The near misses mark the edges of each rule. "giornale.vekjournal" is free for want of a leading
// dot, "games.dat.unsaved" for want of the final dash, though "sub/prev.dat.unsaved-" is kept with
// nothing after it. Case counts, and a kept name that is only a directory, as in
// ".vekjournal/marzo", does not.
const NameCase kNames[] = {
    {".games.dat.vektmp.ABCDEF", "a temporary file of a save"},
    {".prev.dat.vektmp.x1y2z3", "a temporary file of a save"},
    {"stampe/.games.dat.vektmp.ABCDEF", "a temporary file of a save"},
    {"/tmp/a/.altro.vektmp.", "a temporary file of a save"},
    {".vektmp.x", "a temporary file of a save"},
    {".games.dat.vekjournal", "the journal of a save"},
    {".prev.dat.vekjournal", "the journal of a save"},
    {".games.dat.vekjournal-8-1234", "the journal of a save"},
    {"dati/.2049-1234.vekjournal", "the journal of a save"},
    {".vekjournal", "the journal of a save"},
    {"games.dat.unsaved-20261223-134501-k2m7xqaf", "a file where a save kept its list"},
    {"games.dat.unsaved-20261223-134501", "a file where a save kept its list"},
    {"prev.dat.unsaved-x", "a file where a save kept its list"},
    {"sub/prev.dat.unsaved-", "a file where a save kept its list"},
    {"games.dat.before-fix-20261223-134501-k2m7xqaf", "the copy that a check --fix kept of a file"},
    {"prev.dat.before-fix-1", "the copy that a check --fix kept of a file"},
    {"games.dat.before-replace-20261223-134501-k2m7xqaf",
     "the copy that an import --replace kept of a file"},
    {"sub/prev.dat.before-replace-", "the copy that an import --replace kept of a file"},
    {"vektmp.txt", nullptr},
    {"games.vektmp.txt", nullptr},
    {"vekjournal", nullptr},
    {"giornale.vekjournal", nullptr},
    {".vekjournal/marzo", nullptr},
    {".games.dat.vektmp/marzo", nullptr},
    {"games.dat.unsaved", nullptr},
    {"xgames.dat.unsaved-1", nullptr},
    {"games.dat.unsaved-1/marzo", nullptr},
    {"Games.dat.unsaved-1", nullptr},
    {"games.dat.before-fix", nullptr},
    {"games.dat.before-replace", nullptr},
    {"games.dat", nullptr},
    {".games.dat", nullptr},
    {"marzo", nullptr},
    {"", nullptr},
};

TEST(KeptNames, AreKnownByTheLastPartOfThePath) {
  for (const NameCase& c : kNames) {
    const char* kept = kept_name(c.name);
    // A std::string cannot be built from a null pointer, so "free" stands for null on both sides.
    // No phrase in the table is "free", so a null never matches a kept name.
    EXPECT_EQ(kept == nullptr ? std::string("free") : std::string(kept),
              c.kept == nullptr ? std::string("free") : std::string(c.kept))
        << c.name;
  }
}

TEST(KeptNames, AreKnownThroughTheLinksThatLeadToThem) {
  harness::TempDir dir;
  // The journal is never created, so the link dangles: its target's name alone must decide.
  ASSERT_EQ(::symlink(".games.dat.vekjournal", (dir / "elenco").c_str()), 0);
  // Two steps, verso to elenco to the journal's name, so reading one link is not enough.
  ASSERT_EQ(::symlink("elenco", (dir / "verso").c_str()), 0);
  // Being a link does not make a name kept.
  ASSERT_EQ(::symlink("marzo.txt", (dir / "libero").c_str()), 0);
  EXPECT_STREQ(kept_name(dir / "elenco"), "the journal of a save");
  EXPECT_STREQ(kept_name(dir / "verso"), "the journal of a save");
  EXPECT_EQ(kept_name(dir / "libero"), nullptr);
}

}  // namespace
