// Inputs that could hold the archive's lock or all the memory: an import's FIFO, an endless
// device, a file that grows while it is read; check --fix of a huge sparse file in little room.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "companion.h"

namespace {

using namespace harness;
using companion::errors;
using companion::run_csv;

const std::string kOld = game_record("3", "1990", "9", "Zelda");
const std::string kHeader = "mese,anno,voto,titolo\n";

// A limit on the run's address space that an input held whole, or a file read whole, would pass.
constexpr rlim_t kMemoryLimit = rlim_t{512} << 20;

// The limit on a run's address space, where the build can take one: the address sanitizer
// maps its shadow memory in the address space, which no such limit leaves room for. There the
// test still shows what the run does, but not within how much memory.
void limit_memory(RunOptions& options, rlim_t bytes) {
#ifndef VEKARCHIVE_UNDER_ASAN
  options.address_space_limit = bytes;
#else
  (void)options;
  (void)bytes;
#endif
}

TEST(CsvInputs, AFifoThatNobodyWritesIsRefusedAtOnce) {
  ArchiveDir archive(kOld, "");
  ASSERT_EQ(::mkfifo((archive.dir / "in.csv").c_str(), 0600), 0);
  RunOptions options;
  options.timeout_seconds = 10;
  RunResult r = run_csv(archive.dir.path, {"import", "games", "in.csv"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, errors({"in.csv: is a FIFO that nobody writes; nothing was imported"}));
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld);
}

// An import waiting for the writer of its FIFO holds no lock: another import goes ahead.
TEST(CsvInputs, AnImportWaitingForItsInputLeavesTheArchiveToOthers) {
  ArchiveDir archive(kOld, "");
  const std::string fifo = archive.dir / "slow.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int keep_reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int feed = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  ::close(keep_reader);  // the import's open finds a writer that has not written yet
  pid_t slow = ::fork();
  ASSERT_GE(slow, 0);
  if (slow == 0) {
    ::close(feed);
    if (::chdir(archive.dir.path.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    char* argv[] = {const_cast<char*>(companion::kCsv), const_cast<char*>("import"),
                    const_cast<char*>("games"), const_cast<char*>("slow.csv"), nullptr};
    char* envp[] = {nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  write_file(archive.dir / "fast.csv", kHeader + "5,1991,6,Myst\n");
  RunResult fast = run_csv(archive.dir.path, {"import", "games", "fast.csv"});
  EXPECT_EQ(fast.status, 0) << fast.err;
  const std::string rows = kHeader + "4,1991,8,Doom\n";
  EXPECT_EQ(::write(feed, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
  ::close(feed);
  int status = 0;
  while (::waitpid(slow, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(archive.dir / "games.dat"),
            kOld + game_record("5", "1991", "6", "Myst") + game_record("4", "1991", "8", "Doom"));
}

// An input with no line end and no comma is refused at its first field, whatever follows.
TEST(CsvInputs, AnEndlessDeviceIsRefusedAtItsFirstFieldWithinLittleMemory) {
  ArchiveDir archive(kOld, "");
  RunOptions options;
  options.timeout_seconds = 10;
  limit_memory(options, kMemoryLimit);
  RunResult r = run_csv(archive.dir.path, {"import", "games", "/dev/zero"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, errors({"/dev/zero:1:1: mese: a field of more than 182 bytes, longer than any "
                           "field of 60 characters can be; nothing after it was read",
                           "/dev/zero: 1 bad row; nothing was imported"}));
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld);
}

// The longest field that can be taken is 182 bytes: 60 characters of 3 bytes, quoted.
TEST(CsvInputs, TheLongestFieldThatCanBeTakenIsTakenAndOneByteMoreIsRefused) {
  std::string title;
  for (int i = 0; i < 60; ++i)
    title += "\xE2\x96\x91";  // U+2591, byte 0xB0 of code page 437
  ArchiveDir archive("", "");
  write_file(archive.dir / "in.csv", kHeader + "5,1991,8,\"" + title + "\"\n");
  RunResult taken = run_csv(archive.dir.path, {"import", "games", "in.csv"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(read_file(archive.dir / "games.dat"),
            game_record("5", "1991", "8", std::string(60, '\xB0')));
  write_file(archive.dir / "in.csv", kHeader + "5,1991,8,\"" + title + "x\"\n");
  RunResult refused = run_csv(archive.dir.path, {"import", "games", "in.csv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, errors({"in.csv:2:10: titolo: a field of more than 182 bytes, longer "
                                 "than any field of 60 characters can be; nothing after it was "
                                 "read",
                                 "in.csv: 1 bad row; nothing was imported"}));
}

// Rows in many pieces: every row taken, and a fault far down told at its own line.
TEST(CsvInputs, ALargeCsvIsReadInPiecesWithinLittleMemory) {
  constexpr int kRows = 1200000;  // about 40 MB, more than one piece
  TempDir dir;
  std::string csv = kHeader;
  for (int i = 0; i < kRows; ++i)
    csv += "5,1991,8,Titolo numero " + std::to_string(i) + "\r\n";
  write_file(dir / "in.csv", csv + "5,1991\r\n");
  // The rows' reading runs on many threads, each with its stack and its allocator's arena in the
  // address space: the limit leaves room for them, and for the rows, but not for the text twice.
  RunOptions options;
  limit_memory(options, 2 * kMemoryLimit);
  options.environment = {"MALLOC_ARENA_MAX=2"};
  RunResult bad = run_csv(dir.path, {"import", "games", "in.csv"}, options);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, errors({"in.csv:" + std::to_string(kRows + 2) +
                                 ":7: the row has 2 fields, read with the header's separator, a "
                                 "comma; a game has 4 (mese,anno,voto,titolo)",
                             "in.csv: 1 bad row; nothing was imported"}));
  write_file(dir / "in.csv", csv);
  RunResult good = run_csv(dir.path, {"import", "games", "in.csv"}, options);
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "games.dat: " + std::to_string(kRows) + " games added, " +
                          std::to_string(kRows) + " in all\n");
  std::string games = read_file(dir / "games.dat");
  ASSERT_EQ(games.size(), std::size_t{kRows} * 248);
  EXPECT_EQ(games.substr(games.size() - 248),
            game_record("5", "1991", "8", "Titolo numero " + std::to_string(kRows - 1)));
}

// Every piece of a large input is read as its first: by the header's separator and in its form,
// whatever its line ends. Here semicolons, the spreadsheet-safe form and a lone CR for a line
// end, as an old spreadsheet saves them, with commas in the titles.
TEST(CsvInputs, EveryPieceOfALargeCsvIsReadWithTheHeadersSeparatorAndForm) {
  constexpr int kRows = 1200000;  // about 40 MB, more than one piece
  TempDir dir;
  std::string csv = "\r'mese;'anno;'voto;'titolo\r";
  std::string last;
  for (int i = 0; i < kRows; ++i) {
    last = "'=" + std::to_string(i) + ", numero";
    csv += "5;1991;'08;" + last + "\r";
  }
  write_file(dir / "in.csv", csv + "5;1991\r");
  RunOptions options;
  limit_memory(options, 2 * kMemoryLimit);
  options.environment = {"MALLOC_ARENA_MAX=2"};
  RunResult bad = run_csv(dir.path, {"import", "games", "in.csv"}, options);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, errors({"in.csv:" + std::to_string(kRows + 3) +
                                 ":7: the row has 2 fields, read with the header's separator, a "
                                 "semicolon; a game has 4 (mese,anno,voto,titolo)",
                             "in.csv: 1 bad row; nothing was imported"}));
  write_file(dir / "in.csv", csv);
  RunResult good = run_csv(dir.path, {"import", "games", "in.csv"}, options);
  EXPECT_EQ(good.status, 0) << good.err;
  std::string games = read_file(dir / "games.dat");
  ASSERT_EQ(games.size(), std::size_t{kRows} * 248);
  EXPECT_EQ(games.substr(games.size() - 248), game_record("5", "1991", "08", last.substr(1)));
}

// A file appended to while it is read is read up to the size it had when it was opened.
TEST(CsvInputs, AFileThatGrowsWhileItIsReadIsTakenAsItWasWhenOpened) {
  TempDir dir;
  // Rows of 16 bytes from an offset that is a multiple of 16: no append crosses a page, whose
  // size the kernel may show once the first page of a write is copied, a row torn at the open.
  const std::string row = "5,1991,8,Doom16\n";
  std::string csv = kHeader;
  std::string first = "5,1991,8,Doom";
  while ((csv.size() + first.size() + 1) % row.size() != 0)
    first += '!';
  csv += first + "\n";
  for (int i = 0; i < 100000; ++i)
    csv += row;
  write_file(dir / "in.csv", csv);
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = ::open((dir / "in.csv").c_str(), O_WRONLY | O_APPEND);
    for (;;)
      if (::write(fd, row.data(), row.size()) != static_cast<ssize_t>(row.size())) ::_exit(1);
  }
  RunOptions options;
  options.timeout_seconds = 30;
  RunResult r = run_csv(dir.path, {"import", "games", "in.csv"}, options);
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat games {};
  ASSERT_EQ(::stat((dir / "games.dat").c_str(), &games), 0);
  EXPECT_GE(games.st_size, off_t{100000} * 248);
  EXPECT_EQ(games.st_size % 248, 0);
}

// The fix renames a new file over the old one: the old file itself is what stays beside it.
TEST(CsvInputs, FixKeepsTheOldFileItselfWhereItRenamesANewOneOverIt) {
  ArchiveDir archive(kOld + "xyz", "");
  struct stat old {};
  ASSERT_EQ(::stat((archive.dir / "games.dat").c_str(), &old), 0);
  RunResult r = run_csv(archive.dir.path, {"check", "--fix"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = list_directory(archive.dir.path);
  ASSERT_EQ(names.size(), 3u);
  struct stat kept {};
  ASSERT_EQ(::stat((archive.dir / names[1]).c_str(), &kept), 0) << names[1];
  EXPECT_EQ(kept.st_ino, old.st_ino);
  EXPECT_EQ(kept.st_nlink, 1u);
  EXPECT_EQ(read_file(archive.dir / names[1]), kOld + "xyz");
  EXPECT_EQ(read_file(archive.dir / "games.dat"), kOld);
}

// A small file system of its own, mounted for the test and gone with it.
struct SmallDisk {
  TempDir dir;
  bool mounted = false;
  SmallDisk() { mounted = ::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=16m") == 0; }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.path.c_str(), MNT_DETACH);
  }
};

// 4 GiB of holes, which anyone who may write the directory can plant: its trailing piece makes
// it irregular. The mend has no room for its new file: it fails, twice, leaving nothing behind
// and the file as it was, within a memory far below its size.
TEST(CsvInputs, FixOfAHugeSparseFileInLittleRoomLeavesNothingBehind) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system: " << std::strerror(errno);
  const std::string games = disk.dir / "games.dat";
  write_file(games, "");
  ASSERT_EQ(::truncate(games.c_str(), off_t{4} << 30), 0);
  RunOptions options;
  limit_memory(options, kMemoryLimit);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    RunResult r = run_csv(disk.dir.path, {"check", "--fix"}, options);
    EXPECT_EQ(r.status, 1) << attempt;
    EXPECT_EQ(r.out.find("kept as it was"), std::string::npos) << attempt << r.out;
    EXPECT_NE(r.err.find("games.dat was not saved: write failed: No space left on device"),
              std::string::npos)
        << attempt << r.err;
    EXPECT_EQ(r.err.find("nothing was changed"), std::string::npos) << attempt << r.err;
    EXPECT_EQ(list_directory(disk.dir.path), std::vector<std::string>{"games.dat"}) << attempt;
    struct stat after {};
    ASSERT_EQ(::stat(games.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, off_t{4} << 30);
    EXPECT_EQ(after.st_blocks, 0);
  }
}

// Bytes that a process has read so far, as the system counts them.
long long bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A file that shrinks while the check reads it gives no count of records: the check says so.
TEST(CsvInputs, CheckSaysThatAFileShrankWhileItRead) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a small file system";
  TempDir logs;
  const std::string games = disk.dir / "games.dat";
  write_file(games, "");
  ASSERT_EQ(::truncate(games.c_str(), off_t{4} << 30), 0);
  pid_t check = ::fork();
  ASSERT_GE(check, 0);
  if (check == 0) {
    int out = ::open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(disk.dir.path.c_str()) != 0)
      ::_exit(126);
    char* argv[] = {const_cast<char*>(companion::kCsv), const_cast<char*>("check"), nullptr};
    char* envp[] = {nullptr};
    ::execve(argv[0], argv, envp);
    ::_exit(127);
  }
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bytes_read_by(check) < (64 << 20) && bytes_read_by(check) >= 0 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(::truncate(games.c_str(), off_t{248} * 10), 0);
  int status = 0;
  while (::waitpid(check, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_file(logs / "err"),
            errors({"games.dat: changed while it was read; what the check found may be part old, "
                    "part new: run the check again"}));
  EXPECT_EQ(read_file(logs / "out").find("records"), std::string::npos) << read_file(logs / "out");
}

}  // namespace
