// The I/O layer over POSIX and Linux: EINTR retried, failures as Results, fault switches first.
#include "platform/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/faults.h"
#include "platform/interrupts.h"
#include "platform/messages.h"
#include "platform/posix/signal_sets.h"

namespace platform {

// The layer's own types take the system's values as they are.
static_assert(sizeof(off_t) == sizeof(Offset), "files are opened with 64-bit offsets");
static_assert(sizeof(uid_t) == sizeof(UserId) && sizeof(gid_t) == sizeof(GroupId));

// These are the numbers that prepare_process() makes sure are open, so that no file opened later
// can land on one of them and receive what was meant for a standard stream.
Streams streams{0, 1, 2};

std::string reason(int error_number) {
  return std::strerror(error_number);
}

namespace {

// A stop, a kill or a signal armed by a test falls just before the call that changes the disk.
void before_change() {
  // SIGSTOP comes back once the process is continued, so the later switches are still asked;
  // SIGKILL never does. For the interrupt switch the `error` field holds a signal number, not an
  // errno.
  if (faults::strikes(faults::stop)) ::raise(SIGSTOP);
  if (faults::strikes(faults::kill)) ::raise(SIGKILL);
  if (faults::strikes(faults::interrupt)) ::raise(faults::interrupt.error);
}

// Reads errno as it stands, so call it straight after the call that failed, with nothing between
// that could change errno. The callers that come here from a fault switch rely on errno in the
// same way.
Result failed(const char* call, const std::string& file) {
  return failure(call, file, errno);
}

// Whether a call that EINTR interrupted is tried again: always, but for the standard streams
// once a signal is to end the run (interrupts.h), whose caller must then unwind.
bool again(bool stream) {
  return errno == EINTR && !(stream && pending_interrupt() != 0);
}

// Writes the whole of `data` or fails. A short write moves on: of 10 bytes with 4 taken, the next
// turn offers the other 6. The fault switch is asked once, before the first byte; after a real
// failure part of the data may already be out, and the caller is not told how much.
Result write_fd(int fd, const void* data, std::size_t size, const std::string& name,
                bool stream = false) {
  if (faults::strikes(faults::write)) return failed("write", name);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (again(stream)) continue;
      return failed("write", name);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return success();
}

// One successful read, which may bring less than `size`. Success with `got` at 0 is the end of the
// input (or a `size` of 0); on failure `got` is 0 too.
Result read_fd(int fd, void* buffer, std::size_t size, std::size_t& got, const std::string& name,
               bool stream = false) {
  got = 0;
  ssize_t n;
  do
    n = ::read(fd, buffer, size);
  while (n < 0 && again(stream));
  if (n < 0) return failed("read", name);
  got = static_cast<std::size_t>(n);
  return success();
}

}  // namespace

// Must run before anything else is opened, or a missing standard descriptor's number may already
// belong to some file. With the two signals ignored, writing to a pipe without a reader or beyond
// the file size limit fails with EPIPE or EFBIG, which comes back as a Result instead of ending
// the process.
void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is this one, since the ones below it are open.
    int null = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    // Landing on another number, the descriptor is copied to `fd` and the extra one closed.
    // Landing on `fd` itself, it must stay open. O_CLOEXEC is left out so that programs started
    // from here inherit it.
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// The access modes are values of one field, not bits to be joined: O_WRONLY | O_RDWR is not
// O_RDWR. So exactly one is picked, and only the flags in the table are added by OR. kDirectory
// alone thus gives O_RDONLY | O_DIRECTORY.
int open_flags(OpenOptions options) {
  int flags = has(options, OpenOptions::kReadWrite) ? O_RDWR
              : has(options, OpenOptions::kWrite)   ? O_WRONLY
                                                    : O_RDONLY;
  constexpr struct {
    OpenOptions option;
    int flag;
  } kFlags[] = {
      {OpenOptions::kCreate, O_CREAT},         {OpenOptions::kExclusive, O_EXCL},
      {OpenOptions::kTruncate, O_TRUNC},       {OpenOptions::kNoFollow, O_NOFOLLOW},
      {OpenOptions::kNonBlocking, O_NONBLOCK}, {OpenOptions::kNoControllingTerminal, O_NOCTTY},
      {OpenOptions::kDirectory, O_DIRECTORY},
  };
  for (const auto& each : kFlags) {
    if (has(options, each.option)) flags |= each.flag;
  }
  return flags;
}

// The type is a number within the S_IFMT bits, not a set of flags, hence the mask before the
// comparison: 0100644 & 0170000 is 0100000, S_IFREG.
FileType type_of(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return FileType::kRegular;
    case S_IFDIR:
      return FileType::kDirectory;
    case S_IFLNK:
      return FileType::kLink;
    case S_IFIFO:
      return FileType::kFifo;
    case S_IFCHR:
      return FileType::kCharacterDevice;
    case S_IFBLK:
      return FileType::kBlockDevice;
    case S_IFSOCK:
      return FileType::kSocket;
    default:
      return FileType::kOther;
  }
}

