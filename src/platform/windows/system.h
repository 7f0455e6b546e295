// What every unit of the Windows half shares: windows.h itself, the HANDLE behind a File, the
// system's error codes as the error numbers that the layer's callers compare, and names in the
// archive's code page 437 as the UTF-16 names that Windows takes. Only the Windows half of the
// platform layer includes it.
#pragma once

#include <windows.h>

#include <string>

#include "platform/file.h"
#include "platform/result.h"

namespace platform::windows {

inline HANDLE handle_of(Descriptor fd) {
  return reinterpret_cast<HANDLE>(fd);
}
inline Descriptor descriptor_of(HANDLE handle) {
  return reinterpret_cast<Descriptor>(handle);
}
inline HANDLE handle_of(const File& file) {
  return handle_of(file.fd());
}

// The error number (errno.h) that stands for a Windows error code: the layer's callers tell a
// name taken (EEXIST), a file missing (ENOENT) or a lock in the way (EWOULDBLOCK) by these.
int error_number(DWORD code);

// A failure of the call `what` on `file`, by the thread's last Windows error.
Result failed(const char* what, const std::string& file);
// The same by an error number, for a fault switch that struck (it sets errno).
Result failed_errno(const char* what, const std::string& file);

// The archive's code page, in which the program speaks to the system.
inline constexpr UINT kCodePage = 437;

// `text` in code page 437 as UTF-16, and back; a character that code page 437 lacks comes back
// as '?', which names no file that the program makes or looks for.
std::wstring wide(const std::string& text);
std::string narrow(const std::wstring& text);

// The name as Windows is given it for a call on a file: in UTF-16, '/' as '\', made absolute
// against the current directory and prefixed "\\?\" (or "\\?\UNC\" on a server), so that the
// name is taken as it is, a trailing blank or dot and a device's name ("CON", "NUL") among it.
// Empty for a name that Windows cannot take as a file's: one whose last part holds a ':' (a
// stream of a file) or a byte that code page 437 does not have.
std::wstring system_path(const std::string& path);

}  // namespace platform::windows
