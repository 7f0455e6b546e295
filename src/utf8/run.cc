// vekarchive-utf8's run: the command line's answers, the wiring of the program's streams, the
// relay between them and the user's, and the end passed on.
#include "utf8/run.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/printable.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "utf8/child.h"
#include "utf8/relay.h"

namespace utf8 {

namespace {

constexpr const char* kUsage = tr_noop(
    "Usage: vekarchive-utf8 [-C DIRECTORY]\n"
    "       vekarchive-utf8 --help | --version\n"
    "Runs the vekarchive beside it in the current directory, converting its code\n"
    "page 437 to UTF-8 and what is typed from UTF-8 to code page 437.\n"
    "\n"
    "  -C DIRECTORY  the archive is in DIRECTORY: enter it first\n"
    "  -h, --help    show this help and end\n"
    "  --version     show the version and end\n"
    "\n"
    "See vekarchive-utf8(1).\n");

platform::Result say(int fd, std::string_view text) {
  return platform::write_stream(fd, text.data(), text.size());
}

// A line "vekarchive-utf8: <text>" on standard error, which has no other stream to fall back on.
void tell(std::string_view text) {
  std::string line = "vekarchive-utf8: ";
  line.append(text);
  line.append(platform::plain_line_end());
  platform::ignore(say(2, line), "where standard error takes nothing, no other stream can");
}

// The status of a run that never reached the program, as a shell gives for a command it
// cannot run.
int fail(const platform::Result& failure) {
  tell(describe(failure));
  return 127;
}

platform::Result open_pipe(platform::File& read_end, platform::File& write_end) {
  return told_as(platform::make_pipe(read_end, write_end), tr("cannot make a pipe"));
}

// A failure told by the system's reason alone.
platform::Result only_reason(const platform::Result& r) {
  if (r.ok()) return r;
  return platform::failure(platform::reason(r.error), "", 0);
}

// The program's ends of its streams, which it alone must hold once it runs, so that their end
// is seen when it ends.
struct ProgramEnds {
  platform::File input, output, errors, progress;
};

// Where the user's screen is the terminal too, the lines are edited here and the program's
// terminal echoes nothing; where that cannot be had, its terminal edits them, as it always could.
void edit_lines(Relay& relay) {
  platform::TerminalModes modes;
  platform::Result r = start_editing(relay.editing, &relay.output.queued, relay.terminal.fd,
                                     relay.terminal.original);
  if (r.ok()) r = stop_echo(relay.pty, relay.terminal, modes);
  if (!r.ok()) {
    relay.editing = Editing();
    tell(platform::fill(tr("no line editing: {1}"), {describe(r)}));
    return;
  }
  relay.output.screen.echo.editing = platform::line_editing(modes);
}

// On a pseudo-terminal the program's standard error shares its terminal, as it would at the
// user's terminal, unless ours goes elsewhere (a file, a pipe): then it gets a pipe of its own.
platform::Result wire_interactive(Relay& relay, platform::ChildStreams& streams,
                                  ProgramEnds& ends) {
  if (platform::Result r = open_pseudo_terminal(relay.pty, relay.terminal); !r.ok()) return r;
  relay.output.screen.echo.editing = platform::line_editing(relay.terminal.original);
  if (platform::is_terminal(1)) edit_lines(relay);
  int program_side = relay.pty.program_side.fd();
  streams = {program_side, program_side, program_side, true};
  relay.input.from = 0;
  relay.input.to = relay.pty.relay_side.fd();
  relay.input.at_end = AtEnd::kHangUp;
  relay.output.from = relay.pty.relay_side.fd();
  relay.output.to = 1;
  if (!platform::is_terminal(2)) {
    if (platform::Result r = open_pipe(relay.errors.source, ends.errors); !r.ok()) return r;
    streams.errors = ends.errors.fd();
    relay.errors.from = relay.errors.source.fd();
    relay.errors.to = 2;
  }
  return only_reason(platform::set_non_blocking(relay.pty.relay_side));
}

platform::Result wire_pipes(Relay& relay, platform::ChildStreams& streams, ProgramEnds& ends) {
  platform::Result r = open_pipe(ends.input, relay.input.sink);
  if (r.ok()) r = open_pipe(relay.output.source, ends.output);
  if (r.ok()) r = open_pipe(relay.errors.source, ends.errors);
  if (!r.ok()) return r;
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
  return only_reason(platform::set_non_blocking(relay.input.sink));
}

// Where our standard error is a terminal, the program's progress line comes through a pipe of its
// own, which it finds as descriptor 3 (VEKARCHIVE_PROGRESS_FD), and goes there. Its end is
// non-blocking for the program too, which never waits to tell its progress. Without such a pipe
// the run goes on without the line; an empty name tells the program that there is none, whatever
// descriptor it was left.
void wire_progress(Relay& relay, platform::ChildStreams& streams, ProgramEnds& ends) {
  platform::set_environment("VEKARCHIVE_PROGRESS_FD", "");
  if (!platform::is_terminal(2)) return;
  ProgressLine& line = relay.progress;
  if (!platform::make_pipe(line.source, ends.progress).ok() ||
      !platform::set_non_blocking(line.source).ok() ||
      !platform::set_non_blocking(ends.progress).ok() || !open_to_utf8(line.converter).ok()) {
    line.source = platform::File();
    ends.progress = platform::File();
    return;
  }
  line.from = line.source.fd();
  line.to = 2;
  streams.extra = ends.progress.fd();
  platform::set_environment("VEKARCHIVE_PROGRESS_FD",
                            std::to_string(platform::kExtraDescriptor).c_str());
}

// The companion takes only -C DIRECTORY (or -CDIRECTORY) for its work, as often as wanted, or
// --help (or -h) or --version alone. Anything else is refused in one line, with its control
// bytes written as \xNN so that the line stays one line and nothing in it acts on the terminal.
// Returns -1 when the run goes on, in the directory asked for, or the exit status.
int answer_arguments(int argc, char** argv) {
  auto refuse = [](std::string_view argument) {
    tell(platform::fill(tr("unexpected argument '{1}'; try 'vekarchive-utf8 --help'"),
                        {platform::shown_as_typed(argument)}));
    return 2;
  };
  std::string_view first = argc > 1 ? argv[1] : "";
  bool help = first == "--help" || first == "-h";
  if (help || first == "--version") {
    if (argc > 2) return refuse(argv[2]);
    platform::Result r = say(
        1, platform::plain_lines(help ? tr(kUsage) : "vekarchive-utf8 " VEKARCHIVE_VERSION "\n"));
    if (r.ok()) return 0;
    tell(platform::fill(tr("cannot write standard output: {1}"), {platform::reason(r.error)}));
    return 1;
  }
  std::vector<std::string> directories;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.rfind("-C", 0) != 0) return refuse(argument);
    if (!platform::take_directory(argc, argv, i, directories)) {
      tell(tr("option -C needs a directory; try 'vekarchive-utf8 --help'"));
      return 2;
    }
  }
  if (platform::Result r = platform::enter_directories(directories); !r.ok()) {
    tell(platform::fill(tr("{1}; nothing was done"), {platform::describe(r)}));
    return 1;
  }
  return -1;
}

}  // namespace

