// The parts of a Windows path: '\' and '/' both part a path, a drive's "D:"
// begins one, and names are one in either case.
#include "platform/paths.h"

#include "platform/windows/system.h"

namespace platform {

namespace {

// Where the directory part of `path` ends: after its last separator, or after a drive's "D:";
// npos for a bare name.
std::size_t last_part(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string::npos) return slash + 1;
  if (path.size() >= 2 && path[1] == ':') return 2;
  return std::string::npos;
}

}  // namespace

std::string folded_name(std::string_view name) {
  std::wstring wide = windows::wide(std::string(name));
  if (wide.empty()) return std::string(name);
  // As the file system takes them: the invariant upper case, one character for one.
  std::wstring upper(wide.size(), L'\0');
  int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                          static_cast<int>(wide.size()), upper.data(),
                          static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n <= 0) return std::string(name);
  upper.resize(static_cast<std::size_t>(n));
  return windows::narrow(upper);
}

std::string directory_of(const std::string& path) {
  std::size_t part = last_part(path);
  if (part == std::string::npos) return ".";
  // A drive alone ("D:lista") is that drive's current directory.
  if (part == 2 && path[1] == ':') return path.substr(0, 2) + ".";
  std::string directory = path.substr(0, part - 1);
  // The root ("\" or "D:\") keeps its separator.
  if (directory.empty() || (directory.size() == 2 && directory[1] == ':'))
    return path.substr(0, part);
  return directory;
}

std::string base_of(const std::string& path) {
  std::size_t part = last_part(path);
  return part == std::string::npos ? path : path.substr(part);
}

bool is_absolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\'));
}

std::string leading_part(const std::string& path) {
  std::size_t part = last_part(path);
  return part == std::string::npos ? std::string() : path.substr(0, part);
}

}  // namespace platform
