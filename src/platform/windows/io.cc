// The I/O layer over Windows: files through HANDLEs, names in UTF-16 made from code page 437,
// failures as Results with the error numbers the callers know, fault switches first.
#include "platform/io.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/faults.h"
#include "platform/interrupts.h"
#include "platform/windows/console.h"
#include "platform/windows/system.h"
// Only after windows.h, whose types it takes.
#include <bcrypt.h>

namespace platform {

using windows::failed;
using windows::failed_errno;
using windows::handle_of;
using windows::system_path;

namespace {

Descriptor standard(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle == nullptr ? kNoDescriptor : windows::descriptor_of(handle);
}

}  // namespace

Streams streams{standard(STD_INPUT_HANDLE), standard(STD_OUTPUT_HANDLE),
                standard(STD_ERROR_HANDLE)};

namespace {

// A kill or an interrupt armed by a test falls just before the call that changes the disk;
// Windows has no stop of a process by itself.
void before_change() {
  if (faults::strikes(faults::kill)) ::TerminateProcess(::GetCurrentProcess(), 128 + 9);
  (void)faults::strikes(faults::stop);
  if (faults::strikes(faults::interrupt)) windows::raise_interrupt(faults::interrupt.error);
}

Result write_handle(HANDLE handle, const void* data, std::size_t size, const std::string& name) {
  if (faults::strikes(faults::write)) return failed_errno("write", name);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (::WriteFile(handle, p, piece, &n, nullptr) == 0) return failed("write", name);
    if (n == 0) return failure("write", name, EIO);
    p += n;
    size -= n;
  }
  return success();
}

Result read_handle(HANDLE handle, void* buffer, std::size_t size, std::size_t& got,
                   const std::string& name) {
  got = 0;
  DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (::ReadFile(handle, buffer, piece, &n, nullptr) == 0) {
    // The writer of a pipe that closed it is the end of the input, as on POSIX.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return success();
    return failed("read", name);
  }
  got = n;
  return success();
}

}  // namespace

namespace {

std::int64_t ticks(const FILETIME& at) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(at.dwHighDateTime) << 32) |
                                   at.dwLowDateTime);
}

// Windows counts 100-nanosecond ticks from 1601; the layer counts from 1970.
FileTime time_of(std::int64_t at) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kFrom1601To1970 = 11'644'473'600LL * kTicksPerSecond;
  std::int64_t since = at - kFrom1601To1970;
  std::int64_t seconds = since / kTicksPerSecond;
  std::int64_t rest = since % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return {seconds, static_cast<std::int32_t>(rest * 100)};
}

// Only a symbolic link or a junction is a link: the other reparse points (a file kept in the
// cloud, a deduplicated one) are the files they stand for.
bool is_link(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) == 0)
    return true;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

Result info_of(HANDLE handle, const std::string& name, FileInfo& info) {
  info = FileInfo{};
  DWORD kind = ::GetFileType(handle);
  if (kind == FILE_TYPE_CHAR) {
    info.type = FileType::kCharacterDevice;
    return success();
  }
  if (kind == FILE_TYPE_PIPE) {
    info.type = FileType::kFifo;
    return success();
  }
  BY_HANDLE_FILE_INFORMATION got{};
  if (::GetFileInformationByHandle(handle, &got) == 0) return failed("fstat", name);
  info.id = {got.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(got.nFileIndexHigh) << 32) | got.nFileIndexLow};
  if (is_link(handle, got.dwFileAttributes))
    info.type = FileType::kLink;
  else if ((got.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    info.type = FileType::kDirectory;
  else
    info.type = FileType::kRegular;
  info.permissions = (got.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (info.type == FileType::kDirectory) info.permissions |= 0111;
  info.links = got.nNumberOfLinks;
  info.size =
      static_cast<Offset>((static_cast<std::uint64_t>(got.nFileSizeHigh) << 32) | got.nFileSizeLow);
  info.modified = time_of(ticks(got.ftLastWriteTime));
  info.changed = info.modified;
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0)
    info.changed = time_of(basic.ChangeTime.QuadPart);
  // A file removed while open keeps its name on Windows until its last handle goes: it has no
  // name left all the same.
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) != 0 &&
      standard.DeletePending != 0)
    info.links = 0;
  info.born = time_of(ticks(got.ftCreationTime));
  info.born_known = true;
  return success();
}

}  // namespace

