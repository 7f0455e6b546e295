// Reading a number: every rule of the reader, and where the next read starts.
#include "console/number_reader.h"

#include <gtest/gtest.h>

#include "console/dialogue.h"
#include "support/console_session.h"

namespace {

struct NumberCase {
  const char* input;
  std::int32_t value;
  const char* rest;  // the text that the next read yields
};

const NumberCase kCases[] = {
    {"42\nnext\n", 42, "next"},
    {"42 apples\nnext\n", 42, "next"},
    {"-7\nnext\n", -7, "next"},
    {"+7\nnext\n", 7, "next"},
    {"$1F\nnext\n", 31, "next"},
    {"$1f\nnext\n", 31, "next"},
    {"%101\nnext\n", 5, "next"},
    {"word\nnext\n", 0, "next"},
    {"- 5\nnext\n", 0, "next"},
    {"12.5\nnext\n", 12, "next"},
    {"-2147483648\nnext\n", -2147483648, "next"},
    {"2147483647\nnext\n", 2147483647, "next"},
    {"$FFFFFFFF\nnext\n", -1, "next"},
    {"$80000000\nnext\n", -2147483647 - 1, "next"},
    {"$000000000000001\nnext\n", 1, "next"},  // leading zeros are not significant digits
    {"-$1\nnext\n", -1, "next"},
    {"\n\n  5x\nnext\n", 5, "next"},  // empty lines and blanks are skipped
    {"\t 9\r\nnext\r\n", 9, "next"},
    {"\r\n\r\n3\r\nnext\n", 3, "next"},
    // Out of range reads as 0, its digits consumed and the rest of its line dropped.
    {"2147483648\nnext\n", 0, "next"},
    {"-2147483649\nnext\n", 0, "next"},
    {"99999999999999999999999 7\nnext\n", 0, "next"},
    {"$100000000\nnext\n", 0, "next"},
    {"%111111111111111111111111111111111\nnext\n", 0, "next"},
    // Binary digits give the value itself, not 32 bits in two's complement as hexadecimal.
    {"%10000000000000000000000000000000\nnext\n", 0, "next"},
    {"-%10000000000000000000000000000000\nnext\n", -2147483647 - 1, "next"},
    {"%1111111111111111111111111111111\nnext\n", 2147483647, "next"},
    {"$\nnext\n", 0, "next"},
    {"+\nnext\n", 0, "next"},
    {"\rx\nnext\n", 0, "next"},  // a lone CR is a character, not a line end
};

TEST(ReadNumber, FollowsEveryRuleAndDropsTheRestOfItsLine) {
  for (const NumberCase& c : kCases) {
    harness::ConsoleSession session(c.input);
    EXPECT_EQ(read_number(), c.value) << "input: " << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(std::string(view(read_text())), c.rest)
        << "input: " << testing::PrintToString(std::string(c.input));
  }
}

TEST(ReadNumber, LastLineWithoutLineEndCounts) {
  harness::ConsoleSession session("  17");
  EXPECT_EQ(read_number(), 17);
}

TEST(ReadNumber, EndOfInputBeforeAnyDigitStopsTheRun) {
  for (const char* input : {"", "\n\n   \n", " \t"}) {
    harness::ConsoleSession session(input);
    try {
      read_number();
      ADD_FAILURE() << "no stop for " << testing::PrintToString(std::string(input));
    } catch (const Stop& stop) {
      EXPECT_EQ(stop.status, 1);
    }
    EXPECT_EQ(session.errors(), "vekarchive: end of input; stopping without saving\r\n");
  }
}

}  // namespace