// Nanoseconds stay below 1,000,000,000, which fits in 32 bits.
FileTime time_of(const statx_timestamp& at) {
  return {at.tv_sec, static_cast<std::int32_t>(at.tv_nsec)};
}

FileTime time_of(const timespec& at) {
  return {at.tv_sec, static_cast<std::int32_t>(at.tv_nsec)};
}

void fill(FileInfo& info, const struct statx& got) {
  info = FileInfo{};
  // makedev joins the two halves into the form that st_dev has, so an id from statx can be
  // compared with one from the classic call.
  info.id = {makedev(got.stx_dev_major, got.stx_dev_minor), got.stx_ino};
  info.type = type_of(got.stx_mode);
  // Twelve bits: the nine of read, write and execute, and the set-user-ID, set-group-ID and sticky
  // bits.
  info.permissions = got.stx_mode & 07777u;
  info.owner = got.stx_uid;
  info.group = got.stx_gid;
  info.links = got.stx_nlink;
  info.size = static_cast<Offset>(got.stx_size);
  info.modified = time_of(got.stx_mtime);
  info.changed = time_of(got.stx_ctime);
  // Not every filesystem records a birth time; the mask tells whether the field was filled in.
  info.born_known = (got.stx_mask & STATX_BTIME) != 0;
  if (info.born_known) info.born = time_of(got.stx_btime);
}

// The classic call has no birth time, so those fields stay as FileInfo{} makes them.
void fill(FileInfo& info, const struct stat& got) {
  info = FileInfo{};
  info.id = {got.st_dev, got.st_ino};
  info.type = type_of(got.st_mode);
  info.permissions = got.st_mode & 07777u;
  info.owner = got.st_uid;
  info.group = got.st_gid;
  info.links = got.st_nlink;
  info.size = got.st_size;
  info.modified = time_of(got.st_mtim);
  info.changed = time_of(got.st_ctim);
}

// statx, which alone tells the birth time; where the system refuses it (a kernel before 4.11,
// or a sandbox that does not let it through), the classic call of `fallback` tells the rest.
template <typename Fallback>
Result info_of(int directory, const char* path, int flags, const char* call,
               const std::string& name, FileInfo& info, const Fallback& fallback) {
  struct statx got {};
  if (::statx(directory, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &got) == 0) {
    fill(info, got);
    return success();
  }
  // Other errors, such as ENOENT, are the true answer about the file, and asking again would not
  // change it. `call` names the classic call in either case.
  if (errno != ENOSYS && errno != EPERM) return failed(call, name);
  struct stat classic;
  if (fallback(classic) != 0) return failed(call, name);
  fill(info, classic);
  return success();
}

Result open_with_flags(const std::string& path, int flags, Permissions permissions, File& file) {
  if (faults::strikes(faults::open)) return failed("open", path);
  // The file's copy of its name is made first: memory that runs out then finds nothing opened.
  std::string name = path;
  // Only an open that may create or empty a file counts as a change to the disk; a plain one does
  // not reach the switches.
  if ((flags & (O_CREAT | O_TRUNC)) != 0) before_change();
  int fd;
  do
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(permissions));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed("open", path);
  // The assignment closes whatever `file` held before. On the failing ways out `file` is left
  // untouched.
  file = File(fd, std::move(name));
  return success();
}

}  // namespace