Result open(const std::string& path, OpenOptions options, Permissions permissions, File& file) {
  if (faults::strikes(faults::open)) return failed_errno("open", path);
  std::string name = path;
  std::wstring system = system_path(path);
  if (system.empty()) return failure("open", path, path.empty() ? ENOENT : EINVAL);
  DWORD access = 0;
  if (has(options, OpenOptions::kRead) || !has(options, OpenOptions::kWrite))
    access |= GENERIC_READ;
  if (has(options, OpenOptions::kWrite)) access |= GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if (has(options, OpenOptions::kCreate))
    disposition = has(options, OpenOptions::kExclusive) ? CREATE_NEW : OPEN_ALWAYS;
  // Directories open too, as they do on POSIX, so that the caller learns what the name is.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if ((permissions & 0222) == 0 && has(options, OpenOptions::kCreate))
    flags |= FILE_ATTRIBUTE_READONLY;
  else
    flags |= FILE_ATTRIBUTE_NORMAL;
  // A new file is never reached through a link: an exclusive creation makes the name itself.
  if (has(options, OpenOptions::kNoFollow) || has(options, OpenOptions::kExclusive))
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  if (has(options, OpenOptions::kCreate) || has(options, OpenOptions::kTruncate)) before_change();
  // Others may read, write, rename and remove the file while it is open, as on POSIX: the save
  // puts its new file over one that another run is reading.
  HANDLE handle =
      ::CreateFileW(system.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (has(options, OpenOptions::kExclusive) && ::GetLastError() == ERROR_ACCESS_DENIED) {
      // What stands at the name (a directory, a file being removed) is in the way all the same.
      if (::GetFileAttributesW(system.c_str()) != INVALID_FILE_ATTRIBUTES)
        return failure("open", path, EEXIST);
    }
    return failed("open", path);
  }
  // The name's copy, made before the file, goes to it by a move at the end: nothing past the
  // creation allocates, so memory that runs out cannot leave a new file open with nobody
  // holding its handle or knowing its name.
  File opened(windows::descriptor_of(handle));
  FileInfo info;
  if (::GetFileType(handle) == FILE_TYPE_DISK) {
    if (Result r = info_of(handle, path, info); !r.ok()) return r;
    BY_HANDLE_FILE_INFORMATION got{};
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 && info.type != FileType::kLink &&
        ::GetFileInformationByHandle(handle, &got) != 0 &&
        (got.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A reparse point that is no link is opened as the file it stands for; whatever stands
      // at the name by then is taken as it is found.
      opened = File();
      handle = ::CreateFileW(
          system.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
          OPEN_EXISTING, flags & ~static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
      if (handle == INVALID_HANDLE_VALUE) return failed("open", path);
      opened = File(windows::descriptor_of(handle));
      if (Result r = info_of(handle, path, info); !r.ok()) return r;
    }
    if (info.type == FileType::kLink && has(options, OpenOptions::kNoFollow))
      return failure("open", path, ELOOP);
    if (info.type == FileType::kDirectory && has(options, OpenOptions::kWrite))
      return failure("open", path, EISDIR);
    if (info.type != FileType::kDirectory && has(options, OpenOptions::kDirectory))
      return failure("open", path, ENOTDIR);
    if (has(options, OpenOptions::kTruncate) && info.size != 0) {
      FILE_END_OF_FILE_INFO end{};
      if (::SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) == 0)
        return failed("open", path);
    }
  } else if (has(options, OpenOptions::kDirectory)) {
    return failure("open", path, ENOTDIR);
  }
  file = File(opened.release(), std::move(name));
  return success();
}

