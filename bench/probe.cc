// The floor of a load and the check that a run left the files cached, for bench/run.py.
//
//   vekarchive-probe read FILE...
//       reads each file, one after the other, into fresh memory of huge pages, split among as
//       many threads as the process may use (its affinity, as taskset leaves it), each read
//       landing at the same offset in its page as in the file: what a load that holds every
//       record in memory cannot beat, with no record decoded and no list linked. (Faulting each
//       thread's part in at once before its reads, MADV_POPULATE_WRITE, was no faster here,
//       warm or cold.)
//   vekarchive-probe cached FILE...
//       prints, a line per file, the share of its pages in the page cache (mincore), 0 to 1.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kReadSize = std::size_t{1} << 20;
constexpr std::size_t kBytesPerThread = std::size_t{4} << 20;

[[noreturn]] void fail(const char* what, const char* file) {
  std::fprintf(stderr, "vekarchive-probe: %s: %s: %s\n", file, what, std::strerror(errno));
  std::exit(1);
}

std::size_t cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

std::size_t size_of(int fd, const char* file) {
  struct stat info {};
  if (fstat(fd, &info) != 0) fail("fstat", file);
  return static_cast<std::size_t>(info.st_size);
}

void read_file(const char* file) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", file);
  std::size_t size = size_of(fd, file);
  if (size == 0) {
    close(fd);
    return;
  }
  std::size_t room = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* map =
      mmap(nullptr, room + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) fail("mmap", file);
  auto* memory = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(map) + kHugePage - 1) &
                                         ~(kHugePage - 1));
  madvise(memory, room, MADV_HUGEPAGE);
  std::size_t reads = (size + kReadSize - 1) / kReadSize;
  std::size_t threads = std::min({cores(), reads, (size + kBytesPerThread - 1) / kBytesPerThread});
  threads = std::max<std::size_t>(threads, 1);
  auto part = [&](std::size_t t) {
    for (std::size_t r = reads * t / threads; r < reads * (t + 1) / threads; ++r) {
      std::size_t at = r * kReadSize;
      std::size_t want = std::min(kReadSize, size - at);
      while (want > 0) {
        ssize_t got = pread(fd, memory + at, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) fail("pread", file);
        at += static_cast<std::size_t>(got);
        want -= static_cast<std::size_t>(got);
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t)
    helpers.emplace_back(part, t);
  part(0);
  for (std::thread& helper : helpers)
    helper.join();
  close(fd);
  // The memory stays mapped to the end, as a program's nodes do.
}

void print_cached(const char* file) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", file);
  std::size_t size = size_of(fd, file);
  if (size == 0) {
    std::printf("1\n");
    close(fd);
    return;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) fail("mmap", file);
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  if (mincore(map, size, resident.data()) != 0) fail("mincore", file);
  std::size_t in = 0;
  for (unsigned char r : resident)
    in += r & 1u;
  std::printf("%.6f\n", static_cast<double>(in) / static_cast<double>(resident.size()));
  munmap(map, size);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vekarchive-probe read|cached FILE...\n");
    return 2;
  }
  std::string_view command = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (command == "read")
      read_file(argv[i]);
    else if (command == "cached")
      print_cached(argv[i]);
    else
      return 2;
  }
  return 0;
}
