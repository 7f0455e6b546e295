// The one result of a step that can fail for reasons outside the program: what was being done,
// to which file, and the system's reason. Returned from the platform layer up to the routine
// that owns the step, which alone decides what reaches standard error.
#pragma once

#include <string>
#include <utility>

namespace platform {

struct [[nodiscard]] Result {
  std::string what;  // what was being done, in words; empty for a success
  std::string file;  // the file it was done to, or empty
  int error = 0;     // the system's error number, or 0 when `what` says it all

  bool ok() const { return what.empty(); }
};

inline Result success() {
  return {};
}

// A failure of the system call `what` on `file`, with the error number it left.
inline Result failure(std::string what, std::string file, int error) {
  return {std::move(what), std::move(file), error};
}

// Error numbers from here on carry a code of the system's own that no error number stands for
// (a Windows error code): kSystemCode + the code.
inline constexpr int kSystemCode = 1 << 24;

// The system's reason for the error number, in words (each system's half of the layer has its
// own words).
std::string reason(int error_number);

// The failure in words: the file where there is one, `what`, and the system's reason where
// there is one: "games.dat: write failed: No space left on device". The file's control bytes
// are shown as \xNN (shown_as_typed).
std::string describe(const Result& result);

// The same without the file, for a message that names it in a sentence of its own ("games.dat
// was not saved: write failed: No space left on device").
std::string describe_without_file(const Result& result);

// The same failure, told as the step that owns it names it ("cannot rename the new file over
// it"), keeping its file and reason.
inline Result told_as(Result result, std::string what) {
  if (!result.ok()) result.what = std::move(what);
  return result;
}

// Keeps the first failure of a run of steps: `next` counts only while nothing failed before it.
inline void keep_first(Result& first, Result next) {
  if (first.ok()) first = std::move(next);
}

// Drops a result whose failure changes nothing for the caller; `why` says, at the call, why it
// does not matter.
inline void ignore(const Result& /*result*/, const char* /*why*/) {}

}  // namespace platform
