// A file system for tests that mirrors one directory and forwards record locks to the files
// there, as the lock manager of a file server does: two mounts of one directory are two machines
// on one network folder. Usage: forwarding_fs BACKING MOUNTPOINT (in the foreground).
//
// Every lock of an owner on a file is held by the backing descriptor of that owner alone (an open
// file description lock on a descriptor reopened for it), so locks of one owner never conflict
// with each other and conflict with those of every other owner: on this mount, on another mount
// of the same directory, or taken on the backing file directly. The kernel names the owner: the
// process's table of files for a POSIX lock, the open file description for an OFD lock. An owner's
// descriptor goes when the owner unlocks the whole file (each close of a POSIX owner's file does)
// or when the last open it locked through is released (the end of an OFD lock). flock is left to
// the kernel of each mount, which keeps it to that mount, as network file systems do for
// directories.
#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

int backing = -1;  // the mirrored directory

// A name of the mount as a name under the backing directory.
std::string relative(const char* path) {
  while (*path == '/')
    ++path;
  return *path == '\0' ? "." : path;
}

int failed() {
  return -errno;
}
int checked(int r) {
  return r < 0 ? -errno : 0;
}

// Files made through the mount belong to whoever made them, as on a server that maps users.
int give_to_caller(const std::string& name) {
  const fuse_context* caller = fuse_get_context();
  return checked(::fchownat(backing, name.c_str(), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW));
}

struct LockKey {
  dev_t device;
  ino_t inode;
  std::uint64_t owner;
  bool operator<(const LockKey& o) const {
    return std::tie(device, inode, owner) < std::tie(o.device, o.inode, o.owner);
  }
};
struct OwnerLocks {
  int descriptor = -1;
  std::set<std::uint64_t> opens;  // the backing descriptors of the opens it locked through
};
std::mutex locks_guard;
std::map<LockKey, OwnerLocks> owners;

int fs_getattr(const char* path, struct stat* info, fuse_file_info* fi) {
  if (fi != nullptr) return checked(::fstat(static_cast<int>(fi->fh), info));
  return checked(::fstatat(backing, relative(path).c_str(), info, AT_SYMLINK_NOFOLLOW));
}

int fs_readlink(const char* path, char* buffer, size_t size) {
  ssize_t n = ::readlinkat(backing, relative(path).c_str(), buffer, size - 1);
  if (n < 0) return failed();
  buffer[n] = '\0';
  return 0;
}

int fs_mkdir(const char* path, mode_t mode) {
  std::string name = relative(path);
  if (::mkdirat(backing, name.c_str(), mode) != 0) return failed();
  return give_to_caller(name);
}

int fs_mknod(const char* path, mode_t mode, dev_t device) {
  std::string name = relative(path);
  if (::mknodat(backing, name.c_str(), mode, device) != 0) return failed();
  return give_to_caller(name);
}

int fs_unlink(const char* path) {
  return checked(::unlinkat(backing, relative(path).c_str(), 0));
}

int fs_rmdir(const char* path) {
  return checked(::unlinkat(backing, relative(path).c_str(), AT_REMOVEDIR));
}

int fs_symlink(const char* target, const char* path) {
  std::string name = relative(path);
  if (::symlinkat(target, backing, name.c_str()) != 0) return failed();
  return give_to_caller(name);
}

int fs_rename(const char* from, const char* to, unsigned int flags) {
  return checked(
      ::renameat2(backing, relative(from).c_str(), backing, relative(to).c_str(), flags));
}

