// The pieces of a message put in their places, and the plain line ends.
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks placeholder filling, the untranslated texts and the plain line end by exact comparison.
// The filling cases are rows of one table, run in a single loop; the other tests call the
// functions directly and share no state with it.
struct FillCase {
  const char* what;
  const char* pattern;
  std::initializer_list<std::string_view> values;
  const char* filled;
};

TEST(MessagePieces, FillPutsEachValueWhereItsNumberStands) {
  // Filling is one pass over the pattern: with the values "{2}" and "x", "{1}: {2}" gives "{2}:
  // x", where scanning the result again would give "x: x".
  const FillCase cases[] = {
      {"in order",
       "{1} was not saved: {2}",
       {"games.dat", "no room"},
       "games.dat was not saved: no room"},
      {"in a translation's own order", "{2}: {1}", {"a", "b"}, "b: a"},
      {"one value twice", "move it over {1} (mv {2} {1})", {"g", "k"}, "move it over g (mv k g)"},
      {"a value holding a placeholder is left as it is", "{1}: {2}", {"{2}", "x"}, "{2}: x"},
      {"a number without its value goes", "[{1}{3}]", {"a"}, "[a]"},
      {"braces that are no placeholder stay", "{x} {10} {", {"a"}, "{x} {10} {"},
      {"a doubled brace is one brace", "{{1}} {1}", {"a"}, "{1}} a"},
      {"no placeholder at all", "nothing to fill", {"a"}, "nothing to fill"},
  };
  for (const FillCase& c : cases)
    EXPECT_EQ(platform::fill(c.pattern, c.values), c.filled) << c.what;
}

TEST(MessagePieces, WithoutACatalogueTheyAreTheEnglishTexts) {
  EXPECT_STREQ(tr("end of input; stopping without saving"),
               "end of input; stopping without saving");
  // Only the form is chosen here: {1} stays in the text, and zero takes the plural.
  EXPECT_STREQ(trn("{1} game", "{1} games", 1), "{1} game");
  EXPECT_STREQ(trn("{1} game", "{1} games", 0), "{1} games");
  EXPECT_STREQ(trn("{1} game", "{1} games", 1ULL << 40), "{1} games");
}

TEST(MessagePieces, PlainLinesEndInTheSystemsLineEnd) {
  EXPECT_STREQ(platform::plain_line_end(), "\n");
  EXPECT_EQ(platform::plain_lines("Usage: a\n\nb\n"), "Usage: a\n\nb\n");
  // A last line without an end gets none added.
  EXPECT_EQ(platform::plain_lines("no end"), "no end");
}

}  // namespace
