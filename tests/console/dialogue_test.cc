// Text and choice reads, and what the show operations write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/dialogue.h"
#include "console/number_reader.h"
#include "platform/file.h"
#include "platform/io.h"
#include "support/console_session.h"
#include "support/harness.h"

namespace {

struct TextCase {
  std::string input;
  std::string first;   // the first read text
  std::string second;  // the read after it
};

const std::string k75(75, 'a');

const TextCase kTextCases[] = {
    {"abc\nnext\n", "abc", "next"},
    {"abc\r\nnext\r\n", "abc", "next"},
    {"  padded  \nnext\n", "  padded  ", "next"},
    {"\nnext\n", "", "next"},
    {"\r\nnext\n", "", "next"},
    {k75 + "\nnext\n", std::string(60, 'a'), "next"},
    {std::string(60, 'b') + "\r\nnext\n", std::string(60, 'b'), "next"},
    {std::string(61, 'b') + "\r\nnext\n", std::string(60, 'b'), "next"},
    {std::string(61, 'b') + "\n\nnext\n", std::string(60, 'b'), ""},
    {"Perch\x8A\nnext\n", "Perch\x8A", "next"},
    {"a\rb\nnext\n", "a\rb", "next"},  // a CR inside the line is kept
    {std::string("a\0b\n", 4) + "next\n", std::string("a\0b", 3), "next"},
    {"last", "last", ""},  // the second read is not reached for this case
};

TEST(ReadText, TakesTheLineAsTypedUpToSixtyCharacters) {
  for (const TextCase& c : kTextCases) {
    harness::ConsoleSession session(c.input);
    EXPECT_EQ(std::string(view(read_text())), c.first) << testing::PrintToString(c.input);
    if (c.input == "last") continue;
    EXPECT_EQ(std::string(view(read_text())), c.second) << testing::PrintToString(c.input);
  }
}

// Input that comes in pieces, as from a pipe or a terminal, gives the same texts wherever a
// read of it ends: at every place of each case, and after every byte. Each piece is one packet
// of a socket, which a read never takes past.
TEST(ReadText, TakesTheSameLineWhereverAReadOfTheInputEnds) {
  for (const TextCase& c : kTextCases) {
    std::vector<std::vector<std::string>> deliveries;
    for (std::size_t k = 1; k < c.input.size(); ++k)
      deliveries.push_back({c.input.substr(0, k), c.input.substr(k)});
    std::vector<std::string> bytes;
    for (char byte : c.input)
      bytes.emplace_back(1, byte);
    deliveries.push_back(bytes);
    for (const auto& pieces : deliveries) {
      SCOPED_TRACE(testing::PrintToString(c.input) + " in " + std::to_string(pieces.size()) +
                   " pieces, the first " + std::to_string(pieces[0].size()) + " bytes");
      harness::ConsoleSession session("");
      int pair[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
      for (const std::string& piece : pieces)
        ASSERT_EQ(::write(pair[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      ::close(pair[1]);
      platform::streams.in = pair[0];
      EXPECT_EQ(std::string(view(read_text())), c.first);
      if (c.input != "last") {
        EXPECT_EQ(std::string(view(read_text())), c.second);
      }
      platform::streams.in = session.in;
      ::close(pair[0]);
    }
  }
}

TEST(ReadText, EndOfInputStopsTheRun) {
  harness::ConsoleSession session("only\n");
  read_text();
  EXPECT_THROW(read_text(), Stop);
}

TEST(ReadChoice, TakesTheFirstCharacterAndUsesUpTheLine) {
  harness::ConsoleSession session("12\n\n\r\n x\n0");
  EXPECT_EQ(read_choice(), '1');
  EXPECT_EQ(read_choice(), '\r');  // an empty line
  EXPECT_EQ(read_choice(), '\r');  // an empty line ended by CR LF
  EXPECT_EQ(read_choice(), ' ');
  EXPECT_EQ(read_choice(), '0');
  EXPECT_THROW(read_choice(), Stop);
}

TEST(Show, EveryLineEndsWithCrLfAndOutputWaitsForTheRead) {
  harness::ConsoleSession session("x\n");
  show_line("line ");
  show_prompt("# ");
  show_blank_line();
  NOMI field;
  store(field, "F");
  show_line("Mese  : ", field);
  show_blank_lines(2);
  EXPECT_EQ(session.shown(), "line \r\n# \r\nMese  : F\r\n\r\n\r\n");
}

TEST(Show, OutputIsBufferedUntilTheProgramWaitsForInput) {
  harness::ConsoleSession session("x\ny\n");
  show_prompt("Mese:# ");
  EXPECT_EQ(session.on_screen(), "");  // no system call per show
  read_text();
  EXPECT_EQ(session.on_screen(), "Mese:# ");  // the prompt stood before the read
  show_prompt("Anno:# ");
  read_text();  // answered from the input already buffered: nothing had to wait
  EXPECT_EQ(session.shown(), "Mese:# Anno:# ");
}

TEST(ReportError, FlushesOutputFirstAndEndsWithCrLf) {
  harness::ConsoleSession session("");
  show_line("before");
  report_failure("games.dat: trouble");
  EXPECT_EQ(session.errors(), "vekarchive: games.dat: trouble\r\n");
  EXPECT_EQ(session.shown(), "before\r\n");
}

// Standard input that cannot be read stops the run as its end does, with the system's reason.
TEST(Read, StandardInputThatCannotBeReadStopsTheRun) {
  struct Unreadable {
    const char* what;
    platform::OpenOptions flags;
    const char* reason;
  };
  const Unreadable kInputs[] = {
      {"a directory", platform::OpenOptions::kRead | platform::OpenOptions::kDirectory,
       "Is a directory"},
      {"a file open only for writing",
       platform::OpenOptions::kWrite | platform::OpenOptions::kCreate, "Bad file descriptor"},
  };
  struct Reader {
    const char* what;
    void (*read)();
  };
  const Reader kReaders[] = {
      {"a text", [] { read_text(); }},
      {"a choice", [] { read_choice(); }},
      {"a number", [] { read_number(); }},
  };
  harness::TempDir dir;
  for (const Unreadable& input : kInputs) {
    for (const Reader& reader : kReaders) {
      std::string where = std::string(reader.what) + " from " + input.what;
      platform::File unreadable;
      std::string name = has(input.flags, platform::OpenOptions::kDirectory) ? dir.path : dir / "f";
      ASSERT_TRUE(platform::open(name, input.flags, 0644, unreadable).ok()) << where;
      harness::ConsoleSession session("");
      platform::streams.in = unreadable.fd();
      show_prompt("# ");
      int status = 0;
      try {
        reader.read();
      } catch (const Stop& stop) {
        status = stop.status;
      }
      EXPECT_EQ(status, 1) << where;
      // The report starts a line of its own after the prompt.
      EXPECT_EQ(session.errors(), std::string("\r\nvekarchive: standard input cannot be read (") +
                                      input.reason + "); stopping without saving\r\n")
          << where;
      EXPECT_EQ(session.shown(), "# ") << where;
    }
  }
}

}  // namespace
