// The narrow layer through which every file and standard-stream operation of the program goes.
// Each call is the POSIX call of the same name with EINTR retried; a failure returns -1 and
// leaves the system's reason in errno. A build with VEKARCHIVE_FAULTS lets tests make any of
// these calls fail on a countdown (see faults.h).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// The three standard streams. Tests running the dialogue in-process point them elsewhere.
struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
};
extern Streams streams;

int open(const char* path, int flags, mode_t mode = 0);
// Creates a new file from a template ending in "XXXXXX", as mkstemp does (mode 0600).
int make_temporary(std::string& path_template);
ssize_t read(int fd, void* buffer, std::size_t size);
// Reads at a given offset without moving the file's position, so that threads may share a file.
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
// Writes all of the bytes, looping on short writes; fails on the first error.
bool write_all(int fd, const void* data, std::size_t size);
int fsync(int fd);
int close(int fd);
int fstat(int fd, struct stat* info);
int lstat(const char* path, struct stat* info);
int fchmod(int fd, mode_t mode);
int ftruncate(int fd, off_t length);
int rename(const char* from, const char* to);
int unlink(const char* path);
// Hints about a file's cached pages, which only speed things up and never fail the caller:
// the bytes read so far will not be read again and their cached pages may go; the bytes
// written so far may start going to the device, so that the final fsync has little left to
// wait for.
void forget_cached(int fd, off_t offset, off_t length);  // a length of 0: to the end
void start_writeback(int fd, off_t offset, off_t length);
// Reads the target of a symbolic link; false with errno set when it cannot.
bool read_link(const char* path, std::string& target);

// The system's reason for the error number, in words.
std::string reason(int error_number);

}  // namespace platform
