// What the screen shows of the program's output: every control byte as its code page 437
// glyph, CR LF as a line end however the reads cut it, and the echo of the keys typed.
#include "utf8/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace utf8;

// The line editing of a terminal in its usual modes (stty sane): ^? erases, ^U kills, ^W
// erases a word, ^C and ^\ interrupt, ^D ends the input.
platform::LineEditing usual_editing() {
  platform::LineEditing editing;
  editing.echo = true;
  editing.newline_echoed = true;
  editing.cr_ends_line = true;
  editing.erase_by_backspace = true;
  editing.kill_by_backspace = true;
  editing.erase = 0x7F;
  editing.word_erase = 0x17;
  editing.kill = 0x15;
  editing.reprint = 0x12;
  editing.interrupt = 0x03;
  editing.quit = 0x1C;
  editing.end_of_file = 0x04;
  return editing;
}

struct Shown {
  Screen screen;
  Converter converter;
  Shown() { EXPECT_TRUE(open_to_utf8(converter).ok()); }
  ~Shown() { close_converter(converter); }

  // Shows the pieces one read each; the output ends after them.
  std::string pieces(const std::vector<std::string>& reads) {
    std::string out;
    for (const std::string& piece : reads)
      show(screen, converter, piece, out);
    finish_showing(screen, converter, out);
    return out;
  }
};

bool holds_a_control_but_line_ends(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

TEST(Screen, EveryControlByteIsShownAsItsCodePage437Glyph) {
  const char* const glyphs[32] = {
      " ",      "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022",
      "\u25D8", "\u25CB", "\u25D9", "\u2642", "\u2640", "\u266A", "\u266B", "\u263C",
      "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7", "\u25AC", "\u21A8",
      "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC",
  };
  for (int byte = 0; byte < 0x20; ++byte) {
    Shown shown;
    EXPECT_EQ(shown.pieces({"a" + std::string(1, static_cast<char>(byte)) + "b"}),
              std::string("a") + glyphs[byte] + "b")
        << "byte " << byte;
  }
  Shown shown;
  EXPECT_EQ(shown.pieces({"\x7F"}), "\u2302");
  // Everything else as before: ASCII as it is, the rest of code page 437 in UTF-8.
  EXPECT_EQ(shown.pieces({"Caff\x8A n\xF8 1 ~"}), "Caff\xC3\xA8 n\xC2\xB0 1 ~");
}

TEST(Screen, CrLfIsALineEndWhereverTheReadsCutIt) {
  const std::string output = "Mese  : 3\r\n\r\nVoto\r\r\n# \r";
  const std::string expected = "Mese  : 3\r\n\r\nVoto\u266A\r\n# \u266A";
  for (std::size_t cut = 0; cut <= output.size(); ++cut) {
    for (std::size_t second = cut; second <= output.size(); ++second) {
      Shown shown;
      EXPECT_EQ(shown.pieces({output.substr(0, cut), output.substr(cut, second - cut),
                              output.substr(second)}),
                expected)
          << "cut at " << cut << " and " << second;
    }
  }
}

TEST(Screen, NoEscapeSequenceOfAStoredFieldReachesTheTerminal) {
  const std::string fields[] = {
      "\x1B]0;pwned\x07",                      // the window's title
      "\x1B]52;c;ZWNobyBwd25lZA==\x07",        // the clipboard
      "\x1B[?1049h\x1B[?25l",                  // the alternate screen, the cursor hidden
      "\x1B[6n",                               // a query the terminal answers as if typed
      "\x1B[3A\x1B[2K\r\b\b\t\n\x0B\x0C\x9B",  // moves and erasures
  };
  for (const std::string& field : fields) {
    Shown shown;
    shown.screen.echo.editing = usual_editing();
    std::string out = shown.pieces({"Gioco : " + field + "\r\n"});
    EXPECT_FALSE(holds_a_control_but_line_ends(out)) << out;
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
  }
  Shown shown;
  EXPECT_EQ(shown.pieces({"\x1B]0;x\x07\x1B[6n"}), "\u2190]0;x\u2022\u2190[6n");
}

// The terminal's echo of what was typed comes in the same output: a lone LF for a line end,
// BS SP BS for each character erased. As much of it as the keys can have asked for goes
// through, and nothing more.
TEST(Screen, TheEchoOfTheKeysGoesThroughAndNothingMore) {
  struct Case {
    const char* what;
    std::string typed;   // in code page 437, as written into the program's terminal
    std::string output;  // the echo, and what the program wrote
    std::string shown;
  };
  const Case cases[] = {
      {"a line typed", "Doom\r", "Doom\n", "Doom\r\n"},
      {"a line typed, then the program's lone LF", "Doom\r", "Doom\nx\n", "Doom\r\nx\u25D9"},
      {"a character erased", "Dx\x7Fo\r", "Dx\b \bo\n", "Dx\b \bo\r\n"},
      {"an erase at an empty line, where the echo sends nothing", "\x7F\r", "\n\b", "\r\n\u25D8"},
      {"backspaces the erase did not use lapse at the line end", "ab\x7F\r", "ab\b \b\n\b\b",
       "ab\b \b\r\n\u25D8\u25D8"},
      {"a line killed", "abc\x15x\r", "abc\b \b\b \b\b \bx\n", "abc\b \b\b \b\b \bx\r\n"},
      {"no more backspaces than the kill can ask for", "a\x15", "\b \b\b\b\b\b\b\b\b\b",
       "\b \b\b\b\b\b\b\b\u25D8\u25D8"},
      {"a tab typed", "\tx\r", "\tx\n\t", "\tx\r\n\u25CB"},
      {"the program's own BS is its glyph", "", "a\bb", "a\u25D8b"},
      {"^C ends the line, echoed as ^C", "ab\x03", "ab^C\b", "ab^C\u25D8"},
  };
  for (const Case& test : cases) {
    Shown shown;
    shown.screen.echo.editing = usual_editing();
    note_typed(shown.screen.echo, test.typed);
    EXPECT_EQ(shown.pieces({test.output}), test.shown) << test.what;
  }
}

TEST(Screen, WithoutAnEchoNoneOfItGoesThrough) {
  Shown shown;  // through pipes: nothing typed is echoed
  note_typed(shown.screen.echo, "ab\x7F\r\t");
  EXPECT_EQ(shown.pieces({"\b\n\t\r\n"}), "\u25D8\u25D9\u25CB\r\n");
}

}  // namespace
