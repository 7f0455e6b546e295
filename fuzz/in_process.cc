// Memory files, the scratch directory and the report of a finding.
#include "in_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzing {

namespace {

// Lends the fuzz targets files in memory and one scratch directory per process, so that a run
// touches no real archive. The first enter_scratch_directory() sets `scratch` and `home`, which
// leave_scratch_directory() and descriptors_in_scratch_directory() rely on, so it has to come
// first. A failed set-up call ends the process through must() with status 2, while a broken
// promise of the tested code aborts in finding().
void must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzzing set-up failed: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

}  // namespace

int memory_file(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  must(fd >= 0, "memfd_create");
  return fd;
}

// Truncating first drops the tail of a longer former content. pwrite does not move the
// descriptor's offset, so the final lseek is what makes the next read start at byte 0.
void refill(int fd, const void* data, std::size_t size) {
  must(::ftruncate(fd, 0) == 0, "ftruncate");
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    // After a short write of 100 bytes out of 300, left is 200 and the next write starts at offset
    // 100.
    ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(size - left));
    must(n > 0, "pwrite");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  must(::lseek(fd, 0, SEEK_SET) == 0, "lseek");
}

// Reads with its own offset, so the descriptor's position stays where it was.
std::string contents(int fd) {
  std::string result;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    must(n >= 0, "pread");
    if (n == 0) return result;
    result.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

void clear(int fd) {
  refill(fd, "", 0);
}

namespace {
std::string scratch;
int home = -1;
}  // namespace

void enter_scratch_directory() {
  if (scratch.empty()) {
    struct stat info;
    std::string base =
        ::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    std::string path = base + "/vekarchive-fuzz.XXXXXX";
    must(::mkdtemp(path.data()) != nullptr, "mkdtemp");
    scratch = path;
    // Must be opened before the chdir below, while "." is still the starting directory.
    home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    must(home >= 0, "open .");
    // The directory goes when the fuzzing ends normally; after a finding it stays, with the
    // files of the run that broke a promise.
    std::atexit([] {
      // Without this return the clearing would delete the files of whatever directory is current.
      if (::chdir(scratch.c_str()) != 0) return;
      clear_current_directory();
      if (::fchdir(home) == 0) ::rmdir(scratch.c_str());
    });
  }
  must(::chdir(scratch.c_str()) == 0, "chdir");
}

void leave_scratch_directory() {
  must(::fchdir(home) == 0, "fchdir");
}

void clear_current_directory() {
  DIR* listing = ::opendir(".");
  must(listing != nullptr, "opendir");
  while (const dirent* entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // unlink fails on a directory, so rmdir is tried next; a directory that is not empty ends the
    // process.
    if (::unlink(entry->d_name) != 0) must(::rmdir(entry->d_name) == 0, entry->d_name);
  }
  ::closedir(listing);
}

std::string file_or_missing(const char* name, bool& exists) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  // Any failure to open counts as missing; an empty file exists and gives an empty string.
  exists = fd >= 0;
  if (!exists) return {};
  std::string result = contents(fd);
  ::close(fd);
  return result;
}

void write_file(const char* name, const std::string& content) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  must(fd >= 0, name);
  refill(fd, content.data(), content.size());
  ::close(fd);
}

bool holds_temporary_file() {
  DIR* listing = ::opendir(".");
  must(listing != nullptr, "opendir");
  bool found = false;
  while (const dirent* entry = ::readdir(listing)) {
    for (const char* archive : {"games.dat", "prev.dat"}) {
      std::string prefix = std::string(".") + archive + ".vektmp.";
      std::string name = entry->d_name;
      // For games.dat the prefix has 18 characters, so only names of 24 match.
      if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
        found = true;
    }
  }
  ::closedir(listing);
  return found;
}

int descriptors_in_scratch_directory() {
  DIR* listing = ::opendir("/proc/self/fd");
  must(listing != nullptr, "opendir /proc/self/fd");
  int count = 0;
  // The final slash keeps out a directory whose name merely starts the same way.
  std::string prefix = scratch + "/";
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(prefix, 0) == 0) ++count;
  }
  ::closedir(listing);
  return count;
}

void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

}  // namespace fuzzing
