// The console and the ends of a run on Windows itself (or wine): the standard streams binary
// through pipes, code page 437 for the run and the user's own back after every end, the
// console's control events through each state of interrupts.h with the statuses of the POSIX
// build, and the call chain. A program of its own, which runs itself as the child of each case
// (with pipes for its streams, on the console it has, if any), says what failed and ends 1.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/call_chain.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/windows/console.h"

namespace {

int failures = 0;

bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

// What a child wrote and how it ended.
struct Ended {
  DWORD status = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
};

std::string read_all(HANDLE from) {
  std::string text;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &n, nullptr) != 0 && n > 0)
    text.append(buffer, n);
  return text;
}

// Runs this program as the child `name` with `input` on its standard input, which stays open
// until the child ends or `wait` milliseconds have passed (then it is closed).
Ended run_child(const char* name, const std::string& input, DWORD wait) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  ::CreatePipe(&in_read, &in_write, &inherited, 0);
  ::CreatePipe(&out_read, &out_write, &inherited, 1 << 16);
  ::CreatePipe(&err_read, &err_write, &inherited, 1 << 16);
  for (HANDLE ours : {in_write, out_read, err_read})
    ::SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" child ";
  for (const char* c = name; *c != '\0'; ++c)
    command += static_cast<wchar_t>(*c);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in_read;
  start.hStdOutput = out_write;
  start.hStdError = err_write;
  PROCESS_INFORMATION child{};
  Ended ended;
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &child) == 0) {
    check(false, std::string("start the child ") + name);
    return ended;
  }
  for (HANDLE theirs : {in_read, out_write, err_write})
    ::CloseHandle(theirs);
  DWORD n = 0;
  if (!input.empty())
    ::WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &n, nullptr);
  if (wait == 0) {
    ::CloseHandle(in_write);
  } else if (::WaitForSingleObject(child.hProcess, wait) == WAIT_TIMEOUT) {
    ended.timed_out = true;
    ::CloseHandle(in_write);
  } else {
    ::CloseHandle(in_write);
  }
  if (::WaitForSingleObject(child.hProcess, 20000) == WAIT_TIMEOUT) {
    ::TerminateProcess(child.hProcess, 99);
    check(false, std::string(name) + ": the child ends");
  }
  ended.out = read_all(out_read);
  ended.err = read_all(err_read);
  ::GetExitCodeProcess(child.hProcess, &ended.status);
  for (HANDLE handle : {child.hProcess, child.hThread, out_read, err_read})
    ::CloseHandle(handle);
  return ended;
}

void say(const std::string& text) {
  platform::ignore(platform::write_stream(platform::streams.out, text.data(), text.size()),
                   "the parent finds the words missing");
}

std::string pages() {
  return std::to_string(::GetConsoleCP()) + " " + std::to_string(::GetConsoleOutputCP());
}

DWORD WINAPI interrupt_soon(void* /*unused*/) {
  ::Sleep(300);
  platform::windows::raise_interrupt(2);
  return 0;
}

// The cases, each the start of a run of its own.
int child(const std::string& name) {
  platform::prepare_process();
  constexpr const char* kLine = "vekarchive: interrupted; nothing was saved\r\n";
  if (name == "echo") {
    say(pages() + "\n");
    char buffer[7];  // smaller than the input: reads in several pieces
    for (;;) {
      std::size_t got = 0;
      if (!platform::read_stream(platform::streams.in, buffer, sizeof buffer, got).ok()) return 2;
      if (got == 0) return 0;
      if (!platform::write_stream(platform::streams.out, buffer, got).ok()) return 3;
    }
  }
  if (name == "default") platform::windows::raise_interrupt(2);
  platform::watch_interrupts(kLine, platform::streams.err);
  if (name == "ending") platform::windows::raise_interrupt(3);
  platform::heed_interrupts();
  if (name == "heeding") {
    platform::windows::raise_interrupt(2);
    say(std::to_string(platform::pending_interrupt()));
  }
  if (name == "cancel") {
    ::CreateThread(nullptr, 0, interrupt_soon, nullptr, 0, nullptr);
    char buffer[16];
    std::size_t got = 0;
    platform::Result r = platform::read_stream(platform::streams.in, buffer, sizeof buffer, got);
    say(r.ok() ? "read " + std::to_string(got) : "failed " + std::to_string(r.error));
  }
  platform::hold_interrupts();
  if (name == "holding") {
    platform::windows::raise_interrupt(15);
    say(std::to_string(platform::held_interrupt()) + " " +
        std::to_string(platform::pending_interrupt()));
  }
  if (name == "chain") {
    void* frames[8];
    int count = platform::call_chain(frames, 8);
    auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
    bool in_program = count > 0 && platform::place_in_object(frames[0]) ==
                                       reinterpret_cast<std::uintptr_t>(frames[0]) - base;
    say(in_program ? "in the program" : "elsewhere");
  }
  platform::end_watching();
  return 0;
}

struct Case {
  const char* name;
  std::string input;
  DWORD wait;  // milliseconds that standard input stays open, 0: closed once written
  DWORD status;
  std::string out;
  std::string err;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "child") == 0) return child(argv[2]);

  // Where this runs at a console, the user's code pages are 850; each run's end gives them back.
  bool console = ::GetConsoleCP() != 0;
  if (console) {
    ::SetConsoleCP(850);
    ::SetConsoleOutputCP(850);
  }
  const std::string bytes("a\r\nb\x1A\r\n\x8A\xF8\r\n\0z\n", 14);
  const Case cases[] = {
      {"echo", bytes, 0, 0, (console ? "437 437\n" : "0 0\n") + bytes, ""},
      {"default", "", 0, 128 + 2, "", ""},
      {"ending", "", 0, 128 + 3, "", "vekarchive: interrupted; nothing was saved\r\n"},
      {"heeding", "", 0, 128 + 2, "2", ""},
      {"holding", "", 0, 128 + 15, "15 0", ""},
      {"cancel", "", 5000, 128 + 2, "failed " + std::to_string(EINTR), ""},
      {"chain", "", 0, 0, "in the program", ""},
  };
  for (const Case& test : cases) {
    Ended ended = run_child(test.name, test.input, test.wait);
    std::string name = test.name;
    // Wine cannot cancel a read of a pipe that blocks: the read goes on until the input ends.
    if (name == "cancel" && under_wine() && ended.timed_out) {
      std::fprintf(stderr, "note: not under wine: a blocked read of a pipe cancelled\n");
      check(ended.status == test.status, name + ": status " + std::to_string(ended.status));
      continue;
    }
    check(ended.status == test.status, name + ": status " + std::to_string(ended.status));
    check(ended.out == test.out, name + ": standard output '" + ended.out + "'");
    check(ended.err == test.err, name + ": standard error '" + ended.err + "'");
    if (console) check(pages() == "850 850", name + ": code pages after the run " + pages());
  }
  if (!console) std::fprintf(stderr, "note: no console: code pages not checked\n");
  std::fprintf(stderr, "%s\n",
               failures == 0 ? "console check: all passed" : "console check: FAILED");
  return failures == 0 ? 0 : 1;
}
