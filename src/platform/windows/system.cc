// The Windows half's shared pieces: error codes as error numbers, code page 437 names as UTF-16.
#include "platform/windows/system.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform::windows {

int error_number(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
      return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NO_UNICODE_TRANSLATION:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOTSUP;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return kSystemCode + static_cast<int>(code);
  }
}

}  // namespace platform::windows

namespace platform {

namespace {

// The system's own words for its code: in English where the system has its messages in English,
// as the other reasons are.
std::string system_words(int code) {
  wchar_t* text = nullptr;
  auto unsigned_code = static_cast<DWORD>(code);
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  DWORD n =
      ::FormatMessageW(flags, nullptr, unsigned_code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                       reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (n == 0)
    n = ::FormatMessageW(flags, nullptr, unsigned_code, 0, reinterpret_cast<LPWSTR>(&text), 0,
                         nullptr);
  std::string words;
  if (n != 0 && text != nullptr) {
    std::wstring wide_words(text, n);
    while (!wide_words.empty() && (wide_words.back() == L' ' || wide_words.back() == L'.'))
      wide_words.pop_back();
    words = windows::narrow(wide_words);
  }
  if (text != nullptr) ::LocalFree(text);
  return (words.empty() ? "Windows error" : words) + " (" + std::to_string(code) + ")";
}

}  // namespace

std::string reason(int error_number) {
  if (error_number >= kSystemCode) return system_words(error_number - kSystemCode);
  // The error numbers that the Windows C library has no words for, which the layer gives for
  // the Windows errors that its callers tell apart; in the words of the POSIX half.
  switch (error_number) {
    case EWOULDBLOCK:
      return "Resource temporarily unavailable";
    case ENOTSUP:
      return "Operation not supported";
    case ELOOP:
      return "Too many levels of symbolic links";
    case ENOTEMPTY:
      return "Directory not empty";
    default:
      return std::strerror(error_number);
  }
}

}  // namespace platform

namespace platform::windows {

Result failed(const char* what, const std::string& file) {
  return failure(what, file, error_number(::GetLastError()));
}

Result failed_errno(const char* what, const std::string& file) {
  return failure(what, file, errno);
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length =
      ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, text.data(), size, result.data(), length);
  return result;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int length = ::WideCharToMultiByte(kCodePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string result(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(kCodePage, 0, text.data(), size, result.data(), length, nullptr, nullptr);
  return result;
}

namespace {

std::wstring full_path(const std::wstring& path) {
  std::vector<wchar_t> room(MAX_PATH);
  for (;;) {
    DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(room.size()), room.data(), nullptr);
    if (n == 0) return path;
    if (n < room.size()) return std::wstring(room.data(), n);
    room.resize(n + 1);
  }
}

}  // namespace

std::wstring system_path(const std::string& path) {
  std::wstring name = wide(path);
  if (name.empty()) return name;
  for (wchar_t& c : name) {
    if (c == L'/') c = L'\\';
  }
  if (name.starts_with(L"\\\\?\\") || name.starts_with(L"\\\\.\\")) return name;
  // The last part is kept as it was typed: the system's own making of a full name would drop
  // its trailing blanks and dots, and give a device's name ("CON") the device.
  // Only a separator, or a drive's "D:", ends the directory part.
  std::size_t cut = name.find_last_of(L'\\');
  if (cut == std::wstring::npos && name.size() >= 2 && name[1] == L':') cut = 1;
  std::wstring last = cut == std::wstring::npos ? name : name.substr(cut + 1);
  // A ':' further on would name a stream inside a file ("games.dat:x" is a part of the archive
  // file): no name of the program's is one, and none is taken.
  if (last.find(L':') != std::wstring::npos) return {};
  std::wstring full;
  if (last.empty() || last == L"." || last == L"..") {
    full = full_path(name);
  } else {
    std::wstring directory =
        cut == std::wstring::npos ? std::wstring(L".") : name.substr(0, cut + 1);
    full = full_path(directory);
    if (!full.empty() && full.back() != L'\\') full += L'\\';
    full += last;
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace platform::windows
