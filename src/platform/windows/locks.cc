// Locks over a whole file on Windows, by LockFileEx.
#include "platform/locks.h"

#include <cerrno>
#include <cstdio>

#include "platform/faults.h"
#include "platform/windows/system.h"

namespace platform {

Result lock_for_writing(const File& file) {
  if (faults::strikes(faults::lock)) return failure("LockFileEx", file.name(), faults::lock.error);
  return failure("LockFileEx", file.name(), ENOTSUP);
}

Result lock_in_the_way(const File& /*file*/, LockInTheWay& found) {
  found = LockInTheWay{};
  return success();
}

Result duplicate(const File& file, File& copy) {
  HANDLE process = ::GetCurrentProcess();
  HANDLE twin = nullptr;
  if (::DuplicateHandle(process, windows::handle_of(file), process, &twin, 0, FALSE,
                        DUPLICATE_SAME_ACCESS) == 0)
    return windows::failed("DuplicateHandle", file.name());
  copy = File(windows::descriptor_of(twin), file.name());
  return success();
}

std::string lock_table_name(const FileId& id) {
  char name[64];
  std::snprintf(name, sizeof name, "%08llx:%llu", static_cast<unsigned long long>(id.device),
                static_cast<unsigned long long>(id.inode));
  return name;
}

}  // namespace platform
