// The companion's progress line: the program's messages however the pipe cuts them, the last one
// drawn from the first column in UTF-8 over what a longer one left, its control bytes as glyphs,
// a message too long cut, and the line taken off when asked and at the pipe's end.
#include "utf8/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace utf8;

// A line fed through a real pipe and drawn into a memory file that stands for the terminal.
struct Fed {
  ProgressLine line;
  int write_end = -1;
  Fed() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    line.source = platform::File(ends[0]);
    line.from = ends[0];
    write_end = ends[1];
    line.to = ::memfd_create("terminal", MFD_CLOEXEC);
    EXPECT_TRUE(open_to_utf8(line.converter).ok());
  }
  ~Fed() {
    if (write_end >= 0) ::close(write_end);
    ::close(line.to);
    close_converter(line.converter);
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void end() {
    ::close(write_end);
    write_end = -1;
  }
  std::string screen() const {
    std::string bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(line.to, buffer, sizeof buffer, at);
      if (n <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }
};

TEST(CompanionProgressLine, DrawsTheLastWholeMessageOfEachRead) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // each taken and drawn before the next is sent
    std::string screen;
  };
  const Case cases[] = {
      {"one message", {"games.dat: loading 5%\n"}, "\rgames.dat: loading 5%"},
      {"the last of several",
       {"games.dat: loading 5%\ngames.dat: loading 9%\n"},
       "\rgames.dat: loading 9%"},
      {"a message cut in two", {"games.dat: load", "ing 5%\n"}, "\rgames.dat: loading 5%"},
      {"a shorter text over a longer one",
       {"games.dat: loading 100%\n", "prev.dat: saving 5%\n"},
       "\rgames.dat: loading 100%\rprev.dat: saving 5%    "},
      {"the same text twice, drawn once",
       {"prev.dat: saving 5%\n", "prev.dat: saving 5%\n"},
       "\rprev.dat: saving 5%"},
      {"a line that ended before it was drawn", {"games.dat: loading 5%\n\n"}, ""},
      {"code page 437 and a control byte",
       {"Caff\x8A.dat: caricamento \x1B[2J 5%\n"},
       "\rCaff\xC3\xA8.dat: caricamento \xE2\x86\x90[2J 5%"},
      {"a message too long", {std::string(200, 'x') + "\n"}, "\r" + std::string(160, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fed fed;
    for (const std::string& read : c.reads) {
      fed.send(read);
      take_messages(fed.line);
      draw(fed.line);
    }
    EXPECT_EQ(fed.screen(), c.screen);
  }
}

TEST(CompanionProgressLine, IsTakenOffForOtherOutputAndComesBackWhileUnderWay) {
  Fed fed;
  fed.send("games.dat: loading 5%\n");
  take_messages(fed.line);
  draw(fed.line);
  hide(fed.line);
  hide(fed.line);  // nothing stands any more
  draw(fed.line);  // the line is still under way
  fed.send("\n");
  take_messages(fed.line);
  draw(fed.line);
  hide(fed.line);
  const std::string line = "\rgames.dat: loading 5%";
  const std::string off = "\r" + std::string(21, ' ') + "\r";
  EXPECT_EQ(fed.screen(), line + off + line + off);
}

TEST(CompanionProgressLine, EndsWithItsPipe) {
  Fed fed;
  fed.send("games.dat: loading 5%\ngames.dat: load");
  fed.end();
  take_messages(fed.line);
  EXPECT_EQ(fed.line.from, -1);
  EXPECT_FALSE(fed.line.source.is_open());
  draw(fed.line);
  EXPECT_EQ(fed.screen(), "");
}

}  // namespace
