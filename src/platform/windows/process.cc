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