int run(int argc, char** argv) {
  // Found before -C moves elsewhere, since a name relative to where it was started may find it.
  std::string path = program_path(argv[0]);
  if (int status = answer_arguments(argc, argv); status >= 0) return status;
  // As for the program: a closed standard stream gets /dev/null, so that no pipe takes its
  // number, and a reader that went away must not end the relay, as the program still has to
  // reach its save.
  platform::prepare_process();
  // The program warns a user at a UTF-8 terminal that it speaks code page 437, unless it is told
  // that it runs here, where the conversion is done.
  platform::set_environment("VEKARCHIVE_UTF8", "1");

  // Static: the converters it holds stay reachable until the process ends, on every way out.
  static Relay relay;
  platform::Result r = open_to_cp437(relay.input.converter);
  if (r.ok()) r = open_to_utf8(relay.output.converter);
  if (r.ok()) r = open_to_utf8(relay.errors.converter);
  if (!r.ok()) return fail(told_as(r, tr("no conversion for code page 437")));

  platform::SignalSet handled = relay_signals();
  platform::SignalSet original_mask;
  if (r = platform::block_signals(handled, original_mask); !r.ok())
    return fail(told_as(r, tr("cannot block signals")));
  if (r = platform::open_signals(handled, relay.signals); !r.ok())
    return fail(told_as(r, platform::fill(tr("no descriptor for signals: {1}"), {r.what})));

  platform::ChildStreams streams;
  ProgramEnds ends;
  relay.interactive = take_terminal(relay.terminal, 0).ok();
  r = relay.interactive ? wire_interactive(relay, streams, ends) : wire_pipes(relay, streams, ends);
  if (!r.ok()) return fail(r);
  wire_progress(relay, streams, ends);
  if (r = start_child(relay.child, path, streams, original_mask); !r.ok()) return fail(r);
  relay.pty.program_side = platform::File();
  ends = ProgramEnds();

  if (relay.interactive) platform::ignore(enter_raw_mode(relay.terminal), kRawModeLost);
  int status = run_relay(relay);
  leave_raw_mode(relay.terminal);
  // A shell or a caller sees the end it would see with the program itself: a shell starts its
  // prompt on a new line after ^C, a script stops.
  if (relay.child.signal != 0) platform::end_by_signal(relay.child.signal);
  return status;
}

}  // namespace utf8
