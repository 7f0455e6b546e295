// The conversion between code page 437 and UTF-8: every byte both ways, characters that code
// page 437 lacks, bytes that are no UTF-8, and sequences cut across reads.
#include "utf8/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace utf8;

struct Converters {
  Converter to_utf8, to_cp437;
  Converters() {
    EXPECT_TRUE(open_to_utf8(to_utf8).ok());
    EXPECT_TRUE(open_to_cp437(to_cp437).ok());
  }
  ~Converters() {
    close_converter(to_utf8);
    close_converter(to_cp437);
  }
};

// Converts the pieces one call each, then ends the stream.
std::string convert_pieces(Converter& converter, std::initializer_list<std::string> pieces) {
  std::string out;
  for (const std::string& piece : pieces)
    convert(converter, piece, out);
  finish(converter, out);
  return out;
}

TEST(Cp437, EveryByteGoesToUtf8AndBack) {
  Converters c;
  for (int byte = 0; byte < 256; ++byte) {
    std::string one(1, static_cast<char>(byte));
    std::string text = convert_pieces(c.to_utf8, {one});
    EXPECT_EQ(convert_pieces(c.to_cp437, {text}), one) << "byte " << byte;
    // Controls and ASCII pass unchanged, so line ends and keys keep their meaning.
    if (byte < 128) {
      EXPECT_EQ(text, one) << "byte " << byte;
    }
  }
}

TEST(Cp437, TheProgramsOwnCharacters) {
  Converters c;
  EXPECT_EQ(convert_pieces(c.to_utf8, {"non \x8A in archivio, n\xF8 1\r\n"}),
            "non \xC3\xA8 in archivio, n\xC2\xB0 1\r\n");
  EXPECT_EQ(convert_pieces(c.to_cp437, {"Caff\xC3\xA8 n\xC2\xB0 1\n"}), "Caff\x8A n\xF8 1\n");
}

struct Utf8Case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(Cp437, WhatCodePage437CannotHoldBecomesOneQuestionMark) {
  const Utf8Case cases[] = {
      {"euro sign", "1\xE2\x82\xAC.", "1?."},
      {"emoji, four bytes", "a\xF0\x9F\x98\x80z", "a?z"},
      {"Greek small alpha is in code page 437", "\xCE\xB1", "\xE0"},
      {"a byte that starts nothing", "a\xFFz", "a?z"},
      {"a lone continuation byte", "a\x80z", "a?z"},
      {"a lead byte followed by ASCII", "a\xC3z", "a?z"},
      {"an overlong slash", "\xC0\xAF/", "?\?/"},
      {"a cut sequence at the end of the stream", "ab\xE2\x82", "ab?"},
  };

  for (const Utf8Case& test : cases) {
    Converters c;
    EXPECT_EQ(convert_pieces(c.to_cp437, {test.in}), test.out) << test.what;
  }
}

TEST(Cp437, SequencesCutAcrossReadsAreJoined) {
  // Every cut of a text into two or three reads gives what one read gives.
  const std::string text = "\xC3\xA8z\xE2\x82\xAC\xC2\xB0\xF0\x9F\x98\x80z";
  Converters whole;
  const std::string expected = convert_pieces(whole.to_cp437, {text});
  ASSERT_EQ(expected, "\x8Az?\xF8?z");
  for (std::size_t i = 0; i <= text.size(); ++i) {
    for (std::size_t j = i; j <= text.size(); ++j) {
      Converters c;
      EXPECT_EQ(
          convert_pieces(c.to_cp437, {text.substr(0, i), text.substr(i, j - i), text.substr(j)}),
          expected)
          << "cut at " << i << " and " << j;
    }
  }
}

TEST(Cp437, LargePiecesConvertWhole) {
  Converters c;
  std::string in(100000, '\x8A');
  std::string out;
  convert(c.to_utf8, in, out);
  ASSERT_EQ(out.size(), 200000u);
  std::string back;
  convert(c.to_cp437, out, back);
  EXPECT_EQ(back, in);
}

}  // namespace