Result make_temporary(std::string& path_template, File& file) {
  if (faults::strikes(faults::open)) return failed_errno("mkstemp", path_template);
  if (!path_template.ends_with("XXXXXX")) return failure("mkstemp", path_template, EINVAL);
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // Names are the same in either case on Windows: the draw is of letters and digits all the
  // same, and a name taken is drawn again.
  std::string name = path_template;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char draw[6];
    if (Result r = random_bytes(draw, sizeof draw); !r.ok()) return told_as(r, "mkstemp");
    for (std::size_t i = 0; i < 6; ++i)
      name[name.size() - 6 + i] = kLetters[draw[i] % (sizeof kLetters - 1)];
    File made;
    Result r = open(name, OpenOptions::kReadWrite | OpenOptions::kCreate | OpenOptions::kExclusive,
                    0600, made);
    if (r.ok()) {
      path_template = name;
      file = std::move(made);
      return success();
    }
    if (r.error != EEXIST) return told_as(r, "mkstemp");
  }
  return failure("mkstemp", path_template, EEXIST);
}

Result read(const File& file, void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (faults::strikes(faults::read)) return failed_errno("read", file.name());
  return read_handle(handle_of(file), buffer, size, got, file.name());
}

namespace {

// A read at an offset that leaves the file's position as it was, so that threads can share the
// handle (opened for synchronous use, a read with an OVERLAPPED offset moves it: no caller
// reads the position of a file it reads at offsets).
Result read_at_offset(const File& file, void* buffer, std::size_t size, Offset offset,
                      std::size_t& got) {
  got = 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (::ReadFile(handle_of(file), buffer, piece, &n, &at) == 0) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return success();
    return failed("pread", file.name());
  }
  got = n;
  return success();
}

}  // namespace

Result read_at(const File& file, void* buffer, std::size_t size, Offset offset, std::size_t& got) {
  got = 0;
  if (faults::strikes(faults::read)) return failed_errno("pread", file.name());
  return read_at_offset(file, buffer, size, offset, got);
}

Result read_fully_at(const File& file, void* buffer, std::size_t size, Offset offset,
                     std::size_t& got) {
  got = 0;
  const faults::FailingByte& fault = faults::read_covering;
  if (fault.offset >= offset && fault.offset - offset < static_cast<long long>(size))
    return failure("pread", file.name(), fault.error != 0 ? fault.error : EIO);
  auto* bytes = static_cast<char*>(buffer);
  while (got < size) {
    std::size_t n = 0;
    Result r = read_at_offset(file, bytes + got, size - got, offset + static_cast<Offset>(got), n);
    if (!r.ok()) return r;
    if (n == 0) break;
    got += n;
  }
  return success();
}

Result write_all(const File& file, const void* data, std::size_t size) {
  before_change();
  return write_handle(handle_of(file), data, size, file.name());
}

Result write_all(Descriptor fd, const void* data, std::size_t size) {
  before_change();
  return write_handle(handle_of(fd), data, size, "");
}

