// A run that a test talks with while it goes: its standard streams are pipes, so that the test
// waits for a screen, acts on the directory meanwhile, and answers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.h"

namespace harness {

inline constexpr int kQuietMilliseconds = 30000;  // a run that shows nothing for this long is stuck

struct LiveOptions {
  bool nonblocking_input = false;  // the input pipe's read end left O_NONBLOCK
  std::vector<int> closed;         // standard streams closed before the exec
  pid_t namespaces_of = 0;         // when not 0: the run enters this process's mount and host
                                   // namespaces (enter_namespaces_of) before it enters `directory`
};

class LiveRun {
 public:
  explicit LiveRun(const std::string& directory, const LiveOptions& options = {});
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // Reads standard output until what came since the last screen ends with `screen`: the run
  // shows it and waits for its answer. False when the run ended, or stuck, first.
  bool shows(std::string_view screen);
  void type(std::string_view text) const;
  // Ends standard input, reads both streams to their end and waits for the exit.
  RunResult finish();
  pid_t pid() const { return pid_; }

 private:
  bool read_some();

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::size_t seen_ = 0;
  RunResult result_;
};

}  // namespace harness
