// The end-to-end harness: fork, set up the child, exec, collect.
#include "support/harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace harness {

// mkdtemp rewrites the six X's inside the string's own buffer, so path is taken from the pattern
// after the call. When it fails the constructor throws, path stays empty and no destructor runs.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vekarchive-test.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

// Errors are swallowed through an error_code, since an exception leaving a destructor would end
// the whole test program.
TempDir::~TempDir() {
  std::error_code ignored;
  // Permission tests may leave read-only directories behind; open them up before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The mode is set while the walk stands on the directory, before the next increment opens it
    // to go down. Links are left out because chmod follows them and would change a directory
    // outside this tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, ignored);
}

namespace {

struct WindowsBuild {
  std::string directory;  // empty: the Linux build is under test
  std::string runner;
};

// The environment is read once, on the first call, and later changes to it have no effect. That
// first call comes from the constants kExecutable and kFaultsExecutable, before main, so the value
// is a function-local static that does not depend on the order in which globals are set up.
const WindowsBuild& windows_build() {
  static const WindowsBuild build = [] {
    WindowsBuild found;
    const char* directory = std::getenv("VEKARCHIVE_WINDOWS_BUILD");
    // A variable set to the empty string counts as unset, here and for the runner below.
    if (directory == nullptr || *directory == '\0') return found;
    found.directory = directory;
    const char* runner = std::getenv("VEKARCHIVE_WINDOWS_RUNNER");
    found.runner = runner != nullptr && *runner != '\0' ? runner : "/usr/bin/wine";
    return found;
  }();
  return build;
}

}  // namespace

bool windows_mode() {
  return !windows_build().directory.empty();
}

// With the directory "/b", the name "vekarchive" gives "/b/vekarchive.exe"; without a Windows
// build, linux_path comes back unchanged.
const char* program(std::string_view name, const char* linux_path) {
  if (!windows_mode()) return linux_path;
  // Each name is asked for once, by a constant of a header: the paths live as long as the tests.
  static std::deque<std::string> paths;
  // push_back on a deque leaves the existing elements where they are, so pointers handed out
  // earlier stay good. A vector would move its strings when it grows, and a short string's
  // characters move with it.
  paths.push_back(windows_build().directory + "/" + std::string(name) + ".exe");
  return paths.back().c_str();
}

namespace {

// A Windows executable starts with "MZ": a copy of one under another name too, while /bin/sh
// and the other tools that tests start are the Linux machine's own.
bool is_windows_executable(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char start[2] = {};
  // A file that is missing or shorter than two bytes fails the read and counts as not Windows.
  return file.read(start, 2) && start[0] == 'M' && start[1] == 'Z';
}

}  // namespace

// The first word is what run_once executes: the runner for a Windows executable, the executable
// itself otherwise. For example {"/usr/bin/wine", "/b/vekarchive.exe", "-x"} against {"/bin/sh",
// "-x"}.
std::vector<std::string> command(const std::string& executable,
                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  if (windows_mode() && is_windows_executable(executable)) words.push_back(windows_build().runner);
  words.push_back(executable);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// wine refuses a prefix that another user owns: each user has one of their own. Its crash
// debugger is off in the prefixes that the CI step makes, so that a crash ends the run with a
// failing status rather than a register dump and 0.
std::vector<std::string> runner_environment(unsigned user) {
  if (!windows_mode()) return {};
  return {"WINEPREFIX=" + windows_build().directory + "/wine/" + std::to_string(user),
          "WINEDEBUG=-all"};
}

namespace {

// Does a single read of at most 64 KiB, so callers loop until `open` turns false. End of file and
// real errors both close the stream; an interrupted read leaves it open to be tried again. errno
// counts only when n is negative, which is why n == 0 is tested first.
void drain(int fd, std::string& sink, bool& open) {
  char buffer[65536];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0)
    sink.append(buffer, static_cast<std::size_t>(n));
  else if (n == 0 || errno != EINTR)
    open = false;
}

}  // namespace

namespace {

// For pid 42 and kind "mnt" this opens /proc/42/ns/mnt. Passing the flag makes setns refuse a
// descriptor of another kind of namespace.
bool enter_namespace(pid_t pid, const char* kind, int flag) {
  std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool entered = ::setns(fd, flag) == 0;
  ::close(fd);
  return entered;
}

}  // namespace

