// The standard streams through ReadFile and WriteFile on the handles that GetStdHandle gives,
// which have no text mode: every byte, CR LF and ^Z (0x1A) among them, passes as the dialogue
// writes it and as the user or a script sends it. And the console: code page 437 both ways for
// the run, and line input; the user's own code pages and mode put back at every end.
#include "platform/windows/console.h"

#include <atomic>
#include <cstdlib>

#include "platform/faults.h"
#include "platform/interrupts.h"
#include "platform/io.h"

namespace platform {

namespace windows {

namespace {

constexpr UINT kCodePage = 437;
// A console's line input: the line edited and echoed by the console and given whole when Enter
// ends it, with CR LF; ^C an event rather than a byte.
constexpr DWORD kLineInput = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;

// What the run changed of the console, to be put back: 0 where it changed nothing.
UINT user_input_page = 0;
UINT user_output_page = 0;
bool user_mode_kept = false;
DWORD user_mode = 0;
std::atomic<bool> console_restored{false};

// Whether the main thread is in a standard stream call, which the handler of the control events
// may cancel; the lock keeps a cancel from falling on any other call of that thread.
SRWLOCK stream_call_lock = SRWLOCK_INIT;
bool in_stream_call = false;

void stream_call(bool entering) {
  ::AcquireSRWLockExclusive(&stream_call_lock);
  in_stream_call = entering;
  ::ReleaseSRWLockExclusive(&stream_call_lock);
}

// A stream call that ended as aborted: the handler cancelled it, or a console's read ended so
// at ^C. The handler runs on a thread of its own and may not have noted the event yet; unless
// the run heeds interrupts, it ends the process itself. An abort that no event follows (^C
// where the process ignores it) is no reason to stop.
bool interrupted() {
  for (int i = 0; i < 100 && pending_interrupt() == 0; ++i)
    ::Sleep(10);
  return pending_interrupt() != 0;
}

Result stream_failure(const char* call, const char* name, DWORD code) {
  return failure(call, name, error_number(code));
}

}  // namespace

void restore_console() {
  if (console_restored.exchange(true)) return;
  if (user_input_page != 0) ::SetConsoleCP(user_input_page);
  if (user_output_page != 0) ::SetConsoleOutputCP(user_output_page);
  if (user_mode_kept) ::SetConsoleMode(handle_of(streams.in), user_mode);
}

void cancel_stream_call(HANDLE thread) {
  ::AcquireSRWLockExclusive(&stream_call_lock);
  if (in_stream_call) ::CancelSynchronousIo(thread);
  ::ReleaseSRWLockExclusive(&stream_call_lock);
}

}  // namespace windows

using windows::handle_of;

void prepare_process() {
  // A standard stream that the starting program did not give reads as empty and writes to
  // nowhere, as a closed one gets /dev/null on POSIX.
  Descriptor* ends[] = {&streams.in, &streams.out, &streams.err};
  for (int i = 0; i < 3; ++i) {
    if (*ends[i] != kNoDescriptor && handle_of(*ends[i]) != INVALID_HANDLE_VALUE) continue;
    HANDLE null =
        ::CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null != INVALID_HANDLE_VALUE) *ends[i] = windows::descriptor_of(null);
  }

  // Without a console (pipes, files) there are no code pages to set: GetConsoleCP gives 0. A
  // console that refuses code page 437 shows what it can, and the run goes on.
  UINT input_page = ::GetConsoleCP();
  if (input_page != 0 && input_page != windows::kCodePage &&
      ::SetConsoleCP(windows::kCodePage) != 0)
    windows::user_input_page = input_page;
  UINT output_page = ::GetConsoleOutputCP();
  if (output_page != 0 && output_page != windows::kCodePage &&
      ::SetConsoleOutputCP(windows::kCodePage) != 0)
    windows::user_output_page = output_page;
  DWORD mode = 0;
  HANDLE input = handle_of(streams.in);
  if (::GetConsoleMode(input, &mode) != 0 && (mode & windows::kLineInput) != windows::kLineInput &&
      ::SetConsoleMode(input, mode | windows::kLineInput) != 0) {
    windows::user_mode = mode;
    windows::user_mode_kept = true;
  }
  // Every end of the run puts them back: the return from main and exit through this, an end by
  // a control event through end_by_signal.
  std::atexit(windows::restore_console);
  windows::handle_control_events();
}

Result read_stream(Descriptor fd, void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  auto wanted = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : DWORD{1} << 30);
  for (;;) {
    DWORD n = 0;
    windows::stream_call(true);
    ::SetLastError(ERROR_SUCCESS);
    BOOL ok = ::ReadFile(handle_of(fd), buffer, wanted, &n, nullptr);
    DWORD code = ::GetLastError();
    windows::stream_call(false);
    // A console's read that ^C ends has read nothing and succeeds, but says why.
    if (ok != 0 && (n > 0 || code != ERROR_OPERATION_ABORTED)) {
      got = n;  // 0: the end of the input, ^Z at the start of a console's line among them
      return success();
    }
    // The writer of a pipe has closed it: the end of the input, as on POSIX.
    if (ok == 0 && code == ERROR_BROKEN_PIPE) return success();
    if (code != ERROR_OPERATION_ABORTED || windows::interrupted())
      return windows::stream_failure("read", "standard input", code);
  }
}

Result write_stream(Descriptor fd, const void* data, std::size_t size) {
  if (faults::strikes(faults::write)) return windows::failed_errno("write", "");
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    auto piece = static_cast<DWORD>(size < (DWORD{1} << 30) ? size : DWORD{1} << 30);
    DWORD n = 0;
    windows::stream_call(true);
    BOOL ok = ::WriteFile(handle_of(fd), p, piece, &n, nullptr);
    DWORD code = ::GetLastError();
    windows::stream_call(false);
    p += n;
    size -= n;
    // A cancel meant for the run's end gives up what is left; any other goes on.
    if (ok == 0 && (code != ERROR_OPERATION_ABORTED || pending_interrupt() != 0))
      return windows::stream_failure("write", "", code);
    if (ok != 0 && n == 0) return failure("write", "", EIO);
  }
  return success();
}

}  // namespace platform
