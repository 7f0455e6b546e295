// The process's surroundings on Windows: the current directory, the environment (in UTF-16,
// given to the program in code page 437), and a console in place of a terminal.
#include "platform/environment.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/io.h"
#include "platform/printable.h"
#include "platform/windows/system.h"
// Only after windows.h, whose types it takes.
#include <shellapi.h>

namespace platform {

void take_arguments(int& argc, char**& argv) {
  int count = 0;
  wchar_t** wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide_arguments == nullptr) return;
  // Kept to the end of the process, as the C library's are.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < count; ++i)
    texts.push_back(windows::narrow(wide_arguments[i]));
  ::LocalFree(wide_arguments);
  pointers.clear();
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

Result change_directory(const std::string& path) {
  std::wstring name = windows::wide(path);
  if (name.empty() && !path.empty()) return failure("chdir", path, EINVAL);
  if (::SetCurrentDirectoryW(name.c_str()) == 0) return windows::failed("chdir", path);
  return success();
}

// The console's output code page stands for the locale: the run has set it to 437 where the
// console takes it, so it is UTF-8 only where the console refused.
bool locale_is_utf8() {
  return ::GetConsoleOutputCP() == CP_UTF8;
}

namespace {

// The values handed out, which must live as long as the process, as getenv's do.
std::map<std::string, std::string>& values() {
  static std::map<std::string, std::string> kept;
  return kept;
}

}  // namespace

namespace {

// Room of its own for the values of the few names that the program reads, so that a look at
// the environment takes no memory of the heap, as getenv takes none: the run reads it before it
// can stop on exhausted memory. A longer name or value, or a name past the slots, takes the heap.
struct ValueSlot {
  char name[64];
  char value[4096];
};
ValueSlot slots[8];

const char* environment_in_slot(const char* name, bool& fits) {
  fits = false;
  wchar_t wide_name[sizeof ValueSlot::name];
  if (std::strlen(name) >= sizeof wide_name / sizeof wide_name[0] ||
      ::MultiByteToWideChar(windows::kCodePage, MB_ERR_INVALID_CHARS, name, -1, wide_name,
                            static_cast<int>(sizeof wide_name / sizeof wide_name[0])) <= 0)
    return nullptr;
  wchar_t value[sizeof ValueSlot::value];
  constexpr DWORD kRoom = sizeof value / sizeof value[0];
  DWORD got = ::GetEnvironmentVariableW(wide_name, value, kRoom);
  if (got >= kRoom) return nullptr;
  ValueSlot* slot = nullptr;
  for (ValueSlot& s : slots) {
    if (s.name[0] == '\0' || std::strcmp(s.name, name) == 0) {
      slot = &s;
      break;
    }
  }
  // Not set: nothing to keep, and nothing to look up again.
  fits = got == 0 || slot != nullptr;
  if (got == 0 || slot == nullptr) return nullptr;
  std::strcpy(slot->name, name);
  // Code page 437 has a byte a character: the value fits the slot's room.
  int length =
      ::WideCharToMultiByte(windows::kCodePage, 0, value, static_cast<int>(got), slot->value,
                            static_cast<int>(sizeof slot->value) - 1, nullptr, nullptr);
  if (length <= 0) {
    fits = false;
    return nullptr;
  }
  slot->value[length] = '\0';
  return slot->value;
}

}  // namespace

const char* environment(const char* name) {
  bool fits = false;
  const char* in_slot = environment_in_slot(name, fits);
  if (fits) return in_slot;
  std::wstring wide_name = windows::wide(name);
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return nullptr;
  std::wstring value(size, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (got >= size) return nullptr;
  value.resize(got);
  std::string& kept = values()[name];
  kept = windows::narrow(value);
  return kept.c_str();
}

void set_environment(const char* name, const char* value) {
  ::SetEnvironmentVariableW(windows::wide(name).c_str(), windows::wide(value).c_str());
}

Result may_create_in(const std::string& directory) {
  FileInfo info;
  if (Result r = name_info(directory, Links::kFollow, info); !r.ok()) return r;
  if (info.type != FileType::kDirectory) return failure("access", directory, ENOTDIR);
  return success();
}

std::string user_name(UserId /*user*/) {
  wchar_t name[256];
  DWORD size = sizeof name / sizeof name[0];
  if (::GetUserNameW(name, &size) == 0 || size == 0) return "";
  return windows::narrow(std::wstring(name, size - 1));
}

}  // namespace platform
