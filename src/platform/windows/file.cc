// The owned HANDLE's moves and its close on the way out.
#include "platform/file.h"

#include "platform/windows/system.h"

namespace platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoDescriptor) ::CloseHandle(windows::handle_of(fd_));
    fd_ = other.fd_;
    name_ = std::move(other.name_);
    other.fd_ = kNoDescriptor;
  }
  return *this;
}

File::~File() {
  if (fd_ != kNoDescriptor) ::CloseHandle(windows::handle_of(fd_));
}

Descriptor File::release() {
  Descriptor given = fd_;
  fd_ = kNoDescriptor;
  return given;
}

}  // namespace platform