Result sync(const File& file) {
  if (faults::strikes(faults::fsync)) return failed_errno("fsync", file.name());
  before_change();
  // A directory's entries are made durable by the calls that change them (a rename is written
  // through), and a directory opened for reading cannot be flushed.
  BY_HANDLE_FILE_INFORMATION got{};
  if (::GetFileInformationByHandle(handle_of(file), &got) != 0 &&
      (got.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return success();
  if (::FlushFileBuffers(handle_of(file)) == 0) return failed("fsync", file.name());
  return success();
}

Result sync_directory(const std::string& path, bool& opened) {
  // The open that POSIX needs would convert the name, which takes memory, after the new file
  // has taken its place: a save that memory stopped there would be told as not durable.
  opened = true;
  if (faults::strikes(faults::fsync)) return failed_errno("fsync", path);
  before_change();
  return success();
}

Result close(File& file, const std::string& name) {
  Descriptor fd = file.release();
  if (fd != kNoDescriptor && ::CloseHandle(handle_of(fd)) == 0) return failed("close", name);
  return success();
}

Result file_info(const File& file, FileInfo& info) {
  return info_of(handle_of(file), file.name(), info);
}

Result name_info(const std::string& path, Links links, FileInfo& info) {
  std::wstring system = system_path(path);
  if (system.empty()) return failure("stat", path, path.empty() ? ENOENT : EINVAL);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (links == Links::kDoNotFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
  const char* call = links == Links::kFollow ? "stat" : "lstat";
  if (handle == INVALID_HANDLE_VALUE) return failed(call, path);
  File opened(windows::descriptor_of(handle), path);
  return told_as(info_of(handle, path, info), call);
}

Result set_mode(const File& file, Permissions permissions) {
  before_change();
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic) == 0)
    return failed("fchmod", file.name());
  DWORD attributes = basic.FileAttributes;
  if ((permissions & 0200) == 0)
    attributes |= FILE_ATTRIBUTE_READONLY;
  else
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attributes == basic.FileAttributes) return success();
  FILE_BASIC_INFO changed{};
  changed.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  if (::SetFileInformationByHandle(handle_of(file), FileBasicInfo, &changed, sizeof changed) == 0)
    return failed("fchmod", file.name());
  return success();
}

Result set_length(const File& file, Offset length) {
  before_change();
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  if (::SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end) == 0)
    return failed("ftruncate", file.name());
  return success();
}

Result set_owner(const File& /*file*/, UserId /*owner*/, GroupId /*group*/) {
  // A file's owner on Windows is in its security descriptor, which the replacement keeps.
  return success();
}

Result reserve(const File& file, Offset length) {
  if (length <= 0) return success();
  if (faults::strikes(faults::reserve)) return failed_errno("fallocate", file.name());
  before_change();
  FILE_ALLOCATION_INFO room{};
  room.AllocationSize.QuadPart = length;
  if (::SetFileInformationByHandle(handle_of(file), FileAllocationInfo, &room, sizeof room) == 0) {
    DWORD code = ::GetLastError();
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL)
      return failure("fallocate", file.name(), ENOSPC);
  }
  return success();
}

namespace {

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The name that `handle` was opened by (with DELETE access) goes: at once with POSIX semantics
// (Windows 10 from 1607 on NTFS), though the file is open elsewhere; else when its last handle
// closes.
bool remove_by_handle(HANDLE handle) {
  FILE_DISPOSITION_INFO_EX now{};
  now.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS;
  if (::SetFileInformationByHandle(handle, FileDispositionInfoEx, &now, sizeof now) != 0)
    return true;
  FILE_DISPOSITION_INFO at_close{};
  at_close.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &at_close, sizeof at_close) != 0;
}

// The name opened, never through a link, sharing everything, so that the file's own handles do
// not keep it from going.
HANDLE open_to_remove(const std::wstring& name) {
  return ::CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

}  // namespace

Result link_open_file(const File& file, const std::string& path) {
  if (faults::strikes(faults::rename)) return failed_errno("link", path);
  before_change();
  // Windows makes a hard link from a name only: the one the file was opened by, checked to be
  // this very file still after the link is made. Both names are converted first: nothing
  // allocates between the link and that look, so that memory that runs out cannot leave it.
  const std::wstring link = system_path(path), from = system_path(file.name());
  BY_HANDLE_FILE_INFORMATION held{};
  if (::GetFileInformationByHandle(handle_of(file), &held) == 0) return failed("link", path);
  if (::CreateHardLinkW(link.c_str(), from.c_str(), nullptr) == 0) return failed("link", path);
  HANDLE handle = open_to_remove(link);
  if (handle == INVALID_HANDLE_VALUE) return failure("link", path, EBUSY);
  File made(windows::descriptor_of(handle));
  BY_HANDLE_FILE_INFORMATION got{};
  if (::GetFileInformationByHandle(handle, &got) != 0 && same_file(got, held)) return success();
  // The name the file was opened by reached another file by then: the link made of it goes.
  (void)remove_by_handle(handle);
  return failure("link", path, EBUSY);
}

