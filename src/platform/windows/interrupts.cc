// The console's control events as the ending signals of the POSIX half: ^C, ^Break, the
// console's window closed, the user's logoff and the system's shutdown. Windows runs the
// handler on a thread of its own: where a signal interrupts the blocked call on POSIX, the
// handler here cancels the main thread's standard stream call, again and again until the run
// takes the event, so that a call entered just after the run last looked gives up all the same.
#include "platform/interrupts.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/process.h"
#include "platform/signals.h"
#include "platform/windows/console.h"

namespace platform {

namespace {

// What the handler does with an event, as the run moves on.
enum class Watching {
  kDefault,  // the process ends at once by the event's status, as by a signal's default action
  kEnding,   // the same after the prepared line
  kHeeding,  // the event noted, the stream call cancelled
  kHolding,  // the event noted for end_watching
};

const char* said = "";
HANDLE said_to = INVALID_HANDLE_VALUE;
std::atomic<Watching> watching{Watching::kDefault};
std::atomic<int> pending{0};
std::atomic<int> held{0};
std::atomic<bool> taken{false};
// The thread that runs the dialogue, whose blocked stream calls the handler cancels.
HANDLE main_thread = nullptr;
constexpr DWORD kCancelAgainAfter = 200;  // milliseconds

// The number of the signal whose part the event plays on POSIX, so that the run ends with the
// status it has there (128 + that number), or 0 for an event that ends nothing.
int number_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return signal_number(Signal::kInterrupt);
    case CTRL_BREAK_EVENT:  // the other key that ends a run, as ^backslash is there
      return signal_number(Signal::kQuit);
    case CTRL_CLOSE_EVENT:  // the console went away with its window
      return signal_number(Signal::kHangUp);
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return signal_number(Signal::kTerminate);
    default:
      return 0;
  }
}

void say(const char* text) {
  auto size = static_cast<DWORD>(std::strlen(text));
  while (size > 0) {
    DWORD n = 0;
    if (::WriteFile(said_to, text, size, &n, nullptr) == 0 || n == 0) return;
    text += n;
    size -= n;
  }
}

void note(std::atomic<int>& first, int number) {
  int none = 0;
  first.compare_exchange_strong(none, number);
}

// What becomes of the event of the signal `number`: `lasting` for one after which the system
// ends the process as soon as the handler returns.
void take(int number, bool lasting) {
  switch (watching.load()) {
    case Watching::kDefault:
      end_by_signal(number);
    case Watching::kEnding:
      say(said);
      end_by_signal(number);
    case Watching::kHeeding:
      note(pending, number);
      // The run may have moved on to its save meanwhile, which tells of an event held.
      if (taken.load()) note(held, number);
      while (!taken.load()) {
        windows::cancel_stream_call(main_thread);
        ::Sleep(kCancelAgainAfter);
      }
      break;
    case Watching::kHolding:
      note(held, number);
      // end_watching may have looked before the note: the default action then, as on POSIX
      // where the signal comes once it is no longer held.
      if (watching.load() == Watching::kDefault) end_by_signal(number);
      break;
  }
  // The run has yet to keep its changes: its own end ends the process (or the system, some
  // seconds on).
  if (lasting) {
    for (;;)
      ::Sleep(INFINITE);
  }
}

BOOL WINAPI on_control_event(DWORD event) {
  int number = number_of(event);
  if (number == 0) return FALSE;
  take(number,
       event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT);
  return TRUE;
}

DWORD WINAPI raised(void* number) {
  take(static_cast<int>(reinterpret_cast<std::intptr_t>(number)), false);
  return 0;
}

}  // namespace

namespace windows {

void handle_control_events() {
  if (main_thread == nullptr)
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                      &main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  // A process started with ^C ignored (in a process group of its own) keeps ignoring it, as a
  // shell's background job ignores SIGINT.
  ::SetConsoleCtrlHandler(on_control_event, TRUE);
}

void raise_interrupt(int number) {
  HANDLE thread = ::CreateThread(
      nullptr, 0, raised, reinterpret_cast<void*>(static_cast<std::intptr_t>(number)), 0, nullptr);
  if (thread == nullptr) return;
  // Back, as from raise, once the event is taken: noted, or the process ended with it.
  while (::WaitForSingleObject(thread, 1) == WAIT_TIMEOUT && pending.load() == 0 &&
         held.load() == 0) {
  }
  ::CloseHandle(thread);
}

}  // namespace windows

void watch_interrupts(const char* line, Descriptor error_stream) {
  said = line;
  said_to = windows::handle_of(error_stream);
  pending = 0;
  held = 0;
  taken = false;
  watching = Watching::kEnding;
}

void heed_interrupts() {
  watching = Watching::kHeeding;
}

int pending_interrupt() {
  return pending.load();
}

void hold_interrupts() {
  watching = Watching::kHolding;
  taken = true;
}

int held_interrupt() {
  return held.load();
}

void end_watching() {
  // The first event decides how the run ends, whatever came after it.
  if (int number = pending.load(); number != 0) end_by_signal(number);
  watching = Watching::kDefault;
  if (int number = held.load(); number != 0) end_by_signal(number);
}

}  // namespace platform
