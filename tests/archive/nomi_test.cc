// NOMI: storing cuts at 60 characters; equality is byte for byte.
#include "archive/nomi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks storing and comparing through one helper, which stores a text into a new NOMI and returns
// it, so that the tests see what store left and not the text as given.
NOMI nomi(std::string_view text) {
  NOMI n;
  store(n, text);
  return n;
}

TEST(Nomi, StoringKeepsAtMostSixtyCharacters) {
  EXPECT_EQ(view(nomi(std::string(75, 'x'))), std::string(60, 'x'));
  EXPECT_EQ(view(nomi(std::string(60, 'y'))), std::string(60, 'y'));
  EXPECT_EQ(view(nomi("")), "");
  EXPECT_EQ(nomi("abc").length, 3);
}

TEST(Nomi, StoringAShorterTextClearsWhatALongerOneLeft) {
  NOMI n = nomi(std::string(60, 'z'));
  store(n, "ab");
  // Starts at 2, the length of "ab": the positions from there on held z before the second store.
  for (std::size_t i = 2; i < kNomiCapacity; ++i)
    EXPECT_EQ(n.text[i], 0) << i;
}

// The texts as given, before store cuts them, so a and b may differ where equal is true.
struct EqualityCase {
  std::string a, b;
  bool equal;
};

TEST(Nomi, EqualityIsSameLengthAndSameBytes) {
  const EqualityCase cases[] = {
      {"Zelda", "Zelda", true},
      {"Zelda", "zelda", false},
      {"Zelda", "Zelda ", false},
      {" Zelda", "Zelda", false},
      {"", "", true},
      {"", " ", false},
      {"Perch\x8A", "Perch\x8A", true},
      {"Perch\x8A", "Perche", false},
      {std::string(70, 'q'), std::string(60, 'q'), true},  // both cut to 60
  };
  for (const EqualityCase& c : cases)
    EXPECT_EQ(nomi(c.a) == nomi(c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
}

}  // namespace
