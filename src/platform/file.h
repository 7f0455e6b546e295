// An open file descriptor that belongs to one owner and closes itself, so that a run stopped
// in the middle of a save or an export leaves nothing to close by hand. It keeps the name it
// was opened by, so that a failure of a call on it names the file.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// What the system hands out for an open file: a descriptor's number on POSIX systems, a
// HANDLE's value on Windows. kNoDescriptor is none on either.
#if defined(_WIN32)
using Descriptor = std::intptr_t;
#else
using Descriptor = int;
#endif
inline constexpr Descriptor kNoDescriptor = -1;

class File {
 public:
  File() = default;
  // A descriptor with no name of its own (a pipe, a pseudo-terminal, a signal descriptor).
  explicit File(Descriptor fd) : fd_(fd) {}
  File(Descriptor fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(File&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) {
    other.fd_ = kNoDescriptor;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes without looking at the outcome: where the outcome matters (a file just written),
  // platform::close says it.
  ~File();

  Descriptor fd() const { return fd_; }
  bool is_open() const { return fd_ != kNoDescriptor; }
  // The name the file was opened by, or empty.
  const std::string& name() const { return name_; }
  // Gives the descriptor up without closing it.
  Descriptor release();

 private:
  Descriptor fd_ = kNoDescriptor;
  std::string name_;
};

}  // namespace platform
