// The owned descriptor's moves and its close on the way out.
#include "platform/file.h"

#include <unistd.h>

namespace platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor File::release() {
  int given = fd_;
  fd_ = -1;
  return given;
}

}  // namespace platform
