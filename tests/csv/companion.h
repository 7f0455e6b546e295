// Running vekarchive-csv in a test's directory, with the harness of the end-to-end tests
// (whose unprivileged_options and give_to_runner serve its permission tests too).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/harness.h"

namespace companion {

inline const char* const kCsv = harness::program("vekarchive-csv", VEKARCHIVE_CSV_EXECUTABLE);
inline const char* const kCsvFaults =
    harness::program("vekarchive-csv-faults", VEKARCHIVE_CSV_FAULTS_EXECUTABLE);

// Runs the companion (or `options.executable`, when a test sets one) with `arguments`.
inline harness::RunResult run_csv(const std::string& directory, std::vector<std::string> arguments,
                                  harness::RunOptions options = {}) {
  if (options.executable == harness::kExecutable) options.executable = kCsv;
  options.arguments = std::move(arguments);
  return harness::run(directory, "", options);
}

// The messages of the companion, each a line of standard error.
inline std::string errors(std::initializer_list<std::string_view> texts) {
  std::string result;
  for (std::string_view text : texts)
    result.append("vekarchive-csv: ").append(text).append("\n");
  return result;
}

// The lines of the companion's reports on standard output, each ended by LF as a plain line is.
inline std::string report_lines(std::initializer_list<std::string_view> texts) {
  std::string result;
  for (std::string_view text : texts)
    result.append(text).append("\n");
  return result;
}

}  // namespace companion
