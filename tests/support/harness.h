// End-to-end harness: runs the built executable in a temporary directory with given starting
// files and input, and hands back standard output, standard error, the exit status and the
// files afterwards. Plus builders for archive records and expected screens.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Address space limits do not mix with the address sanitizer; tests that set them skip there.
#if defined(__SANITIZE_ADDRESS__)
#define VEKARCHIVE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEKARCHIVE_UNDER_ASAN 1
#endif
#endif

namespace harness {

// The Windows build under test. Where VEKARCHIVE_WINDOWS_BUILD names the directory of a Windows
// build, every run starts that build's NAME.exe through wine (VEKARCHIVE_WINDOWS_RUNNER, else
// /usr/bin/wine) instead of the Linux build's executable, in the wine prefix of the run's user
// under that directory (wine/UID, which .ci/steps/windows.sh makes), so that the same cases
// check both builds. A case that cannot hold on Windows skips there, with its reason.
bool windows_mode();
// The executable `name` of the build under test: `linux_path`, or NAME.exe of the Windows build.
const char* program(std::string_view name, const char* linux_path);
// The command that starts `executable` with `arguments`: itself, or wine and it where it is a
// Windows executable.
std::vector<std::string> command(const std::string& executable,
                                 const std::vector<std::string>& arguments = {});
// What the environment of a run as `user` needs beside the tests' own: nothing, or wine's
// prefix and its silence.
std::vector<std::string> runner_environment(unsigned user);

#define VEKARCHIVE_SKIP_ON_WINDOWS(reason)                                         \
  do {                                                                             \
    if (::harness::windows_mode()) GTEST_SKIP() << "not on Windows: " << (reason); \
  } while (false)

inline const char* const kExecutable = program("vekarchive", VEKARCHIVE_EXECUTABLE);
inline const char* const kFaultsExecutable =
    program("vekarchive-faults", VEKARCHIVE_FAULTS_EXECUTABLE);

// The uid and gid of the unprivileged user that permission tests run as.
inline constexpr unsigned kNobody = 65534;
// A second unprivileged user and a group that tests of shared archives give to both; the
// system need not know them by name.
inline constexpr unsigned kOtherUser = 65533;
inline constexpr unsigned kSharedGroup = 65532;

// A fresh directory under the system's temporary directory, removed with all it holds.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(std::string_view name) const { return path + "/" + std::string(name); }
};

