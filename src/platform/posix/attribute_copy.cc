// The copy of a file's access ACL and extended attributes, over flistxattr, fgetxattr,
// fsetxattr and fremovexattr.
#include "platform/attribute_copy.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/faults.h"

namespace platform {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr std::string_view kOwnMarks = "user.vekarchive.";

// A file system without extended attributes holds none: nothing to copy, nothing inherited.
bool none_here(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP;
}

// Asks the size first and grows the room while the list grows under it.
Result list_names(const File& file, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> room;
  for (;;) {
    ssize_t size = ::flistxattr(file.fd(), nullptr, 0);
    if (size < 0) {
      if (none_here(errno)) return success();
      return failure("flistxattr", file.name(), errno);
    }
    if (size == 0) return success();
    room.resize(static_cast<std::size_t>(size));
    ssize_t got = ::flistxattr(file.fd(), room.data(), room.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return failure("flistxattr", file.name(), errno);
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      std::string name(room.data() + at);
      at += name.size() + 1;
      names.push_back(std::move(name));
    }
    return success();
  }
}

// `present` is false when the file has no such attribute (it may have gone meanwhile).
Result value_of(const File& file, const std::string& name, std::string& value, bool& present) {
  present = false;
  for (;;) {
    ssize_t size = ::fgetxattr(file.fd(), name.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || none_here(errno)) return success();
      return failure("fgetxattr " + name, file.name(), errno);
    }
    value.resize(static_cast<std::size_t>(size));
    ssize_t got = ::fgetxattr(file.fd(), name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) {
      if (errno == ENODATA) return success();
      return failure("fgetxattr " + name, file.name(), errno);
    }
    value.resize(static_cast<std::size_t>(got));
    present = true;
    return success();
  }
}

bool travels(const std::string& name) {
  if (name == kAccessAcl) return true;
  if (name.starts_with("security.")) return true;
  return name.starts_with("user.") && !name.starts_with(kOwnMarks);
}

Result set_value(const File& file, const std::string& name, const std::string& value) {
  if (faults::strikes(faults::attribute_copy))
    return failure("fsetxattr " + name, file.name(), errno);
  if (::fsetxattr(file.fd(), name.c_str(), value.data(), value.size(), 0) == 0) return success();
  // A security label that only a privileged process may set stays as the system gave it.
  if (name.starts_with("security.") && (errno == EPERM || errno == EACCES || none_here(errno)))
    return success();
  return failure("fsetxattr " + name, file.name(), errno);
}

}  // namespace

Result open_original(const std::string& path, File& file) {
  if (faults::strikes(faults::attribute_copy)) return failure("open", path, errno);
  int fd;
  do
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure("open", path, errno);
  file = File(fd, path);
  return success();
}

Result copy_attributes(const File& from, const File& to) {
  std::vector<std::string> names;
  if (Result r = list_names(from, names); !r.ok()) return r;
  bool acl_copied = false;
  std::string value;
  for (const std::string& name : names) {
    if (!travels(name)) continue;
    bool present = false;
    if (Result r = value_of(from, name, value, present); !r.ok()) return r;
    if (!present) continue;
    if (Result r = set_value(to, name, value); !r.ok()) return r;
    if (name == kAccessAcl) acl_copied = true;
  }
  if (acl_copied) return success();
  // What a default ACL of the directory gave the new file goes: the old file had no ACL.
  std::string inherited;
  bool present = false;
  if (Result r = value_of(to, kAccessAcl, inherited, present); !r.ok() || !present) return r;
  if (faults::strikes(faults::attribute_copy))
    return failure(std::string("fremovexattr ") + kAccessAcl, to.name(), errno);
  if (::fremovexattr(to.fd(), kAccessAcl) != 0 && errno != ENODATA)
    return failure(std::string("fremovexattr ") + kAccessAcl, to.name(), errno);
  return success();
}

}  // namespace platform
