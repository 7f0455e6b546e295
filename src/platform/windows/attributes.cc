// Extended attributes and the birth of a file on Windows, whose files keep neither a user's
// named attributes nor POSIX ACLs: the calls say so, and the birth is the creation time.
#include "platform/attributes.h"

#include <cerrno>

#include "platform/io.h"
#include "platform/windows/system.h"

namespace platform {

Result birth_of(const File& file, Birth& birth) {
  birth = Birth{};
  FileInfo info;
  if (Result r = file_info(file, info); !r.ok()) return r;
  birth.id = info.id;
  if (info.born_known) {
    birth.kind = Birth::kBirthTime;
    birth.seconds = info.born.seconds;
    birth.nanoseconds = static_cast<std::uint32_t>(info.born.nanoseconds);
  }
  return success();
}

bool same_file(const Birth& one, const Birth& other) {
  return one.id == other.id && one.kind == other.kind && one.seconds == other.seconds &&
         one.nanoseconds == other.nanoseconds;
}

Result set_attribute(const File& file, const std::string& /*name*/, const void* /*value*/,
                     std::size_t /*size*/) {
  return failure("setxattr", file.name(), ENOTSUP);
}

Result get_attribute(const File& file, const std::string& /*name*/, void* /*value*/,
                     std::size_t /*size*/, std::size_t& got) {
  got = 0;
  return failure("getxattr", file.name(), ENOTSUP);
}

Result remove_attribute(const File& file, const std::string& /*name*/) {
  return failure("removexattr", file.name(), ENOTSUP);
}

bool no_attributes_here(const Result& result) {
  return result.error == ENOTSUP;
}

Result remove_access_acl(const File& /*file*/) {
  return success();
}

Result set_modified_now(const File& file) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  if (::SetFileTime(windows::handle_of(file), nullptr, &now, &now) == 0)
    return windows::failed("SetFileTime", file.name());
  return success();
}

}  // namespace platform
