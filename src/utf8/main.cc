// vekarchive-utf8: runs the archive program, which speaks code page 437, for a user at a UTF-8
// terminal or a script that writes UTF-8, converting every byte that passes both ways.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/io.h"
#include "utf8/child.h"
#include "utf8/relay.h"

namespace {

using namespace utf8;

constexpr std::string_view kUsage =
    "Usage: vekarchive-utf8 [-C DIRECTORY]\r\n"
    "       vekarchive-utf8 --help | --version\r\n"
    "Runs the vekarchive beside it in the current directory, converting its code\r\n"
    "page 437 to UTF-8 and what is typed from UTF-8 to code page 437.\r\n"
    "\r\n"
    "  -C DIRECTORY  the archive is in DIRECTORY: enter it first\r\n"
    "  -h, --help    show this help and end\r\n"
    "  --version     show the version and end\r\n"
    "\r\n"
    "See vekarchive-utf8(1).\r\n";

bool say(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The status of a run that never reached the program, as a shell gives for a command it
// cannot run.
int fail(const std::string& failure) {
  say(2, "vekarchive-utf8: " + failure + "\r\n");
  return 127;
}

// A closed standard stream would hand its number to the next pipe, where it could pass for the
// stream itself.
void keep_standard_streams_open() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

bool make_pipe(int ends[2], std::string& failure) {
  if (::pipe2(ends, O_CLOEXEC) == 0) return true;
  failure = std::string("cannot make a pipe: ") + std::strerror(errno);
  return false;
}

// On a pseudo-terminal the program's standard error shares its terminal, as it would at the
// user's terminal, unless ours goes elsewhere (a file, a pipe): then it gets a pipe of its own.
bool wire_interactive(Relay& relay, ChildStreams& streams, int errors[2], std::string& failure) {
  if (!open_pseudo_terminal(relay.pty, relay.terminal, failure)) return false;
  streams = {relay.pty.program_side, relay.pty.program_side, relay.pty.program_side, true};
  relay.input.from = 0;
  relay.input.to = relay.pty.relay_side;
  relay.input.at_end = AtEnd::kHangUp;
  relay.output.from = relay.pty.relay_side;
  relay.output.to = 1;
  if (!::isatty(2)) {
    if (!make_pipe(errors, failure)) return false;
    streams.errors = errors[1];
    relay.errors.from = errors[0];
    relay.errors.to = 2;
  }
  return ::fcntl(relay.pty.relay_side, F_SETFL, O_NONBLOCK) == 0;
}

bool wire_pipes(Relay& relay, ChildStreams& streams, int input[2], int output[2], int errors[2],
                std::string& failure) {
  if (!make_pipe(input, failure) || !make_pipe(output, failure) || !make_pipe(errors, failure))
    return false;
  streams = {input[0], output[1], errors[1], false};
  relay.input.from = 0;
  relay.input.to = input[1];
  relay.input.at_end = AtEnd::kCloseSink;
  relay.output.from = output[0];
  relay.output.to = 1;
  relay.errors.from = errors[0];
  relay.errors.to = 2;
  // The program may be busy writing while a script pours in its input: the relay must never
  // block on the program's input, or neither side could go on.
  return ::fcntl(input[1], F_SETFL, O_NONBLOCK) == 0;
}

std::string shown_as_typed(std::string_view argument) {
  std::string shown;
  for (char c : argument) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
    shown += escape;
  }
  return shown;
}

// The companion takes only -C DIRECTORY (or -CDIRECTORY) for its work, as often as wanted, or
// --help (or -h) or --version alone. Anything else is refused in one line, with its control
// bytes written as \xNN so that the line stays one line and nothing in it acts on the terminal.
// Returns -1 when the run goes on, in the directory asked for, or the exit status.
int answer_arguments(int argc, char** argv) {
  std::string_view first = argv[argc > 1 ? 1 : 0];
  bool help = first == "--help" || first == "-h";
  if ((help || first == "--version") && argc > 2) {
    say(2, "vekarchive-utf8: unexpected argument '" + shown_as_typed(argv[2]) +
               "'; try 'vekarchive-utf8 --help'\r\n");
    return 2;
  }
  if (argc == 2) {
    if (help || first == "--version") {
      bool written = say(1, help ? kUsage : "vekarchive-utf8 " VEKARCHIVE_VERSION "\r\n");
      if (written) return 0;
      say(2, std::string("vekarchive-utf8: cannot write standard output: ") + std::strerror(errno) +
                 "\r\n");
      return 1;
    }
  }
  std::vector<std::string> directories;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.rfind("-C", 0) != 0) {
      say(2, "vekarchive-utf8: unexpected argument '" + shown_as_typed(argument) +
                 "'; try 'vekarchive-utf8 --help'\r\n");
      return 2;
    }
    if (argument.size() > 2) {
      directories.emplace_back(argument.substr(2));
    } else if (i + 1 < argc) {
      directories.emplace_back(argv[++i]);
    } else {
      say(2, "vekarchive-utf8: option -C needs a directory; try 'vekarchive-utf8 --help'\r\n");
      return 2;
    }
  }
  for (const std::string& directory : directories) {
    platform::Result r = platform::change_directory(directory);
    if (r.ok()) continue;
    say(2, "vekarchive-utf8: cannot enter the directory '" + shown_as_typed(directory) +
               "': " + platform::reason(r.error) + "; nothing was done\r\n");
    return 1;
  }
  return -1;
}