Result set_blocking(const File& /*file*/) {
  return success();
}

Result set_non_blocking(const File& /*file*/) {
  return success();
}

Result lock_exclusive(const File& file) {
  // Windows locks no range of a directory, and a directory opened without sharing its writes
  // would keep the run's own save from making a file in it: a name with no file is locked by
  // nothing until the first save makes the file, whose last look guards it meanwhile.
  return failure("LockFileEx", file.name(), ENOLCK);
}

Result read_link(const std::string& path, std::string& target) {
  // Windows tells where a link finally leads, through a handle of what it leads to: the whole
  // chain at once, which is where following it one link at a time would end.
  FileInfo info;
  if (Result r = name_info(path, Links::kDoNotFollow, info); !r.ok()) return told_as(r, "readlink");
  if (info.type != FileType::kLink) return failure("readlink", path, EINVAL);
  HANDLE handle = ::CreateFileW(system_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed("readlink", path);
  File opened(windows::descriptor_of(handle), path);
  std::wstring room(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFinalPathNameByHandleW(handle, room.data(), static_cast<DWORD>(room.size()),
                                          FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return failed("readlink", path);
    if (n < room.size()) {
      room.resize(n);
      break;
    }
    room.resize(n + 1);
  }
  target = windows::narrow(room);
  return success();
}

Result rename(const std::string& from, const std::string& to) {
  if (faults::strikes(faults::rename)) return failed_errno("rename", to);
  before_change();
  if (::MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
    return failed("rename", to);
  return success();
}

namespace {

// The rename of POSIX: the new file takes the name even where the old one is open (sharing its
// deletion, as every open here does), which leaves its handles on a file without a name. Windows
// 10 from 1809 on NTFS; elsewhere it fails and the caller renames as Windows always could.
bool rename_over_open(const std::wstring& source, const std::wstring& target) {
  HANDLE handle = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  File opened(windows::descriptor_of(handle));
  // The system's own form of the full name: "\??\" where the caller's has "\\?\".
  std::wstring name = target;
  if (name.starts_with(L"\\\\?\\")) name[1] = L'?';
  std::size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> room(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  return ::SetFileInformationByHandle(handle, FileRenameInfoEx, info,
                                      static_cast<DWORD>(room.size())) != 0;
}

}  // namespace

Result replace(const std::string& from, const std::string& to) {
  if (faults::strikes(faults::rename)) return failed_errno("rename", to);
  before_change();
  std::wstring source = system_path(from), target = system_path(to);
  if (::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr) != 0)
    return success();
  DWORD code = ::GetLastError();
  DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  switch (code) {
    // The old file has left its name already and the new one could not take it: it is put
    // there now, since nothing else may stand there.
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      flags = MOVEFILE_WRITE_THROUGH;
      break;
    // Nothing stood at the name when the save began: the new file takes it only where nothing
    // stands there still, since a file made meanwhile is another run's (a name with no file
    // has no lock to keep two first saves apart).
    case ERROR_FILE_NOT_FOUND:
      if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0)
        return success();
      return failed("rename", to);
    // Where the replacement cannot be had (a file system or a server that does not offer it,
    // an old file that another handle holds open), the new file is renamed over the old one,
    // keeping the security that its directory gave it.
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED:
      if (rename_over_open(source, target)) return success();
      break;
    default:
      return failure("ReplaceFileW", to, windows::error_number(code));
  }
  if (::MoveFileExW(source.c_str(), target.c_str(), flags) == 0) return failed("rename", to);
  return success();
}

Result remove(const std::string& path) {
  before_change();
  // Only a file that nobody holds open goes, as Windows users expect of a file in use: the
  // open shares nothing, and the file goes when it closes. A link goes itself, not its target.
  HANDLE handle = ::CreateFileW(system_path(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_SHARING_VIOLATION) return failure("unlink", path, EBUSY);
    return failed("unlink", path);
  }
  File opened(windows::descriptor_of(handle), path);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) ==
      0)
    return failed("unlink", path);
  return success();
}