struct RunOptions {
  std::string executable = kExecutable;
  std::vector<std::string> arguments;  // after the executable's name
  // "NAME=value", added to a minimal environment, whose LC_ALL=C goes where one of them names
  // a locale (LC_ALL, LC_MESSAGES, LC_CTYPE, LANG, LANGUAGE)
  std::vector<std::string> environment;
  int umask = -1;  // the run's umask, or -1 for the tests' own
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  rlim_t stack_limit = RLIM_INFINITY;  // RLIMIT_STACK: walks that recursed would overrun it
  bool unprivileged = false;  // run as `user` where the tests run as root (the directory must let
                              // that user in)
  unsigned user = kNobody;    // the unprivileged run's user, group and supplementary groups
  unsigned group = kNobody;
  std::vector<unsigned> groups;
  // When not empty: after `input`, standard input repeats this text without end, fed through a
  // pipe by a generator process until the run stops reading.
  std::string endless_input;
  double timeout_seconds = 60;
  // When not 0: the run enters this process's mount and host namespaces before it enters
  // `directory`, as a program started on another machine (see network_folder.h).
  pid_t namespaces_of = 0;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  int signal = 0;   // the signal that ended it, or 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

// A temporary directory holding the archive files that a test starts from.
struct ArchiveDir {
  TempDir dir;
  std::string games, prevs;
  ArchiveDir(std::string games_content, std::string prevs_content);
};

// The archive that the tests of a file start from unless a test gives other contents: the
// file names its games and previews once, `using Archive = StartingArchive<kGames, kPrevs>;`.
template <const std::string& kDefaultGames, const std::string& kDefaultPrevs>
struct StartingArchive : ArchiveDir {
  explicit StartingArchive(const std::string& games_content = kDefaultGames,
                           const std::string& prevs_content = kDefaultPrevs)
      : ArchiveDir(games_content, prevs_content) {}
};

// Options that run the fault build with one fault countdown set, "VEKARCHIVE_FAIL_...=k[:errno]".
RunOptions fault_options(const std::string& countdown);

// The side files that a run left in `directory` beside the archive file `archive`
// ("games.dat.unsaved-..."), sorted.
std::vector<std::string> side_files(const std::string& directory, std::string_view archive);
// The line on standard error that names the side file `side` where a run that ended without
// its save kept its list of `archive`.
std::string kept_line(std::string_view archive, std::string_view side);

// Enters the mount and host namespaces of process `pid` (root only; a process of one thread, as
// a child is between fork and exec); false where it could not.
bool enter_namespaces_of(pid_t pid);

// Runs the executable with `input` on standard input and `directory` as the current directory.
RunResult run(const std::string& directory, const std::string& input,
              const RunOptions& options = {});

// Makes the directory the unprivileged user's own, for permission tests (CI runs as root,
// which every permission lets through).
// When the tests run as another user (not root), they are unprivileged already: the program
// then runs as that user, and nothing changes hands.
void hand_to_nobody(const TempDir& directory);
// Makes a file the unprivileged user's own, where the tests run as root.
void give_to_runner(const std::string& path);
// Copies the executable into the directory, where the unprivileged user can run it.
std::string copy_executable(const TempDir& directory, const std::string& executable = kExecutable);
// Both of the above, and options that run the copy as the unprivileged user.
RunOptions unprivileged_options(const TempDir& directory,
                                const std::string& executable = kExecutable);

// Whether the run stopped at the end of its input: status 1, the one line on standard error
// (on a line of its own where a prompt stood without its line end), and both archive files
// byte for byte as they were; then a line for each side file that keeps a list the run changed.
// `prompt_line_ended`: the input ended on empty lines that a number read skipped, whose line ends
// already ended the screen line of its prompt.
testing::AssertionResult stopped_without_saving(const RunResult& r, const ArchiveDir& archive,
                                                bool prompt_line_ended = false);

// What a program writes to standard output, started straight from its path with these
// arguments (no shell, so no name or address needs quoting); "" when it cannot be started.
// `status`, when given, gets its exit status (-1 when it did not exit).
std::string output_of(std::vector<std::string> arguments, int* status = nullptr);

// Whether the acl and attr tools are installed (setfacl, getfacl, setfattr, getfattr).
bool acl_tools_present();

// The source file that addr2line names for the address of a run-time error report in `out`,
// or "" where addr2line is missing or the executable has no line information.
std::string place_in_source(const std::string& out, const std::string& executable);

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content);
bool file_exists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> list_directory(const std::string& path);

// The lines of a transcript or a listing, each followed by CR LF.
std::string lines(std::initializer_list<std::string_view> texts);
// Input lines, each followed by LF.
std::string input(std::initializer_list<std::string_view> answers);

// The sizes of the records on disk, written out here rather than taken from the program.
inline constexpr std::size_t kGameRecord = 248;
inline constexpr std::size_t kPrevRecord = 186;

// One archive record, laid out as on disk with zero spare bytes.
std::string game_record(std::string_view mese, std::string_view anno, std::string_view voto,
                        std::string_view nome);
std::string prev_record(std::string_view mese, std::string_view anno, std::string_view nome);
// `count` games of month "m", year "y" and score "v", titled "t0", "t1" and so on.
std::string numbered_games(int count);

// Whether the tests run as root, as CI does: only root can hand files to other users.
bool running_as_root();
// What `path` itself is (a link is not followed); a failed lstat fails the test.
struct stat status_of(const std::string& path);
// The permission bits of what `path` leads to, 0 where there is nothing.
mode_t mode_of(const std::string& path);

// Another user who swaps the name `path` back and forth, as fast as it can, between a regular
// file of its own (mode 0666) and a symbolic link to `target`, each swap one rename, from the
// moment it is made until it is destroyed (root only: `started` says whether it runs).
struct NameFlipper {
  NameFlipper(unsigned user, const std::string& path, const std::string& target);
  ~NameFlipper();
  NameFlipper(const NameFlipper&) = delete;
  NameFlipper& operator=(const NameFlipper&) = delete;
  pid_t pid = -1;
  bool started = false;
};

// Screens every transcript shares.
std::string banner();       // banner lines and the blank line after the load
std::string main_menu();    // the main menu's screen, ending with its prompt
std::string saves();        // the two blank lines of the saves
std::string entry_menu();   // the entry menu's screen
std::string search_menu();  // the search menu's screen
std::string print_menu();   // the print menu's screen
std::string modification_menu();
std::string deletion_menu();

// The record displays: a game's four lines between two blank lines, a preview's three lines.
std::string game_shown(std::string_view mese, std::string_view anno, std::string_view voto,
                       std::string_view nome);
std::string preview_shown(std::string_view mese, std::string_view anno, std::string_view nome);

}  // namespace harness
