// Locks on Windows: LockFileEx on one byte far past the end of any archive file, which Windows
// and its file servers enforce for every other handle, and which no read or write of the
// file's content ever reaches, so that another program still reads the file while it is held.
// A lock belongs to the open file object: a duplicated handle shares it, a second open of the
// file by the same process meets it as another run's, and it goes with the last handle.
#include "platform/locks.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/faults.h"
#include "platform/windows/system.h"
// Only after windows.h, whose types it takes.
#include <restartmanager.h>

namespace platform {

namespace {

// The byte that the lock covers: 2^62, beyond the size of any file, and below the 2^63 that a
// server mapping locks onto POSIX ones could not take.
constexpr std::uint64_t kLockedByte = std::uint64_t{1} << 62;

OVERLAPPED at_locked_byte() {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(kLockedByte & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(kLockedByte >> 32);
  return at;
}

// The file's full name as the Restart Manager takes it, from the handle rather than from a name
// that could lead elsewhere by now.
std::wstring name_of(HANDLE handle) {
  std::vector<wchar_t> room(MAX_PATH);
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(handle, room.data(), static_cast<DWORD>(room.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < room.size()) {
      std::wstring name(room.data(), n);
      if (name.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + name.substr(8);
      if (name.starts_with(L"\\\\?\\")) return name.substr(4);
      return name;
    }
    room.resize(n + 1);
  }
}

// The one other process that has the file open, where the Restart Manager knows of exactly one:
// the holder of the lock, since a run that is refused goes and one that browses holds the file
// only while it loads. -1 where it names none, or several.
ProcessId only_other_user_of(HANDLE handle) {
  std::wstring name = name_of(handle);
  if (name.empty()) return -1;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return -1;
  ProcessId found = -1;
  LPCWSTR names[] = {name.c_str()};
  if (::RmRegisterResources(session, 1, names, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    RM_PROCESS_INFO processes[8];
    UINT needed = 0, count = 8;
    DWORD reasons = 0;
    DWORD outcome = ::RmGetList(session, &needed, &count, processes, &reasons);
    if (outcome == ERROR_SUCCESS) {
      DWORD self = ::GetCurrentProcessId();
      int others = 0;
      for (UINT i = 0; i < count; ++i) {
        if (processes[i].Process.dwProcessId == self) continue;
        ++others;
        found = processes[i].Process.dwProcessId;
      }
      if (others != 1) found = -1;
    }
  }
  ::RmEndSession(session);
  return found;
}

}  // namespace

Result lock_for_writing(const File& file) {
  if (faults::strikes(faults::lock)) return failure("LockFileEx", file.name(), faults::lock.error);
  OVERLAPPED at = at_locked_byte();
  if (::LockFileEx(windows::handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   1, 0, &at) != 0)
    return success();
  DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_LOCK_FAILED || code == ERROR_SHARING_VIOLATION)
    return failure("LockFileEx", file.name(), EWOULDBLOCK);
  // A file system that takes no locks (some network redirectors) says so by these.
  if (code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION ||
      code == ERROR_INVALID_PARAMETER)
    return failure("LockFileEx", file.name(), ENOLCK);
  return failure("LockFileEx", file.name(), windows::error_number(code));
}

Result lock_in_the_way(const File& file, LockInTheWay& found) {
  // Windows tells neither the kind of a lock nor its holder; every lock in the way is taken for
  // a run's write lock, named where the Restart Manager knows who has the file open.
  found = LockInTheWay{};
  found.kind = LockKind::kWrite;
  found.holder = only_other_user_of(windows::handle_of(file));
  return success();
}

bool lock_after_replacing() {
  return true;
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
