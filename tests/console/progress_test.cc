// The progress line: rewritten in place and cleared at the end on a terminal, as messages on the
// companion's pipe, nothing for a short work or without a sink, ended before anything else is
// shown, and never a wait on a pipe that nobody reads.
#include "console/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console/dialogue.h"
#include "platform/faults.h"
#include "support/console_session.h"

namespace {

using std::chrono::milliseconds;

// The ticker's delay from 0, as the tests' executable sets it, for one test.
struct NoDelay {
  NoDelay() { platform::faults::ticker_delay_milliseconds = 0; }
  ~NoDelay() {
    platform::faults::ticker_delay_milliseconds = -1;
    end_progress();
    send_progress_to_terminal(-1);
  }
};

// The texts that the terminal's bytes drew, in order, where they are the line's own form: each
// text from the first column, with blanks over the rest of a longer one before it, and at the end
// the line cleared with CR, blanks as wide as the widest text, and CR.
testing::AssertionResult drawn_and_cleared(const std::string& bytes,
                                           std::vector<std::string>& texts) {
  texts.clear();
  std::size_t width = 0;
  std::size_t at = 0;
  for (;;) {
    if (at >= bytes.size() || bytes[at] != '\r')
      return testing::AssertionFailure()
             << "no CR at " << at << ": " << testing::PrintToString(bytes);
    std::size_t end = bytes.find('\r', at + 1);
    if (end == std::string::npos)
      return testing::AssertionFailure() << "not cleared: " << testing::PrintToString(bytes);
    std::string piece = bytes.substr(at + 1, end - at - 1);
    if (end + 1 == bytes.size()) {
      if (width == 0 || piece != std::string(width, ' '))
        return testing::AssertionFailure() << "cleared as " << testing::PrintToString(piece);
      return testing::AssertionSuccess();
    }
    std::string text = piece.substr(0, piece.find_last_not_of(' ') + 1);
    if (piece.size() < width || (piece.size() > width && piece.size() != text.size()))
      return testing::AssertionFailure() << "drawn as " << testing::PrintToString(piece);
    width = std::max(width, text.size());
    texts.push_back(text);
    at = end;
  }
}

// Waits until the stream holds something.
std::string first_bytes(const harness::ConsoleSession& session) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (session.errors().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(1));
  return session.errors();
}

TEST(ProgressLine, IsDrawnFromTheFirstColumnAndClearedAtTheEnd) {
  struct Case {
    Activity activity;
    const char* name;
    std::uint64_t total;
    const char* text;  // what every text drawn must be
  };
  const Case cases[] = {
      {Activity::kLoading, "games.dat", 1000, "games\\.dat: loading (0|50|100)%"},
      {Activity::kSaving, "prev.dat", 1000, "prev\\.dat: saving (0|50|100)%"},
      {Activity::kLoading, "games.dat", 0, "games\\.dat: loading 100%"},  // an empty file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::ConsoleSession session("");
    NoDelay no_delay;
    send_progress_to_terminal(session.err);
    begin_progress(c.activity, c.name, c.total);
    count_progress(c.total / 2);
    first_bytes(session);
    count_progress(c.total - c.total / 2);
    end_progress();
    std::vector<std::string> texts;
    ASSERT_TRUE(drawn_and_cleared(session.errors(), texts));
    for (const std::string& text : texts)
      EXPECT_TRUE(std::regex_match(text, std::regex(c.text))) << text;
  }
}

TEST(ProgressLine, ShowsNothingForAShortWorkOrWithoutATerminal) {
  harness::ConsoleSession session("");
  send_progress_to_terminal(session.err);
  begin_progress(Activity::kSaving, "games.dat", 1000);  // the program's own delay
  count_progress(1000);
  end_progress();
  EXPECT_EQ(session.errors(), "");
  NoDelay no_delay;
  send_progress_to_terminal(-1);
  EXPECT_FALSE(progress_has_sink());
  begin_progress(Activity::kSaving, "games.dat", 1000);
  std::this_thread::sleep_for(milliseconds(20));
  end_progress();
  EXPECT_EQ(session.errors(), "");
}

