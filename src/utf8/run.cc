// vekarchive-utf8's run: the command line's answers, the wiring of the program's streams, the
// relay between them and the user's, and the end passed on.
#include "utf8/run.h"

#include <signal.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/io.h"
#include "platform/printable.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "utf8/child.h"
#include "utf8/relay.h"

namespace utf8 {

namespace {

constexpr std::string_view kUsage =
    "Usage: vekarchive-utf8\r\n"
    "       vekarchive-utf8 --help | --version\r\n"
    "Runs the vekarchive beside it in the current directory, converting its code\r\n"
    "page 437 to UTF-8 and what is typed from UTF-8 to code page 437.\r\n"
    "\r\n"
    "  -h, --help   show this help and end\r\n"
    "  --version    show the version and end\r\n"
    "\r\n"
    "See vekarchive-utf8(1).\r\n";

platform::Result say(int fd, std::string_view text) {
  return platform::write_stream(fd, text.data(), text.size());
}

// The status of a run that never reached the program, as a shell gives for a command it
// cannot run.
int fail(const std::string& failure) {
  // Where standard error cannot take it, no other stream can.
  say(2, "vekarchive-utf8: " + failure + "\r\n");
  return 127;
}

bool make_pipe(platform::File& read_end, platform::File& write_end, std::string& failure) {
  platform::Result r = platform::make_pipe(read_end, write_end);
  if (r.ok()) return true;
  failure = "cannot make a pipe: " + platform::reason(r.error);
  return false;
}

// The program's ends of its streams, which it alone must hold once it runs, so that their end
// is seen when it ends.
struct ProgramEnds {
  platform::File input, output, errors;
};

// On a pseudo-terminal the program's standard error shares its terminal, as it would at the
// user's terminal, unless ours goes elsewhere (a file, a pipe): then it gets a pipe of its own.
bool wire_interactive(Relay& relay, platform::ChildStreams& streams, ProgramEnds& ends,
                      std::string& failure) {
  if (!open_pseudo_terminal(relay.pty, relay.terminal, failure)) return false;
  int program_side = relay.pty.program_side.fd();
  streams = {program_side, program_side, program_side, true};
  relay.input.from = 0;
  relay.input.to = relay.pty.relay_side.fd();
  relay.input.at_end = AtEnd::kHangUp;
  relay.output.from = relay.pty.relay_side.fd();
  relay.output.to = 1;
  if (!platform::is_terminal(2)) {
    if (!make_pipe(relay.errors.source, ends.errors, failure)) return false;
    streams.errors = ends.errors.fd();
    relay.errors.from = relay.errors.source.fd();
    relay.errors.to = 2;
  }
  platform::Result r = platform::set_non_blocking(relay.pty.relay_side);
  if (!r.ok()) failure = platform::reason(r.error);
  return r.ok();
}

bool wire_pipes(Relay& relay, platform::ChildStreams& streams, ProgramEnds& ends,
                std::string& failure) {
  if (!make_pipe(ends.input, relay.input.sink, failure) ||
      !make_pipe(relay.output.source, ends.output, failure) ||
      !make_pipe(relay.errors.source, ends.errors, failure))
    return false;
  streams = {ends.input.fd(), ends.output.fd(), ends.errors.fd(), false};
  relay.input.from = 0;
  relay.input.to = relay.input.sink.fd();
  relay.input.at_end = AtEnd::kCloseSink;
  relay.output.from = relay.output.source.fd();
  relay.output.to = 1;
  relay.errors.from = relay.errors.source.fd();
  relay.errors.to = 2;
  // The program may be busy writing while a script pours in its input: the relay must never
  // block on the program's input, or neither side could go on.
  platform::Result r = platform::set_non_blocking(relay.input.sink);
  if (!r.ok()) failure = platform::reason(r.error);
  return r.ok();
}

// The companion takes no arguments for its work: only --help (or -h) or --version, alone.
// Anything else is refused in one line, with its control bytes written as \xNN so that the
// line stays one line and nothing in it acts on the terminal.
int answer_arguments(int argc, char** argv) {
  std::string_view first = argv[1];
  bool help = first == "--help" || first == "-h";
  bool version = first == "--version";
  if ((help || version) && argc == 2) {
    platform::Result r = say(1, help ? kUsage : "vekarchive-utf8 " VEKARCHIVE_VERSION "\r\n");
    if (r.ok()) return 0;
    say(2, "vekarchive-utf8: cannot write standard output: " + platform::reason(r.error) + "\r\n");
    return 1;
  }
  std::string refused = platform::shown_as_typed(argv[help || version ? 2 : 1]);
  say(2, "vekarchive-utf8: unexpected argument '" + refused + "'; try vekarchive-utf8 --help\r\n");
  return 2;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc > 1) return answer_arguments(argc, argv);
  // As for the program: a closed standard stream gets /dev/null, so that no pipe takes its
  // number, and a reader that went away must not end the relay, as the program still has to
  // reach its save.
  platform::prepare_process();
  std::string path = program_path(argv[0]);

  // Static: the converters it holds stay reachable until the process ends, on every way out.
  static Relay relay;
  if (!open_to_cp437(relay.input.converter) || !open_to_utf8(relay.output.converter) ||
      !open_to_utf8(relay.errors.converter))
    return fail("no conversion for code page 437: " + platform::reason(errno));

  sigset_t handled = relay_signals();
  sigset_t original_mask;
  if (platform::Result r = platform::block_signals(handled, original_mask); !r.ok())
    return fail("cannot block signals: " + platform::reason(r.error));
  if (platform::Result r = platform::open_signals(handled, relay.signals); !r.ok())
    return fail("no descriptor for signals: " + describe(r));

  std::string failure;
  platform::ChildStreams streams;
  ProgramEnds ends;
  relay.interactive = take_terminal(relay.terminal, 0);
  bool wired = relay.interactive ? wire_interactive(relay, streams, ends, failure)
                                 : wire_pipes(relay, streams, ends, failure);
  if (!wired) return fail(failure);
  if (!start_child(relay.child, path, streams, original_mask, failure)) return fail(failure);
  relay.pty.program_side = platform::File();
  ends = ProgramEnds();

  if (relay.interactive) enter_raw_mode(relay.terminal);
  int status = run_relay(relay);
  leave_raw_mode(relay.terminal);
  // A shell or a caller sees the end it would see with the program itself: a shell starts its
  // prompt on a new line after ^C, a script stops.
  if (relay.child.signal != 0) platform::end_by_signal(relay.child.signal);
  return status;
}

}  // namespace utf8