Result open(const std::string& path, OpenOptions options, Permissions permissions, File& file) {
  return open_with_flags(path, open_flags(options), permissions, file);
}

// The template must end in "XXXXXX", which mkostemp overwrites in place; the caller finds the
// chosen name in `path_template`. The file is made with mode 0600.
Result make_temporary(std::string& path_template, File& file) {
  if (faults::strikes(faults::open)) return failed("mkstemp", path_template);
  // As for open: the name's copy first, given the random part once the file is made.
  std::string name = path_template;
  before_change();
  int fd;
  do
    fd = ::mkostemp(path_template.data(), O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed("mkstemp", path_template);
  // Both strings have the same length, so this copies characters into room already held and cannot
  // run out of memory with the new file on the disk.
  name.replace(0, name.size(), path_template);
  file = File(fd, std::move(name));
  return success();
}

Result read(const File& file, void* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (faults::strikes(faults::read)) return failed("read", file.name());
  return read_fd(file.fd(), buffer, size, got, file.name());
}

// A single pread, which may come back short; it neither uses nor moves the descriptor's own
// position.
Result read_at(const File& file, void* buffer, std::size_t size, Offset offset, std::size_t& got) {
  got = 0;
  if (faults::strikes(faults::read)) return failed("pread", file.name());
  ssize_t n;
  do
    n = ::pread(file.fd(), buffer, size, offset);
  while (n < 0 && errno == EINTR);
  if (n < 0) return failed("pread", file.name());
  got = static_cast<std::size_t>(n);
  return success();
}

// Reads on until `size` bytes are in or the file ends. Success with `got` below `size` means the
// end: 8 bytes asked at offset 4 of a 10-byte file give 6, then 0, and `got` is 6. The caller has
// to compare.
Result read_fully_at(const File& file, void* buffer, std::size_t size, Offset offset,
                     std::size_t& got) {
  got = 0;
  const faults::FailingByte& fault = faults::read_covering;
  // Whether the failing byte lies in the range asked for. For offset 4096 and size 100, a fault at
  // 4195 strikes (99 < 100) and one at 4196 does not. Subtracting, rather than adding `size` to
  // `offset`, keeps the sum from overflowing.
  if (fault.offset >= offset && fault.offset - offset < static_cast<long long>(size)) {
    errno = fault.error != 0 ? fault.error : EIO;
    return failed("pread", file.name());
  }
  auto* bytes = static_cast<char*>(buffer);
  while (got < size) {
    ssize_t n = ::pread(file.fd(), bytes + got, size - got, offset + static_cast<Offset>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("pread", file.name());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return success();
}

Result write_all(const File& file, const void* data, std::size_t size) {
  // Once for the whole piece, not for each system call that write_fd needs.
  before_change();
  return write_fd(file.fd(), data, size, file.name());
}

Result write_all(Descriptor fd, const void* data, std::size_t size) {
  before_change();
  return write_fd(fd, data, size, "");
}

// A failure is reported and not tried again: after a failed fsync Linux may count the lost pages
// as clean, and a second call could then succeed without the data being on the disk.
Result sync(const File& file) {
  if (faults::strikes(faults::fsync)) return failed("fsync", file.name());
  before_change();
  if (::fsync(file.fd()) != 0) return failed("fsync", file.name());
  return success();
}

// Makes the names in a directory durable, such as one just renamed into place. `opened` tells the
// caller which step failed: false for the open, true for the fsync.
Result sync_directory(const std::string& path, bool& opened) {
  opened = false;
  File directory;
  if (Result r = open(path, OpenOptions::kDirectory, 0, directory); !r.ok()) return r;
  opened = true;
  return sync(directory);
}

// The descriptor is taken out of `file` first, so that its destructor cannot close the same number
// again after another open has been given it. A File that holds nothing gives success.
Result close(File& file, const std::string& name) {
  // Linux releases the descriptor even when close reports EINTR, so it is not retried.
  int fd = file.release();
  if (fd >= 0 && ::close(fd) != 0) return failed("close", name);
  return success();
}

Result file_info(const File& file, FileInfo& info) {
  // With AT_EMPTY_PATH and an empty path statx describes the descriptor itself, so the answer
  // holds even if the file has since been renamed or unlinked.
  return info_of(file.fd(), "", AT_EMPTY_PATH, "fstat", file.name(), info,
                 [&](struct stat& classic) { return ::fstat(file.fd(), &classic); });
}

Result name_info(const std::string& path, Links links, FileInfo& info) {
  if (links == Links::kFollow)
    return info_of(AT_FDCWD, path.c_str(), 0, "stat", path, info,
                   [&](struct stat& classic) { return ::stat(path.c_str(), &classic); });
  return info_of(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, "lstat", path, info,
                 [&](struct stat& classic) { return ::lstat(path.c_str(), &classic); });
}

// The umask plays no part here, unlike with the permissions handed to open().
Result set_mode(const File& file, Permissions permissions) {
  before_change();
  if (::fchmod(file.fd(), static_cast<mode_t>(permissions)) != 0)
    return failed("fchmod", file.name());
  return success();
}

// A length beyond the present end extends the file with bytes that read as zero.
Result set_length(const File& file, Offset length) {
  before_change();
  int rc;
  do
    rc = ::ftruncate(file.fd(), length);
  while (rc < 0 && errno == EINTR);
  if (rc != 0) return failed("ftruncate", file.name());
  return success();
}

// A change of owner can clear the set-user-ID and set-group-ID bits, so a caller that wants them
// calls set_mode() afterwards.
Result set_owner(const File& file, UserId owner, GroupId group) {
  before_change();
  if (::fchown(file.fd(), owner, group) != 0) return failed("fchown", file.name());
  return success();
}

Result reserve(const File& file, Offset length) {
  // fallocate refuses a length of 0 with EINVAL, while having nothing to reserve is no failure.
  if (length <= 0) return success();
  if (faults::strikes(faults::reserve)) return failed("fallocate", file.name());
  before_change();
  int rc;
  do
    rc = ::fallocate(file.fd(), FALLOC_FL_KEEP_SIZE, 0, length);
  while (rc < 0 && errno == EINTR);
  // A filesystem or kernel that cannot reserve counts as success, so success does not promise the
  // space. A full disk (ENOSPC) still fails. The file's size stays as it was, through
  // FALLOC_FL_KEEP_SIZE.
  if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return failed("fallocate", file.name());
  return success();
}

Result link_open_file(const File& file, const std::string& path) {
  if (faults::strikes(faults::rename)) return failed("link", path);
  before_change();
  // Through the process's own table of descriptors: linkat's AT_EMPTY_PATH needs a privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
  // AT_SYMLINK_FOLLOW leads from the /proc entry to the open file; without it the link would be to
  // the entry itself. Unlike rename, linkat fails with EEXIST where `path` already exists.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return failed("link", path);
  return success();
}

// The flag belongs to the open file description, so it changes for every duplicate of the
// descriptor too, in other processes as well. The other flags are read first and put back.
Result set_blocking(const File& file) {
  int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return failed("fcntl", file.name());
  return success();
}

Result set_non_blocking(const File& file) {
  int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(file.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return failed("fcntl", file.name());
  return success();
}

// Does not wait: a lock held elsewhere fails at once with EWOULDBLOCK. The lock goes with the open
// file description, so `file` must stay open for as long as it is needed.
Result lock_exclusive(const File& file) {
  int rc;
  do
    rc = ::flock(file.fd(), LOCK_EX | LOCK_NB);
  while (rc < 0 && errno == EINTR);
  if (rc != 0) return failed("flock", file.name());
  return success();
}

Result read_link(const std::string& path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return failed("readlink", path);
    // readlink cuts a long target without saying so, so a full buffer may be a cut one. A target
    // of 256 characters fills the first buffer, and is accepted on the second turn, with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return success();
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result rename(const std::string& from, const std::string& to) {
  if (faults::strikes(faults::rename)) return failed("rename", to);
  before_change();
  if (::rename(from.c_str(), to.c_str()) != 0) return failed("rename", to);
  return success();
}

// On POSIX a rename already puts `from` in the place of an existing `to` in one step.
Result replace(const std::string& from, const std::string& to) {
  return rename(from, to);
}

// Takes away the name only; a descriptor still open on the file keeps its contents reachable.
Result remove(const std::string& path) {
  before_change();
  if (::unlink(path.c_str()) != 0) return failed("unlink", path);
  return success();
}

// The path alone decides which name goes; the open file is not consulted.
Result remove_name_of(const File& /*file*/, const std::string& path) {
  return remove(path);
}

Result list_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  // Closed on every way out, a name that finds no memory among them.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(path.c_str()), ::closedir);
  if (listing == nullptr) return failed("opendir", path);
  // readdir returns null both at the end and on an error, and only errno tells them apart. It is
  // cleared again before each further call, since storing a name may have changed it.
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
    errno = 0;
  }
  if (errno != 0) return failed("readdir", path);
  return success();
}

Permissions creation_mask() {
  // The mask can be read only by setting it, so it is 0 for a moment. No other thread should be
  // creating files during this call.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<Permissions>(mask) & 0777;
}

Permissions creation_mode() {
  // With a mask of 022 this gives 0644.
  return 0666 & ~creation_mask();
}

// Waits for input even where the descriptor is non-blocking: EAGAIN leads to a poll without a time
// limit, then to another read. A hang-up ends the poll too, and the read then tells what happened.
// Once a signal is pending, EINTR comes back as a failure from either call.
Result read_stream(Descriptor fd, void* buffer, std::size_t size, std::size_t& got) {
  for (;;) {
    Result r = read_fd(fd, buffer, size, got, translate("standard input"), true);
    if (r.ok() || (r.error != EAGAIN && r.error != EWOULDBLOCK)) return r;
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0) {
      if (!again(true)) return failed("poll", translate("standard input"));
    }
  }
}

// No before_change() here, so only the write switch can strike.
Result write_stream(Descriptor fd, const void* data, std::size_t size) {
  return write_fd(fd, data, size, "", true);
}

Result read_some(Descriptor fd, void* buffer, std::size_t size, std::size_t& got) {
  return read_fd(fd, buffer, size, got, "");
}

// One write, which may take only part; `written` tells the caller where to go on.
Result write_some(Descriptor fd, const void* data, std::size_t size, std::size_t& written) {
  written = 0;
  if (faults::strikes(faults::write)) return failed("write", "");
  ssize_t n;
  do
    n = ::write(fd, data, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return failed("write", "");
  written = static_cast<std::size_t>(n);
  return success();
}

// EINTR is not retried but comes back as a failure, with the entries' `ready` unchanged. A `ready`
// count of 0 means that the timeout passed.
Result poll(Waiting* entries, std::size_t count, int timeout, int& ready) {
  // A relay waits on a handful of descriptors: room for them here, and the heap beyond.
  constexpr std::size_t kAtHand = 16;
  pollfd at_hand[kAtHand];
  std::vector<pollfd> more(count > kAtHand ? count : 0);
  pollfd* fds = count > kAtHand ? more.data() : at_hand;
  for (std::size_t i = 0; i < count; ++i) {
    auto events = static_cast<short>(entries[i].for_writing ? POLLOUT : POLLIN);
    fds[i] = {entries[i].fd, events, 0};
  }
  ready = ::poll(fds, count, timeout);
  if (ready < 0) return failed("poll", "");
  // Any event counts, POLLHUP and POLLERR included, so that the caller tries the descriptor and
  // learns of the error there.
  for (std::size_t i = 0; i < count; ++i)
    entries[i].ready = fds[i].revents != 0;
  return success();
}

// `alignment` must be a power of two and, like `size`, a multiple of the page size, since munmap
// takes only page-aligned addresses. Returns null on failure; otherwise exactly `size` bytes
// remain mapped, for the caller to unmap.
void* map_aligned(std::size_t size, std::size_t alignment) {
  // The alignment more is mapped, and what lies outside the aligned piece is given back.
  std::size_t mapped = size + alignment;
  void* map = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(map);
  const std::uintptr_t mask = alignment - 1;
  // Rounds up to the next multiple. With an alignment of 0x200000, a start ending in 0x301000
  // becomes 0x400000: 0xff000 bytes are given back in front and 0x101000 behind. A start already
  // aligned gives back nothing in front.
  std::uintptr_t aligned = (start + mask) & ~mask;
  if (aligned > start) ::munmap(map, aligned - start);
  std::uintptr_t tail = aligned + size;
  if (start + mapped > tail) ::munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  auto* piece = reinterpret_cast<void*>(aligned);
  ::madvise(piece, size, MADV_HUGEPAGE);
  return piece;
}

// Brings the pages in ahead of their first use. The result is ignored because a refusal costs only
// time: the pages then come in as they are touched.
void populate(void* memory, std::size_t size) {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14 on; an older system refuses it
#endif
  (void)::madvise(memory, size, MADV_POPULATE_WRITE);
}

namespace {

// The system's account of a file's cached pages (cachestat(2)), which the C library does not
// wrap yet.
struct CacheRange {
  std::uint64_t offset;
  std::uint64_t length;
};
// The kernel fills this in by position, so the order and width of the fields must stay as they
// are. The counts are in pages.
struct CacheStat {
  std::uint64_t cached;
  std::uint64_t dirty;
  std::uint64_t writeback;
  std::uint64_t evicted;
  std::uint64_t recently_evicted;
};
constexpr long kCachestatCall = 451;  // the same on every architecture that has it

}  // namespace

void forget_cached_if_clean(const File& file, Offset offset, Offset length) {
  CacheRange range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length)};
  CacheStat stat{};
  // A kernel without the call leaves the cache as it is.
  if (::syscall(kCachestatCall, file.fd(), &range, &stat, 0) != 0) return;
  // Pages still to be written cannot be dropped, so one of them in the range is enough to leave
  // the whole range alone.
  if (stat.dirty == 0 && stat.writeback == 0)
    ::posix_fadvise(file.fd(), offset, length, POSIX_FADV_DONTNEED);
}

// Starts the writing without waiting for it to finish, and promises nothing about durability; that
// takes sync().
void start_writeback(const File& file, Offset offset, Offset length) {
  ::sync_file_range(file.fd(), offset, length, SYNC_FILE_RANGE_WRITE);
}

// The signals of `set` must be blocked by the caller, or they are delivered in the usual way
// instead of waiting to be read here.
Result open_signals(const SignalSet& set, File& file) {
  sigset_t system = system_set(set);
  int fd = ::signalfd(-1, &system, SFD_CLOEXEC);
  if (fd < 0) return failed("signalfd", "");
  file = File(fd);
  return success();
}

// Takes one signal off the descriptor, waiting for it unless the descriptor was made non-blocking.
// 0, which is no signal's number, stands for a failed or short read.
int next_signal(const File& file) {
  signalfd_siginfo info{};
  ssize_t n;
  do
    n = ::read(file.fd(), &info, sizeof info);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

// The effective user, whose rights the system checks, rather than the one who started the program.
UserId user_id() {
  return ::geteuid();
}

GroupId group_id() {
  return ::getegid();
}

Result random_bytes(void* buffer, std::size_t size) {
  // When armed, the draw is all zeros and reports success, which makes it repeatable.
  if (faults::strikes(faults::random_draw)) {
    std::memset(buffer, 0, size);
    return success();
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for a large request, so the loop goes on from
  // where it stopped.
  while (got < size) {
    ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("getrandom", "");
    got += static_cast<std::size_t>(n);
  }
  return success();
}

// Local time to the second, 15 characters long. Two calls within one second give the same text, so
// it does not make a name unique by itself.
std::string time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace platform