int fs_link(const char* from, const char* to) {
  return checked(::linkat(backing, relative(from).c_str(), backing, relative(to).c_str(), 0));
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  if (fi != nullptr) return checked(::fchmod(static_cast<int>(fi->fh), mode));
  return checked(::fchmodat(backing, relative(path).c_str(), mode, 0));
}

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  if (fi != nullptr) return checked(::fchown(static_cast<int>(fi->fh), uid, gid));
  return checked(::fchownat(backing, relative(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return checked(::ftruncate(static_cast<int>(fi->fh), size));
  int fd = ::openat(backing, relative(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed();
  int r = checked(::ftruncate(fd, size));
  ::close(fd);
  return r;
}

int fs_utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (fi != nullptr) return checked(::futimens(static_cast<int>(fi->fh), times));
  return checked(::utimensat(backing, relative(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// The kernel has followed every link already; the backing open follows none.
int fs_open(const char* path, fuse_file_info* fi) {
  int fd = ::openat(backing, relative(path).c_str(), fi->flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed();
  fi->fh = static_cast<std::uint64_t>(fd);
  // What another machine wrote is read afresh at each open, as over a network.
  fi->keep_cache = 0;
  return 0;
}

int fs_create(const char* path, mode_t mode, fuse_file_info* fi) {
  std::string name = relative(path);
  int fd = ::openat(backing, name.c_str(), fi->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return failed();
  const fuse_context* caller = fuse_get_context();
  if (::fchown(fd, caller->uid, caller->gid) != 0) {
    int r = failed();
    ::close(fd);
    return r;
  }
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int fs_read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
  return n < 0 ? failed() : static_cast<int>(n);
}

int fs_write(const char* /*path*/, const char* data, size_t size, off_t offset,
             fuse_file_info* fi) {
  ssize_t n = ::pwrite(static_cast<int>(fi->fh), data, size, offset);
  return n < 0 ? failed() : static_cast<int>(n);
}

int fs_statfs(const char* /*path*/, struct statvfs* info) {
  return checked(::fstatvfs(backing, info));
}

int fs_fsync(const char* /*path*/, int data_only, fuse_file_info* fi) {
  int fd = static_cast<int>(fi->fh);
  return checked(data_only != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int fs_fallocate(const char* /*path*/, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  return checked(::fallocate(static_cast<int>(fi->fh), mode, offset, length));
}

// The extended attributes, by name: the kernel gives no open file for them.
int fs_setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  std::string at = "/proc/self/fd/" + std::to_string(backing) + "/" + relative(path);
  return checked(::lsetxattr(at.c_str(), name, value, size, flags));
}

int fs_getxattr(const char* path, const char* name, char* value, size_t size) {
  std::string at = "/proc/self/fd/" + std::to_string(backing) + "/" + relative(path);
  ssize_t n = ::lgetxattr(at.c_str(), name, value, size);
  return n < 0 ? failed() : static_cast<int>(n);
}

int fs_listxattr(const char* path, char* list, size_t size) {
  std::string at = "/proc/self/fd/" + std::to_string(backing) + "/" + relative(path);
  ssize_t n = ::llistxattr(at.c_str(), list, size);
  return n < 0 ? failed() : static_cast<int>(n);
}

int fs_removexattr(const char* path, const char* name) {
  std::string at = "/proc/self/fd/" + std::to_string(backing) + "/" + relative(path);
  return checked(::lremovexattr(at.c_str(), name));
}

int fs_opendir(const char* path, fuse_file_info* fi) {
  int fd = ::openat(backing, relative(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed();
  fi->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

// Each listing reads the directory afresh, from a descriptor of its own.
int fs_readdir(const char* /*path*/, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
               fuse_file_info* fi, fuse_readdir_flags /*flags*/) {
  int fd = ::openat(static_cast<int>(fi->fh), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed();
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    int r = failed();
    ::close(fd);
    return r;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    struct stat info = {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  int r = errno != 0 ? failed() : 0;
  ::closedir(listing);
  return r;
}

int fs_fsyncdir(const char* /*path*/, int data_only, fuse_file_info* fi) {
  int fd = static_cast<int>(fi->fh);
  return checked(data_only != 0 ? ::fdatasync(fd) : ::fsync(fd));
}

int fs_releasedir(const char* /*path*/, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  return 0;
}

// The owner's own descriptor of the file open through `fi`, made at its first lock.
OwnerLocks* owner_of(const LockKey& key, fuse_file_info* fi, bool make) {
  auto found = owners.find(key);
  if (found != owners.end()) {
    found->second.opens.insert(fi->fh);
    return &found->second;
  }
  if (!make) return nullptr;
  // Root reopens for writing whatever the open's access; the kernel has already refused a lock
  // of a kind that the caller's descriptor does not allow.
  std::string self = "/proc/self/fd/" + std::to_string(fi->fh);
  int fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  OwnerLocks& made = owners[key];
  made.descriptor = fd;
  made.opens.insert(fi->fh);
  return &made;
}

void drop(std::map<LockKey, OwnerLocks>::iterator it) {
  ::close(it->second.descriptor);
  owners.erase(it);
}

int fs_lock(const char* /*path*/, fuse_file_info* fi, int command, struct flock* lock) {
  struct stat info;
  if (::fstat(static_cast<int>(fi->fh), &info) != 0) return failed();
  LockKey key{info.st_dev, info.st_ino, fi->lock_owner};
  std::unique_lock<std::mutex> held(locks_guard);
  lock->l_pid = 0;
  if (command == F_GETLK) {
    OwnerLocks* owner = owner_of(key, fi, false);
    int fd = owner != nullptr ? owner->descriptor : static_cast<int>(fi->fh);
    return checked(::fcntl(fd, F_OFD_GETLK, lock));
  }
  if (lock->l_type == F_UNLCK) {
    auto it = owners.find(key);
    if (it == owners.end()) return 0;
    bool whole = lock->l_whence == SEEK_SET && lock->l_start == 0 && lock->l_len == 0;
    if (whole) {
      drop(it);
      return 0;
    }
    return checked(::fcntl(it->second.descriptor, F_OFD_SETLK, lock));
  }
  bool fresh = owners.find(key) == owners.end();
  OwnerLocks* owner = owner_of(key, fi, true);
  if (owner == nullptr) return failed();
  int fd = owner->descriptor;
  // A wait for a lock must not keep the other requests waiting on the table.
  if (command == F_SETLKW) held.unlock();
  int r = checked(::fcntl(fd, command == F_SETLKW ? F_OFD_SETLKW : F_OFD_SETLK, lock));
  if (command == F_SETLKW) held.lock();
  if (r != 0 && fresh) {
    auto it = owners.find(key);
    if (it != owners.end() && it->second.descriptor == fd) drop(it);
  }
  return r;
}

int fs_release(const char* /*path*/, fuse_file_info* fi) {
  {
    std::lock_guard<std::mutex> held(locks_guard);
    for (auto it = owners.begin(); it != owners.end();) {
      auto next = std::next(it);
      if (it->second.opens.erase(fi->fh) != 0 && it->second.opens.empty()) drop(it);
      it = next;
    }
  }
  ::close(static_cast<int>(fi->fh));
  return 0;
}

void* fs_init(fuse_conn_info* /*connection*/, fuse_config* config) {
  // Every look sees what the other mounts did: nothing of the backing files is kept.
  config->use_ino = 1;
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  config->ac_attr_timeout_set = 1;
  config->ac_attr_timeout = 0;
  return nullptr;
}

fuse_operations operations() {
  fuse_operations ops = {};
  ops.getattr = fs_getattr;
  ops.readlink = fs_readlink;
  ops.mknod = fs_mknod;
  ops.mkdir = fs_mkdir;
  ops.unlink = fs_unlink;
  ops.rmdir = fs_rmdir;
  ops.symlink = fs_symlink;
  ops.rename = fs_rename;
  ops.link = fs_link;
  ops.chmod = fs_chmod;
  ops.chown = fs_chown;
  ops.truncate = fs_truncate;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.write = fs_write;
  ops.statfs = fs_statfs;
  ops.release = fs_release;
  ops.fsync = fs_fsync;
  ops.setxattr = fs_setxattr;
  ops.getxattr = fs_getxattr;
  ops.listxattr = fs_listxattr;
  ops.removexattr = fs_removexattr;
  ops.opendir = fs_opendir;
  ops.readdir = fs_readdir;
  ops.releasedir = fs_releasedir;
  ops.fsyncdir = fs_fsyncdir;
  ops.init = fs_init;
  ops.create = fs_create;
  ops.lock = fs_lock;
  ops.utimens = fs_utimens;
  ops.fallocate = fs_fallocate;
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT\n", argv[0]);
    return 2;
  }
  backing = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::string options =
      "default_permissions,allow_other,fsname=forwarding,subtype=forwarding,max_idle_threads=8";
  std::vector<char*> words = {argv[0], const_cast<char*>("-f"), const_cast<char*>("-o"),
                              options.data(), argv[2]};
  fuse_operations ops = operations();
  return fuse_main(static_cast<int>(words.size()), words.data(), &ops, nullptr);
}
