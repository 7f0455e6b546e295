// What the system tells of a process: the program it runs and its user, for the line that names
// the holder of a lock.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/environment.h"

namespace {

TEST(ProcessOf, TellsTheProgramAndTheUserOfARunningProcess) {
  std::string program, user;
  ASSERT_TRUE(platform::process_of(::getpid(), program, user));
  // The system's table keeps the first 15 bytes of the name.
  EXPECT_EQ(program, std::string(program_invocation_short_name).substr(0, 15));
  std::string expected = platform::user_name(::geteuid());
  EXPECT_EQ(user, expected.empty() ? std::to_string(::geteuid()) : expected);
}

TEST(ProcessOf, TellsNothingOfAProcessThatHasEnded) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::string program = "left", user = "left";
  EXPECT_FALSE(platform::process_of(child, program, user));
  EXPECT_EQ(program, "");
  EXPECT_EQ(user, "");
  EXPECT_FALSE(platform::process_of(0, program, user));
}

}  // namespace
