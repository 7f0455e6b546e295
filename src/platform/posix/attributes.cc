// Extended attributes, ACLs, birth times and inode generations over Linux's calls.
#include "platform/attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cerrno>

#include "platform/faults.h"

namespace platform {

// Device, inode and birth time come from one statx on the open descriptor: the empty path with
// AT_EMPTY_PATH means the descriptor itself, so a rename of the file meanwhile cannot swap in
// another one's values.
Result birth_of(const File& file, Birth& birth) {
  birth = Birth{};
  struct statx info {};
  if (::statx(file.fd(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME,
              &info) != 0)
    return failure("statx", file.name(), errno);
  birth.id = {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
  // A successful call does not prove that there is a birth time; the kernel sets this bit only
  // where it filled the field.
  if ((info.stx_mask & STATX_BTIME) != 0) {
    birth.kind = Birth::kBirthTime;
    birth.seconds = info.stx_btime.tv_sec;
    birth.nanoseconds = info.stx_btime.tv_nsec;
    return success();
  }
  // Where a file system without birth times keeps generations, they tell a reused inode.
  int generation = 0;
  // A refusal here is no failure: `birth` then keeps its id and the kind and times it was reset
  // to.
  if (::ioctl(file.fd(), FS_IOC_GETVERSION, &generation) == 0) {
    birth.kind = Birth::kGeneration;
    birth.seconds = generation;
  }
  return success();
}

// The kind is compared too, so that a generation of 5 does not pass for a birth 5 seconds after
// the epoch.
bool same_file(const Birth& one, const Birth& other) {
  return one.id == other.id && one.kind == other.kind && one.seconds == other.seconds &&
         one.nanoseconds == other.nanoseconds;
}

Result set_attribute(const File& file, const std::string& name, const void* value,
                     std::size_t size) {
  if (faults::strikes(faults::attribute)) return failure("fsetxattr", file.name(), errno);
  if (::fsetxattr(file.fd(), name.c_str(), value, size, 0) != 0)
    return failure("fsetxattr", file.name(), errno);
  return success();
}

// A value longer than `size` fails with ERANGE and is not cut short; with a `size` of 0 nothing is
// stored and `got` is the length of the value. After a failure `got` is 0.
Result get_attribute(const File& file, const std::string& name, void* value, std::size_t size,
                     std::size_t& got) {
  got = 0;
  if (faults::strikes(faults::attribute)) return failure("fgetxattr", file.name(), errno);
  ssize_t n = ::fgetxattr(file.fd(), name.c_str(), value, size);
  if (n < 0) return failure("fgetxattr", file.name(), errno);
  got = static_cast<std::size_t>(n);
  return success();
}

Result remove_attribute(const File& file, const std::string& name) {
  if (faults::strikes(faults::attribute)) return failure("fremovexattr", file.name(), errno);
  if (::fremovexattr(file.fd(), name.c_str()) != 0)
    return failure("fremovexattr", file.name(), errno);
  return success();
}

bool no_attributes_here(const Result& result) {
  return !result.ok() && (result.error == ENOTSUP || result.error == EOPNOTSUPP);
}

// Succeeds also where there is no ACL to remove, so it can be repeated; other errors reach the
// caller.
Result remove_access_acl(const File& file) {
  Result r = remove_attribute(file, "system.posix_acl_access");
  if (r.ok() || r.error == ENODATA || no_attributes_here(r)) return success();
  return r;
}

Result set_modified_now(const File& file) {
  // Both times to now, which is what the right to write allows.
  if (::futimens(file.fd(), nullptr) != 0) return failure("futimens", file.name(), errno);
  return success();
}

}  // namespace platform
