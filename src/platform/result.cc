// A failure told in words, with its file and the system's reason.
#include "platform/result.h"

#include "platform/printable.h"

namespace platform {

std::string describe(const Result& result) {
  if (result.file.empty()) return describe_without_file(result);
  // A name from outside may hold a line end or an escape: shown as -C's directory is.
  return shown_as_typed(result.file) + ": " + describe_without_file(result);
}

std::string describe_without_file(const Result& result) {
  if (result.error == 0) return result.what;
  return result.what + ": " + reason(result.error);
}

}  // namespace platform