// A report or anything shown while the line stands clears it first, and ends it: the line never
// comes back in the middle of what follows.
TEST(ProgressLine, EndsBeforeAnythingElseIsShown) {
  harness::ConsoleSession session("");
  NoDelay no_delay;
  send_progress_to_terminal(session.err);
  begin_progress(Activity::kLoading, "games.dat", 1000);
  std::string drawn = first_bytes(session);
  report_warning("games.dat: something to say");
  std::this_thread::sleep_for(milliseconds(300));  // past a period of the line
  std::string text = drawn.substr(1, drawn.find_last_not_of(' '));
  EXPECT_EQ(session.errors(), drawn + "\r" + std::string(text.size(), ' ') + "\r" +
                                  "vekarchive: games.dat: something to say\r\n");
}

// A signal that ends the run at once, in the middle of a load, says its line from the first
// column: the widest line of the file is taken off first.
TEST(ProgressLineDeathTest, AnEndingSignalSaysItsLineFromTheFirstColumn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::faults::ticker_delay_milliseconds = 0;
        watch_for_interrupts();
        send_progress_to_terminal(platform::streams.err);
        begin_progress(Activity::kLoading, "games.dat", 1000);
        std::this_thread::sleep_for(milliseconds(100));
        ::raise(SIGINT);
      },
      testing::KilledBySignal(SIGINT),
      "^\rgames\\.dat: loading 0%\r {23}\rvekarchive: interrupted; nothing was saved\r\n$");
}

// The companion's pipe takes the texts alone, one message a line, and an empty one at the end.
// The work never waits on it: where nobody reads it and it is full, the messages are dropped.
TEST(ProgressLine, GoesToTheCompanionAsMessagesWithoutEverWaiting) {
  NoDelay no_delay;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  send_progress_to_channel(ends[1]);
  begin_progress(Activity::kSaving, "games.dat", 1000);
  count_progress(1000);
  std::this_thread::sleep_for(milliseconds(20));
  end_progress();
  char buffer[4096];
  ssize_t got = ::read(ends[0], buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  std::string messages(buffer, static_cast<std::size_t>(got));
  EXPECT_TRUE(std::regex_match(messages, std::regex("(games\\.dat: saving (0|100)%\n)+\n")))
      << testing::PrintToString(messages);

  while (::write(ends[1], buffer, sizeof buffer) > 0) {
  }
  auto start = std::chrono::steady_clock::now();
  begin_progress(Activity::kSaving, "games.dat", 1000);
  std::this_thread::sleep_for(milliseconds(20));
  end_progress();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(ends[0]);
  ::close(ends[1]);
}

// Where the run's lines go, chosen from its standard error and vekarchive-utf8's variables.
TEST(ProgressLine, GoesToATerminalOrTheCompanionsPipeAndNowhereElse) {
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  int pipe_fd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  int file_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  struct Case {
    const char* name;
    const char* utf8;         // VEKARCHIVE_UTF8, or unset
    std::string progress_fd;  // VEKARCHIVE_PROGRESS_FD, or unset where "-"
    int err;
    bool sink;
  };
  const Case cases[] = {
      {"a terminal", nullptr, "-", terminal, true},
      {"a pipe", nullptr, "-", ends[1], false},
      {"a file", nullptr, "-", file_fd, false},
      {"vekarchive-utf8's terminal without its pipe", "1", "-", terminal, false},
      {"vekarchive-utf8's pipe", "1", std::to_string(pipe_fd), ends[1], true},
      {"an empty name", "1", "", terminal, false},
      {"a name that is no pipe", "1", std::to_string(file_fd), terminal, false},
      {"a standard stream's name", "1", "1", terminal, false},
  };
  platform::Streams saved = platform::streams;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::streams.err = c.err;
    if (c.utf8 != nullptr)
      ::setenv("VEKARCHIVE_UTF8", c.utf8, 1);
    else
      ::unsetenv("VEKARCHIVE_UTF8");
    if (c.progress_fd != "-")
      ::setenv("VEKARCHIVE_PROGRESS_FD", c.progress_fd.c_str(), 1);
    else
      ::unsetenv("VEKARCHIVE_PROGRESS_FD");
    choose_progress_sink();
    EXPECT_EQ(progress_has_sink(), c.sink);
  }
  platform::streams = saved;
  ::unsetenv("VEKARCHIVE_UTF8");
  ::unsetenv("VEKARCHIVE_PROGRESS_FD");
  send_progress_to_terminal(-1);
  ::close(terminal);
  ::close(ends[0]);
  ::close(ends[1]);
  ::close(file_fd);
}

}  // namespace
