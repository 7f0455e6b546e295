// The views of a network folder: a forwarding file system started in namespaces of its own,
// waited for until its mount is there, and stopped.
#include "support/network_folder.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace harness {

namespace {

constexpr auto kMountWait = std::chrono::seconds(20);

// Whether the mount namespace of `pid` has a mount of the forwarding file system at `mountpoint`
// (the fifth field of a line of mountinfo, the type after the " - ").
bool mounted_in(pid_t pid, const std::string& mountpoint) {
  std::ifstream table("/proc/" + std::to_string(pid) + "/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    std::size_t dash = line.find(" - ");
    if (point == mountpoint && dash != std::string::npos &&
        std::string_view(line).substr(dash + 3).starts_with("fuse.forwarding "))
      return true;
  }
  return false;
}

// Ends the file system's process: SIGTERM makes it unmount and leave; SIGKILL after a while,
// and the namespace's end takes the mount with it.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kMountWait;
  for (;;) {
    pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string views_unavailable() {
  if (std::string(kForwardingFs).empty())
    return "the forwarding file system was not built (no libfuse3)";
  if (!running_as_root()) return "views of a network folder need root (mount namespaces, FUSE)";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0)
    return "no fusermount3 (Debian's fuse3)";
  return "";
}

bool unlocked_on_server(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + kMountWait;
  bool unlocked = false;
  while (!unlocked && std::chrono::steady_clock::now() < deadline) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) break;
    unlocked = lock.l_type == F_UNLCK;
    if (!unlocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(fd);
  return unlocked;
}

FolderView::FolderView(const std::string& shared, const std::string& mountpoint,
                       const std::string& host) {
  pid_t parent = ::getpid();
  server_ = ::fork();
  if (server_ < 0) throw std::runtime_error("fork failed");
  if (server_ == 0) {
    // The file system goes with the test process, whatever ends it.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(126);
    if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::sethostname(host.data(), host.size()) != 0)
      ::_exit(126);
    int nothing = ::open("/dev/null", O_RDWR);
    if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(nothing, 1) < 0) ::_exit(126);
    std::string program = kForwardingFs;
    std::string from = shared, at = mountpoint;
    char* argv[] = {program.data(), from.data(), at.data(), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + kMountWait;
  while (!mounted_in(server_, mountpoint)) {
    int status = 0;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      throw std::runtime_error("the forwarding file system of " + host + " ended with status " +
                               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop(server_);
      server_ = -1;
      throw std::runtime_error("the forwarding file system of " + host + " did not mount");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FolderView::~FolderView() {
  if (server_ > 0) stop(server_);
}

RunOptions FolderView::options() const {
  RunOptions options;
  options.namespaces_of = server_;
  return options;
}

}  // namespace harness