// Entering a mount namespace puts the current directory at its root: the caller goes to its
// directory afterwards.
bool enter_namespaces_of(pid_t pid) {
  // The second /proc path is looked up inside the mount namespace just entered. A failure there
  // leaves the process in the new mount namespace with its old host namespace, so a caller that
  // gets false should not carry on; run_once's child exits.
  return enter_namespace(pid, "mnt", CLONE_NEWNS) && enter_namespace(pid, "uts", CLONE_NEWUTS);
}

namespace {

// Starts the program once and waits for it. Failures to make a pipe or to fork in the test process
// throw; failures in the child show up as a status instead, 126 for the set-up checks and 127 when
// exec fails.
RunResult run_once(const std::string& directory, const std::string& input,
                   const RunOptions& options) {
  // Input goes through a file, so the child never blocks on a pipe we have not written yet.
  {
    // Lives until the function returns, after the child has been waited for, so the input file
    // outlasts the run.
    TempDir scratch;
    std::string input_path = scratch.path + "/stdin";
    write_file(input_path, input);
    ::chmod(scratch.path.c_str(), 0755);
    ::chmod(input_path.c_str(), 0644);

    // An endless input: a generator process writes `input` and then the repeated text into a
    // pipe until the run stops reading; its next write then fails and it ends.
    int feed[2] = {-1, -1};
    pid_t generator = -1;
    if (!options.endless_input.empty()) {
      if (::pipe2(feed, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      // The generator is forked before the output pipes exist. If it held copies of their write
      // ends, the reading loop below would not see end of file while the generator lived.
      generator = ::fork();
      if (generator < 0) throw std::runtime_error("fork failed");
      if (generator == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        // The chunk is a whole number of copies, so chunks join without a seam: "y\n" is doubled
        // up to 32768 copies, exactly 65536 bytes. The text must not be empty, or this loop would
        // not end; the condition above sees to that.
        std::string chunk = options.endless_input;
        while (chunk.size() < 65536)
          chunk += options.endless_input;
        // A write to a pipe may take just part of the text, so `done` counts what went through and
        // the rest is offered again.
        auto feed_all = [&](const std::string& text) {
          for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(feed[1], text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
          }
          return true;
        };
        if (feed_all(input))
          while (feed_all(chunk)) {
          }
        ::_exit(0);
      }
      ::close(feed[1]);
    }

    // All pipe ends are close-on-exec. dup2 clears that flag on the copies at 0, 1 and 2, so the
    // program keeps its standard streams and none of the pipe descriptors behind them.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // Opened before the child changes namespace, directory or user, so the path is resolved as
      // the test process sees it.
      int in = feed[0] >= 0 ? feed[0] : ::open(input_path.c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0)
        ::_exit(126);
      // Must come before the user is changed, since setns needs root's privileges.
      if (options.namespaces_of != 0 && !enter_namespaces_of(options.namespaces_of)) ::_exit(126);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      // -1 leaves the umask alone; 0 is a real value and is set.
      if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
      // Each limit below sets the soft and the hard value alike, so an unprivileged program cannot
      // raise it again. The limits hold from here on, for the child's own work before exec too.
      if (options.file_size_limit != RLIM_INFINITY) {
        rlimit limit{options.file_size_limit, options.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (options.address_space_limit != RLIM_INFINITY) {
        rlimit limit{options.address_space_limit, options.address_space_limit};
        ::setrlimit(RLIMIT_AS, &limit);
      }
      if (options.stack_limit != RLIM_INFINITY) {
        rlimit limit{options.stack_limit, options.stack_limit};
        ::setrlimit(RLIMIT_STACK, &limit);
      }
      // The order matters: setuid comes last because it gives up the right to change groups.
      // setgroups replaces the supplementary groups inherited from root, and an empty list drops
      // them all.
      if (options.unprivileged && ::geteuid() == 0) {
        std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(options.group) != 0 ||
            ::setuid(options.user) != 0)
          ::_exit(126);
      }
      // The C locale, English and plain ASCII, unless the test names a locale of its own.
      bool locale_named = false;
      // rfind(name, 0) == 0 tests for a prefix. The "=" is part of each name, so "LANGUAGE=it"
      // matches "LANGUAGE=" and not "LANG=".
      for (const std::string& e : options.environment)
        for (const char* name : {"LC_ALL=", "LC_MESSAGES=", "LC_CTYPE=", "LANG=", "LANGUAGE="})
          locale_named = locale_named || e.rfind(name, 0) == 0;
      std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
      if (!locale_named) env.emplace_back("LC_ALL=C");
      // Asked for after setuid, so the id is that of the user the program runs as: 65534 for a
      // default unprivileged run under root.
      const std::vector<std::string> runner =
          runner_environment(static_cast<unsigned>(::geteuid()));
      env.insert(env.end(), runner.begin(), runner.end());
      env.insert(env.end(), options.environment.begin(), options.environment.end());
      // envp and argv hold pointers into the strings of env and words, so neither vector may
      // change once its pointers are taken. execve needs both arrays to end with a null pointer.
      std::vector<char*> envp;
      envp.reserve(env.size() + 1);
      for (auto& e : env)
        envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> words = command(options.executable, options.arguments);
      std::vector<char*> argv;
      argv.reserve(words.size() + 1);
      for (auto& word : words)
        argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execve(words[0].c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (feed[0] >= 0) ::close(feed[0]);

    RunResult result;
    bool out_open = true, err_open = true;
    // One deadline covers the whole run; output that keeps coming does not extend it.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
    // A stream ends when the last holder of its write end is gone, including processes the program
    // started. The parent closed its own copies above; otherwise these reads would never reach end
    // of file.
    while (out_open || err_open) {
      // revents starts at 0, so a poll cut short by a signal drains nothing in that round.
      pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
      // The cast cuts off fractions: with 0.4 ms left, ms is 0 and the run counts as timed out.
      int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
      // What was read so far stays in the result. Unless the program had already ended, the kill
      // gives status 137 (128 + 9) and signal 9.
      if (ms <= 0) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      }
      // A poll that times out returns 0 with nothing to drain; the next round then finds the
      // deadline passed.
      if (::poll(fds, 2, ms) < 0 && errno != EINTR) break;
      // POLLHUP alone means the writers are gone and nothing is left; drain must still run,
      // because its read of 0 bytes is what clears the open flag.
      if (out_open && (fds[0].revents & (POLLIN | POLLHUP)))
        drain(out_pipe[0], result.out, out_open);
      if (err_open && (fds[1].revents & (POLLIN | POLLHUP)))
        drain(err_pipe[0], result.err, err_open);
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int wstatus = 0;
    // Waits for the program itself, which may go on after closing both streams.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives status 3 and signal 0; a death by signal 11 gives 139 and 11. A program
    // that itself exits with 139 has signal 0, which tells the two apart.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    // The generator may be blocked writing to a full pipe, so it is killed rather than waited for,
    // and then reaped so that no zombie stays behind.
    if (generator > 0) {
      ::kill(generator, SIGKILL);
      while (::waitpid(generator, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    return result;
  }
}

}  // namespace

RunResult run(const std::string& directory, const std::string& input, const RunOptions& options) {
  RunResult result = run_once(directory, input, options);
  // Under wine a program now and then never starts, and the run ends with status 1 and not a
  // byte on either stream, which no run of the programs does: such a run is tried once more,
  // and the test's log says so.
  if (windows_mode() && result.status == 1 && result.out.empty() && result.err.empty() &&
      !result.timed_out) {
    std::fprintf(stderr, "harness: a run ended with status 1 and said nothing; run again\n");
    // The second result stands whatever it is, so there are at most two attempts. The second
    // starts in the directory as the first left it.
    result = run_once(directory, input, options);
  }
  return result;
}

// Changes the directory alone: files already in it keep their owners, and give_to_runner hands
// those over one by one. Mode 0755 is set for root and other users alike, as mkdtemp makes
// directories 0700.
void hand_to_nobody(const TempDir& directory) {
  // A test run that is not root is unprivileged already, and runs the program as itself.
  if ((::geteuid() == 0 && ::chown(directory.path.c_str(), kNobody, kNobody) != 0) ||
      ::chmod(directory.path.c_str(), 0755) != 0)
    throw std::runtime_error("cannot hand " + directory.path + " to the unprivileged user");
}

void give_to_runner(const std::string& path) {
  if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) != 0)
    throw std::runtime_error("cannot hand " + path + " to the unprivileged user");
}

// Overwriting allows a second call for the same directory. The copy is one more entry there, which
// list_directory will report.
std::string copy_executable(const TempDir& directory, const std::string& executable) {
  std::string copy = directory / ".vekarchive-under-test";
  std::filesystem::copy_file(executable, copy, std::filesystem::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0755);
  return copy;
}

// games and prevs keep the starting contents, so a test can compare the files with them after a
// run, as stopped_without_saving does.
ArchiveDir::ArchiveDir(std::string games_content, std::string prevs_content)
    : games(std::move(games_content)), prevs(std::move(prevs_content)) {
  write_file(dir / "games.dat", games);
  write_file(dir / "prev.dat", prevs);
}

// Checks the status, then standard error, then the two files, and reports the first that differs.
testing::AssertionResult stopped_without_saving(const RunResult& r, const ArchiveDir& archive,
                                                bool prompt_line_ended) {
  if (r.status != 1) return testing::AssertionFailure() << "status " << r.status;
  // The line starts on a line of its own where a prompt stood without its line end.
  bool line_open = !r.out.empty() && r.out.back() != '\n' && !prompt_line_ended;
  std::string line_start = line_open ? "\r\n" : "";
  // Each list that the run changed is kept beside its file, one line each.
  std::string kept;
  // Standard error is compared whole, so the order counts: the side files of games.dat come first,
  // then those of prev.dat, each group sorted.
  for (const char* file : {"games.dat", "prev.dat"})
    for (const std::string& side : side_files(archive.dir.path, file))
      kept += kept_line(file, side);
  if (r.err != line_start + "vekarchive: end of input; stopping without saving\r\n" + kept)
    return testing::AssertionFailure() << "standard error " << testing::PrintToString(r.err);
  if (read_file(archive.dir / "games.dat") != archive.games)
    return testing::AssertionFailure() << "games.dat changed";
  if (read_file(archive.dir / "prev.dat") != archive.prevs)
    return testing::AssertionFailure() << "prev.dat changed";
  return testing::AssertionSuccess();
}

// For "games.dat" the prefix is "games.dat.unsaved-". Names come back without the directory.
std::vector<std::string> side_files(const std::string& directory, std::string_view archive) {
  std::vector<std::string> found;
  const std::string prefix = std::string(archive) + ".unsaved-";
  for (const std::string& name : list_directory(directory))
    if (name.starts_with(prefix)) found.push_back(name);
  return found;
}

// The archive's name appears three times and the side file's twice. The text has to match the
// program's byte for byte, because stopped_without_saving compares it exactly.
std::string kept_line(std::string_view archive, std::string_view side) {
  const std::string a(archive), f(side);
  return "vekarchive: " + a + " is as it was; this run's list is kept in " + f +
         ": to take it back, move it over " + a + " (mv " + f + " " + a +
         ") while no run uses the archive\r\n";
}

// The countdown is the sole entry of the environment list; a caller that needs more adds to the
// returned options.
RunOptions fault_options(const std::string& countdown) {
  RunOptions options;
  options.executable = kFaultsExecutable;
  options.environment = {countdown};
  return options;
}

// `unprivileged` takes effect just when the tests run as root; otherwise run_once skips the change
// of user.
RunOptions unprivileged_options(const TempDir& directory, const std::string& executable) {
  hand_to_nobody(directory);
  RunOptions options;
  options.executable = copy_executable(directory, executable);
  options.unprivileged = true;
  return options;
}

// Unlike run, this passes on the tests' environment, standard input and standard error, and has no
// time limit. The list must hold at least the program's path. It is taken by value because execv
// wants writable strings. A failed exec gives "" with status 127.
std::string output_of(std::vector<std::string> arguments, int* status) {
  if (status != nullptr) *status = -1;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return "";
  }
  if (pid == 0) {
    if (::dup2(out[1], 1) < 0) ::_exit(127);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string answer;
  // Reads to the end before waiting: a program that writes more than the pipe holds would
  // otherwise block while this process waited for it.
  for (bool open = true; open;)
    drain(out[0], answer, open);
  ::close(out[0]);
  int waited = 0;
  while (::waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
  }
  // A program ended by a signal leaves the -1 set at the top.
  if (status != nullptr && WIFEXITED(waited)) *status = WEXITSTATUS(waited);
  return answer;
}

// Full paths are checked because output_of uses execv, which does not search PATH.
bool acl_tools_present() {
  static const char* const kTools[] = {"/usr/bin/setfacl", "/usr/bin/getfacl", "/usr/bin/setfattr",
                                       "/usr/bin/getfattr"};
  return std::ranges::all_of(kTools, [](const char* tool) { return ::access(tool, X_OK) == 0; });
}

std::string place_in_source(const std::string& out, const std::string& executable) {
  // The last report in the output is the one looked up.
  std::size_t at = out.rfind(" at 0x");
  if (at == std::string::npos || ::access("/usr/bin/addr2line", X_OK) != 0) return "";
  // at + 4 skips " at ", and the ten characters taken are "0x" and eight more: " at 0x00401a2f"
  // gives "0x00401a2f".
  std::string answer = output_of({"/usr/bin/addr2line", "-e", executable, out.substr(at + 4, 10)});
  // An executable without line information (a Release build) gives "??".
  if (answer.rfind("??", 0) == 0) return "";
  // For "/src/io/list.cpp:42" the colon is at 16 and the last slash before it at 7, so 8
  // characters from 8 on give "list.cpp". With no slash, npos + 1 wraps to 0 and the name is taken
  // from the start.
  std::size_t slash = answer.rfind('/', answer.find(':'));
  return answer.substr(slash + 1, answer.find(':') - slash - 1);
}

// A file that cannot be opened reads as "", the same as an empty one; file_exists tells them
// apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces any earlier content. Binary mode keeps the bytes as given, which records and CR LF
// texts rely on.
void write_file(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool file_exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The iterator gives names in no fixed order, so they are sorted for comparison. A directory that
// cannot be opened throws.
std::vector<std::string> list_directory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string lines(std::initializer_list<std::string_view> texts) {
  std::string result;
  for (std::string_view text : texts) {
    result.append(text);
    result.append("\r\n");
  }
  return result;
}

// Answers end in a bare LF, while the screens built by lines() end in CR LF.
std::string input(std::initializer_list<std::string_view> answers) {
  std::string result;
  for (std::string_view answer : answers) {
    result.append(answer);
    result.push_back('\n');
  }
  return result;
}

namespace {
// A slot is 62 bytes: a length byte, the text, then zeros. "t0" becomes the byte 2, 't', '0' and
// 59 zeros. The text may be at most 61 bytes, since the copy does not check for room.
void append_slot(std::string& record, std::string_view text) {
  std::string slot(62, '\0');
  slot[0] = static_cast<char>(text.size());
  std::copy(text.begin(), text.end(), slot.begin() + 1);
  record += slot;
}
}  // namespace

// Four slots of 62 bytes make the 248 of kGameRecord. The order of the calls is the order on disk.
std::string game_record(std::string_view mese, std::string_view anno, std::string_view voto,
                        std::string_view nome) {
  std::string record;
  append_slot(record, mese);
  append_slot(record, anno);
  append_slot(record, voto);
  append_slot(record, nome);
  return record;
}

// Without the voto slot, three slots make the 186 bytes of kPrevRecord.
std::string prev_record(std::string_view mese, std::string_view anno, std::string_view nome) {
  std::string record;
  append_slot(record, mese);
  append_slot(record, anno);
  append_slot(record, nome);
  return record;
}

// Record i starts at byte i * 248, so three games take 744 bytes. A count of 0 gives an empty
// string.
std::string numbered_games(int count) {
  std::string games;
  for (int i = 0; i < count; ++i)
    games += game_record("m", "y", "v", "t" + std::to_string(i));
  return games;
}

std::string banner() {
  return lines({"WELCOME TO VEK ARCHIVE", "", "BY ZEMPLORAX", "", "", ""});
}

// The prompt is added outside lines() because it has no line end. Spaces at the end of some texts
// are part of the expected output, here and in the other menus.
std::string main_menu() {
  return lines({"", "", "#  MENU PRINCIPALE  #", "", "#Scegliere una delle opzioni.#", "",
                "1 = Menu inserimento dati.", "2 = Menu di ricerca. ", "3 = Menu di stampa. ",
                "4 = Menu di modifica.", "5 = Menu d' eliminazione.", "0 = Esci. ", ""}) +
         "# ";
}

std::string saves() {
  return lines({"", ""});
}

std::string entry_menu() {
  return lines({"", "#  MENU INSERIMENTO NUOVI DATI  #", "", "1 = Inserire un nuovo gioco.",
                "2 = Inserire una nuova preview.", "0 = Esci a menu principale.", ""}) +
         "# ";
}

std::string search_menu() {
  return lines({"", "#  MENU PER LA RICERCA  #", "", "1 = Cercare e stampare su video un gioco. ",
                "2 = Cercare e stampare su video una preview. ", "0 = Esci a menu principale. ",
                ""}) +
         "# ";
}

std::string print_menu() {
  return lines({"", "#  MENU PER LA STAMPA  #", "",
                "1 = Stampare su un file tutti i giochi di un mese. ",
                "2 = Stampare su un file tutte le preview di un mese.",
                "0 = Esci a menu principale. ", ""}) +
         "# ";
}

std::string modification_menu() {
  return lines({"", "#  MENU PER LA MODIFICA  #", "", "1 = Modificare dati di un gioco. ",
                "2 = Modificare dati di una preview. ", "0 = Esci a menu principale. ", ""}) +
         "# ";
}

std::string deletion_menu() {
  return lines({"", "#  MENU PER L' ELIMINAZIONE  #", "", "1 = Eliminare un gioco. ",
                "2 = Eliminare una preview. ", "0 = Esci a menu principale. ", ""}) +
         "# ";
}

// Takes its arguments in the order of game_record, but the screen shows nome before voto.
std::string game_shown(std::string_view mese, std::string_view anno, std::string_view voto,
                       std::string_view nome) {
  return lines({"", std::string("Mese  : ").append(mese), std::string("Anno  : ").append(anno),
                std::string("Gioco : ").append(nome), std::string("Voto  : ").append(voto), ""});
}

std::string preview_shown(std::string_view mese, std::string_view anno, std::string_view nome) {
  return lines({std::string("Mese    : ").append(mese), std::string("Anno    : ").append(anno),
                std::string("Preview : ").append(nome)});
}

bool running_as_root() {
  return ::geteuid() == 0;
}

// EXPECT_EQ does not stop the test, so after a failed lstat the caller gets a struct of zeros.
struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission bits.
// Mode 0 may also mean a file with no permissions at all.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The helper names lie beside path, so each rename stays in one directory and replaces path in a
// single step. The user must be able to write to that directory.
NameFlipper::NameFlipper(unsigned user, const std::string& path, const std::string& target) {
  if (!running_as_root()) return;
  const std::string file = path + ".file", link = path + ".link";
  pid = ::fork();
  if (pid < 0) return;
  if (pid == 0) {
    // The user's number serves as its group too. As in run_once, setuid comes last.
    gid_t group = user;
    if (::setgroups(1, &group) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
    ::umask(0);
    // Runs until the destructor kills it; a step that fails is passed over and tried again next
    // round. The unlink clears a link left by a rename that failed, which would make symlink fail.
    for (;;) {
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd >= 0) ::close(fd);
      ::rename(file.c_str(), path.c_str());
      ::unlink(link.c_str());
      if (::symlink(target.c_str(), link.c_str()) == 0) ::rename(link.c_str(), path.c_str());
    }
  }
  // Reached by the parent alone, as the child loops or exits. It says that the fork succeeded; the
  // first swap may come later.
  started = true;
}

NameFlipper::~NameFlipper() {
  // This guard matters beyond skipping work: kill with a pid of -1 would signal every process the
  // tests may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  // The kill can land between any two steps, so path may be left as the file or as the link, and a
  // helper name may remain.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace harness
