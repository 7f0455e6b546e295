// Running vekarchive-csv in a test's directory, with the harness of the end-to-end tests.
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace companion {

inline const char* const kCsv = VEKARCHIVE_CSV_EXECUTABLE;
inline const char* const kCsvFaults = VEKARCHIVE_CSV_FAULTS_EXECUTABLE;

// Runs the companion (or `options.executable`, when a test sets one) with `arguments`.
inline harness::RunResult run_csv(const std::string& directory, std::vector<std::string> arguments,
                                  harness::RunOptions options = {}) {
  if (options.executable == harness::kExecutable) options.executable = kCsv;
  options.arguments = std::move(arguments);
  return harness::run(directory, "", options);
}

// Options that run a copy of the companion as the unprivileged user, who is given the
// directory; when the tests do not run as root, as the current user, who needs no copy.
inline harness::RunOptions unprivileged(const harness::TempDir& directory,
                                        const std::string& executable = kCsv) {
  harness::RunOptions options;
  options.executable = executable;
  if (::geteuid() != 0) return options;
  harness::hand_to_nobody(directory);
  options.executable = harness::copy_executable(directory, executable);
  options.unprivileged = true;
  return options;
}

// Gives a file of the directory to the user that `unprivileged` runs as.
inline void hand_over(const std::string& path) {
  if (::geteuid() == 0 && ::chown(path.c_str(), harness::kNobody, harness::kNobody) != 0)
    throw std::runtime_error("cannot hand " + path + " to the unprivileged user");
}

// The messages of the companion, each a line of standard error.
inline std::string errors(std::initializer_list<std::string_view> texts) {
  std::string result;
  for (std::string_view text : texts)
    result.append("vekarchive-csv: ").append(text).append("\r\n");
  return result;
}

}  // namespace companion
