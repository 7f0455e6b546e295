// Child processes and signals on Windows: the programs start none (vekarchive-utf8, which
// does, is not built here), so these say so, and a process ends by its status.
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>

#include "platform/windows/console.h"
#include "platform/windows/system.h"

namespace platform {

Result make_pipe(File& read_end, File& write_end) {
  HANDLE read_handle = nullptr, write_handle = nullptr;
  if (::CreatePipe(&read_handle, &write_handle, nullptr, 0) == 0)
    return windows::failed("CreatePipe", "");
  read_end = File(windows::descriptor_of(read_handle));
  write_end = File(windows::descriptor_of(write_handle));
  return success();
}

Result start_program(const std::string& path, const char* /*name*/, const ChildStreams& /*streams*/,
                     const SignalSet& /*mask*/, ProcessId& pid) {
  pid = -1;
  return failure("CreateProcess", path, ENOSYS);
}

Result wait_child(ProcessId /*pid*/, bool /*block*/, ChildEnd& end) {
  end = ChildEnd{};
  return failure("WaitForSingleObject", "", ECHILD);
}

bool process_of(ProcessId pid, std::string& program, std::string& user) {
  program.clear();
  user.clear();
  if (pid <= 0) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  File held(windows::descriptor_of(process));
  wchar_t path[MAX_PATH];
  DWORD size = MAX_PATH;
  if (::QueryFullProcessImageNameW(process, 0, path, &size) != 0) {
    std::wstring image(path, size);
    std::size_t slash = image.find_last_of(L"\\/");
    program = windows::narrow(slash == std::wstring::npos ? image : image.substr(slash + 1));
  }
  HANDLE token = nullptr;
  if (::OpenProcessToken(process, TOKEN_QUERY, &token) != 0) {
    File held_token(windows::descriptor_of(token));
    alignas(TOKEN_USER) unsigned char room[256];
    DWORD got = 0;
    if (::GetTokenInformation(token, TokenUser, room, sizeof room, &got) != 0) {
      wchar_t name[256], domain[256];
      DWORD name_size = 256, domain_size = 256;
      SID_NAME_USE use;
      if (::LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(room)->User.Sid, name,
                              &name_size, domain, &domain_size, &use) != 0)
        user = windows::narrow(std::wstring(name, name_size));
    }
  }
  if (user.empty()) user = "?";
  return true;
}

Result send_signal(ProcessId /*pid*/, int /*number*/) {
  return failure("kill", "", ENOSYS);
}

Result block_signals(const SignalSet& /*set*/, SignalSet& previous) {
  previous = SignalSet{};
  return success();
}

void end_by_signal(int number) {
  windows::restore_console();
  // At once, as a signal's default action ends a process: nothing of the C library's end runs,
  // and no other thread goes on meanwhile.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + number));
  ::ExitProcess(static_cast<UINT>(128 + number));
}

}  // namespace platform
