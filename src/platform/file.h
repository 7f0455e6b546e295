// An open file descriptor that belongs to one owner and closes itself, so that a run stopped
// in the middle of a save or an export leaves nothing to close by hand.
#pragma once

namespace platform {

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes without looking at the outcome: where the outcome matters (a file just written),
  // platform::close says it.
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();

 private:
  int fd_ = -1;
};

}  // namespace platform
