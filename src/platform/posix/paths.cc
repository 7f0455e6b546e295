// The parts of a POSIX path.
#include "platform/paths.h"

namespace platform {

std::string folded_name(std::string_view name) {
  return std::string(name);
}

// A name without a slash lies in ".", and the root keeps its slash: "/x" gives "/", where cutting
// at the slash would give an empty string.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_absolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

// "a/b" gives "a/" and "b" an empty string, not "./".
std::string leading_part(const std::string& path) {
  return path.find('/') == std::string::npos ? std::string() : directory_of(path) + "/";
}

}  // namespace platform