// Ends this process by the signal that ended the program, by its default action, so that a
// shell or a caller sees the end it sees with the program itself (a shell starts its prompt on
// a new line after ^C, a script stops). The program has left its core, if any: one of this
// process would tell nothing and could take its place.
[[noreturn]] void end_by_signal(int number) {
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(number, SIG_DFL);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // Only a signal whose default action ends a process can have ended the program.
  ::_exit(128 + number);
}

}  // namespace

int main(int argc, char** argv) {
  // Found before -C moves elsewhere, since a name relative to where it was started may find it.
  std::string path = program_path(argv[0]);
  if (int status = answer_arguments(argc, argv); status >= 0) return status;
  keep_standard_streams_open();
  // The program warns a user at a UTF-8 terminal that it speaks code page 437, unless it is told
  // that it runs here, where the conversion is done.
  platform::set_environment("VEKARCHIVE_UTF8", "1");

  // Static: the converters it holds stay reachable until the process ends, on every way out.
  static Relay relay;
  if (!open_to_cp437(relay.input.converter) || !open_to_utf8(relay.output.converter) ||
      !open_to_utf8(relay.errors.converter))
    return fail(std::string("no conversion for code page 437: ") + std::strerror(errno));

  sigset_t handled, original_mask;
  relay_signals(handled);
  ::sigprocmask(SIG_BLOCK, &handled, &original_mask);
  if (platform::Result r = platform::open_signals(handled, relay.signals); !r.ok())
    return fail("no descriptor for signals: " + describe(r));
  // A reader that went away must not end the relay: the program still has to reach its save.
  ::signal(SIGPIPE, SIG_IGN);

  std::string failure;
  ChildStreams streams;
  int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
  relay.interactive = take_terminal(relay.terminal, 0);
  bool wired = relay.interactive ? wire_interactive(relay, streams, errors, failure)
                                 : wire_pipes(relay, streams, input, output, errors, failure);
  if (!wired) return fail(failure.empty() ? std::strerror(errno) : failure);
  if (!start_child(relay.child, path, streams, original_mask, failure)) return fail(failure);
  // Only the program holds its ends now, so that their end is seen when it ends.
  for (int fd : {relay.pty.program_side, input[0], output[1], errors[1]})
    if (fd >= 0) ::close(fd);

  if (relay.interactive) enter_raw_mode(relay.terminal);
  int status = run_relay(relay);
  leave_raw_mode(relay.terminal);
  if (relay.child.signal != 0) end_by_signal(relay.child.signal);
  return status;
}