Result remove_name_of(const File& file, const std::string& path) {
  before_change();
  // The name checked to be that file still, through the handle that removes it: a file that
  // another put at the name meanwhile stays.
  HANDLE handle = open_to_remove(system_path(path));
  if (handle == INVALID_HANDLE_VALUE) return failed("unlink", path);
  File opened(windows::descriptor_of(handle));
  BY_HANDLE_FILE_INFORMATION named{}, held{};
  if (::GetFileInformationByHandle(handle, &named) == 0 ||
      ::GetFileInformationByHandle(handle_of(file), &held) == 0)
    return failed("unlink", path);
  if (!same_file(named, held)) return failure("unlink", path, EBUSY);
  if (!remove_by_handle(handle)) return failed("unlink", path);
  return success();
}

Result list_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::wstring pattern = system_path(path);
  if (pattern.empty()) return failure("opendir", path, ENOENT);
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return failed("opendir", path);
  Result outcome;
  for (;;) {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(windows::narrow(name));
    if (::FindNextFileW(search, &found) == 0) {
      if (::GetLastError() != ERROR_NO_MORE_FILES) outcome = failed("readdir", path);
      break;
    }
  }
  ::FindClose(search);
  return outcome;
}

Permissions creation_mask() {
  return 0;
}

Permissions creation_mode() {
  return 0666;
}

Result read_some(Descriptor fd, void* buffer, std::size_t size, std::size_t& got) {
  return read_handle(handle_of(fd), buffer, size, got, "");
}

Result write_some(Descriptor fd, const void* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (faults::strikes(faults::write)) return failed_errno("write", "");
  DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (::WriteFile(handle_of(fd), data, piece, &n, nullptr) == 0) return failed("write", "");
  written = n;
  return success();
}

Result poll(Waiting* /*entries*/, std::size_t /*count*/, int /*timeout*/, int& ready) {
  ready = 0;
  return failure("poll", "", ENOSYS);
}

void* map_aligned(std::size_t size, std::size_t alignment) {
  // The alignment more is reserved, and the aligned piece alone is then taken: Windows gives
  // back only whole reservations, so the reservation is made again at the aligned place.
  for (int attempt = 0; attempt < 8; ++attempt) {
    void* probe = ::VirtualAlloc(nullptr, size + alignment, MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr) return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(probe);
    const std::uintptr_t mask = alignment - 1;
    std::uintptr_t aligned = (start + mask) & ~mask;
    ::VirtualFree(probe, 0, MEM_RELEASE);
    void* piece = ::VirtualAlloc(reinterpret_cast<void*>(aligned), size, MEM_RESERVE | MEM_COMMIT,
                                 PAGE_READWRITE);
    if (piece != nullptr) return piece;
  }
  return nullptr;
}

void populate(void* /*memory*/, std::size_t /*size*/) {}

void forget_cached_if_clean(const File& /*file*/, Offset /*offset*/, Offset /*length*/) {}

void start_writeback(const File& /*file*/, Offset /*offset*/, Offset /*length*/) {}

Result open_signals(const SignalSet& /*set*/, File& /*file*/) {
  return failure("signalfd", "", ENOSYS);
}

int next_signal(const File& /*file*/) {
  return 0;
}

UserId user_id() {
  return 0;
}

GroupId group_id() {
  return 0;
}

Result random_bytes(void* buffer, std::size_t size) {
  if (faults::strikes(faults::random_draw)) {
    std::memset(buffer, 0, size);
    return success();
  }
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer),
                                        static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return failure("BCryptGenRandom", "", EIO);
  return success();
}

std::string time_stamp() {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u-%02u%02u%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

}  // namespace platform
