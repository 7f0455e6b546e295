// An open file descriptor that belongs to one owner and closes itself, so that a run stopped
// in the middle of a save or an export leaves nothing to close by hand. It keeps the name it
// was opened by, so that a failure of a call on it names the file.
#pragma once

#include <string>
#include <utility>

namespace platform {

class File {
 public:
  File() = default;
  // A descriptor with no name of its own (a pipe, a pseudo-terminal, a signal descriptor).
  explicit File(int fd) : fd_(fd) {}
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(File&& other) noexcept : fd_(other.fd_), name_(std::move(other.name_)) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes without looking at the outcome: where the outcome matters (a file just written),
  // platform::close says it.
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // The name the file was opened by, or empty.
  const std::string& name() const { return name_; }
  // Gives the descriptor up without closing it.
  int release();

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace platform
