// The keys read from a terminal's bytes: every escape sequence taken whole and never as
// characters, however the reads cut it; UTF-8 strictly; the user's own control keys first.
#include "utf8/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using utf8::Key;
using utf8::KeyKind;

// A terminal in its usual modes (stty sane): ^? erases, ^U kills, ^W erases a word, ^C and
// ^\ interrupt, ^D ends the input.
platform::LineEditing usual_keys() {
  platform::LineEditing keys;
  keys.erase = 0x7F;
  keys.word_erase = 0x17;
  keys.kill = 0x15;
  keys.interrupt = 0x03;
  keys.quit = 0x1C;
  keys.end_of_file = 0x04;
  return keys;
}

// The keys as a short text: a character as itself, a command by name, the others in brackets.
std::string told(const std::vector<Key>& keys) {
  static const char* const kCommands[] = {"<left>",     "<right>", "<home>", "<end>",
                                          "<del>",      "<bs>",    "<word>", "<kill>",
                                          "<kill-end>", "<up>",    "<down>"};
  std::string text;
  for (const Key& key : keys) {
    switch (key.kind) {
      case KeyKind::kCharacter:
        if (key.character < 0x80) {
          text += static_cast<char>(key.character);
        } else {
          text += "<U+" + std::to_string(static_cast<unsigned long>(key.character)) + ">";
        }
        break;
      case KeyKind::kCommand:
        text += kCommands[static_cast<int>(key.command)];
        break;
      case KeyKind::kEnter:
        text += "<enter>";
        break;
      case KeyKind::kEndOfInput:
        text += "<eof>";
        break;
      case KeyKind::kSignal:
        text += "<signal " + std::to_string(key.byte) + ">";
        break;
      case KeyKind::kNoMeaning:
        text += "<bell>";
        break;
    }
  }
  return text;
}

std::string keys_of(const std::string& bytes) {
  utf8::KeyReader reader;
  std::vector<Key> keys;
  utf8::read_keys(reader, usual_keys(), bytes, keys);
  return told(keys) + (reader.pending.empty() ? "" : "<waiting>");
}

TEST(Keys, EachKeyAsTheTerminalSendsIt) {
  struct Case {
    std::string bytes;
    std::string keys;
  };
  const Case cases[] = {
      {"Abc\x1B[DX\r", "Abc<left>X<enter>"},
      {"\x1B[A\x1B[B\x1B[C\x1B[D", "<up><down><right><left>"},
      {"\x1BOA\x1BOB\x1BOC\x1BOD\x1BOH\x1BOF", "<up><down><right><left><home><end>"},
      {"\x1B[H\x1B[F\x1B[1~\x1B[4~\x1B[7~\x1B[8~", "<home><end><home><end><home><end>"},
      {"\x1B[3~\x7F\b", "<del><bs><bs>"},
      {"\x01\x02\x05\x06\x0B\x0E\x10\x15\x17",
       "<home><left><end><right><kill-end><down><up><kill><word>"},
      {"\x03\x1C\x04\n", "<signal 3><signal 28><eof><enter>"},
      // Keys that mean nothing here: function keys, modified arrows, Alt and a letter, Esc
      // before a control key (which keeps its meaning), Tab and the other control bytes.
      {"\x1B[15~\x1B[1;5D\x1B[2~\x1Bx\x1B\r", "<bell><bell><bell><bell><bell><enter>"},
      {std::string("\t\x07\x0C\x12\x16\x1A\x00", 7), "<bell><bell><bell><bell><bell><bell><bell>"},
      // UTF-8: whole characters, the C1 controls refused, bytes that are no UTF-8 as U+FFFD.
      {"Caff\xC3\xA8 \xE2\x82\xAC\xF0\x9F\x8E\xAE", "Caff<U+232> <U+8364><U+127918>"},
      {"\xC2\x9Bm", "<bell>m"},
      {"\xC0\xAF\xED\xA0\x80\xFF", "<U+65533><U+65533><U+65533><U+65533><U+65533><U+65533>"},
      // A sequence not yet complete waits for the next read.
      {"ab\x1B", "ab<waiting>"},
      {"ab\x1B[1", "ab<waiting>"},
      {"ab\xE2\x82", "ab<waiting>"},
      // A byte that no sequence can hold cuts it short, and counts for itself.
      {"\x1B[1\rx", "<bell><enter>x"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.bytes));
    EXPECT_EQ(keys_of(test.bytes), test.keys);
  }
}

// Every place at which a read can cut a line of keys gives the same keys.
TEST(Keys, ReadsCutAnywhereGiveTheSameKeys) {
  const std::string bytes = "Caff\xC3\xA8\x1B[D\x1B[3~\x1BOHx\x1B[1;5C\xE2\x82\xAC\r";
  const std::string whole = keys_of(bytes);
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    for (std::size_t second = cut; second <= bytes.size(); ++second) {
      utf8::KeyReader reader;
      std::vector<Key> keys;
      utf8::read_keys(reader, usual_keys(), bytes.substr(0, cut), keys);
      utf8::read_keys(reader, usual_keys(), bytes.substr(cut, second - cut), keys);
      utf8::read_keys(reader, usual_keys(), bytes.substr(second), keys);
      EXPECT_EQ(told(keys), whole) << "cut at " << cut << " and " << second;
      EXPECT_TRUE(reader.pending.empty());
    }
  }
}

// The user's own keys count first: a terminal whose erase key is ^H and whose interrupt is ^X.
TEST(Keys, TheTerminalsOwnKeysCountFirst) {
  platform::LineEditing keys = usual_keys();
  keys.erase = 0x08;
  keys.interrupt = 0x18;
  keys.end_of_file = -1;
  utf8::KeyReader reader;
  std::vector<Key> read;
  utf8::read_keys(reader, keys, "\x08\x18\x03\x04", read);
  EXPECT_EQ(told(read), "<bs><signal 24><bell><bell>");
}

// A sequence that never ends is no key, and is not waited for past a length no key has.
TEST(Keys, ARunawaySequenceIsNotWaitedFor) {
  EXPECT_EQ(keys_of("\x1B[" + std::string(40, '1')), "<bell>");
  EXPECT_EQ(keys_of("\x1B[" + std::string(10, '1')), "<waiting>");
}

}  // namespace
