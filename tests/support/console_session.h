// In-process console: points standard input at given bytes and captures standard output and
// standard error, so the dialogue's reads and shows can be tested without a child process.
#pragma once

#include <string>
#include <string_view>

#include "platform/io.h"

namespace harness {

struct ConsoleSession {
  platform::Streams saved;
  int in = -1, out = -1, err = -1;

  explicit ConsoleSession(std::string_view input);
  ~ConsoleSession();
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  // What was shown so far (standard output is flushed first) and written to standard error.
  std::string shown() const;
  // What has reached standard output itself, without flushing.
  std::string on_screen() const;
  std::string errors() const;
};

}  // namespace harness
