// Path helpers over the I/O layer.
#include "platform/paths.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/io.h"

namespace platform {

namespace {
constexpr int kMaxLinks = 40;
}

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

bool follow_links(std::string& path, std::string& failure) {
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat info;
    if (platform::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    std::string target;
    if (!read_link(path.c_str(), target)) {
      failure = "cannot read the link " + path + ": " + reason(errno);
      return false;
    }
    // A relative target is relative to the directory of the link.
    if (target.empty() || target[0] != '/')
      target =
          (path.find('/') == std::string::npos ? std::string() : directory_of(path) + "/") + target;
    path = target;
  }
  failure = "too many levels of symbolic links";
  return false;
}

}  // namespace platform
