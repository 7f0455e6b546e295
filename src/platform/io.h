// Files, directories, locks, the standard streams, poll, memory maps, signals as a descriptor,
// random bytes and the clock: the largest unit of the platform layer, which alone calls the
// system for all three programs (processes, terminals and the environment have units beside
// it). It speaks in types of its own (file_info.h, signals.h), so that each system it is built
// for has a half of the layer behind the same header. Each call is the POSIX call it is named
// after, with EINTR retried, and a failure comes back as a Result naming the call, the file and
// the system's reason. Every call that the fault switches cover (faults.h) checks them first.
// The calls that only Linux has live in this layer and nowhere else.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/result.h"
#include "platform/signals.h"

namespace platform {

// The three standard streams. Tests running the dialogue in-process point them elsewhere.
struct Streams {
  Descriptor in;
  Descriptor out;
  Descriptor err;
};
extern Streams streams;

// Readies the process for a run, before it opens anything: a standard stream that is closed
// gets /dev/null, so that no file the run opens can take its number and receive what is meant
// for the stream; a stream whose reader went away, and a file grown past the size limit, make
// writes fail rather than end the process before its save.
void prepare_process();

// How a file is opened: a bitmask of these. Without kWrite it is opened for reading.
enum class OpenOptions : unsigned {
  kRead = 1,
  kWrite = 2,
  kReadWrite = kRead | kWrite,
  kCreate = 4,        // made where it does not exist, with the permissions given (less the umask)
  kExclusive = 8,     // with kCreate: fails (EEXIST) where anything stands at the name, a link too
  kTruncate = 16,     // emptied
  kNoFollow = 32,     // fails (ELOOP) where the name is a symbolic link
  kNonBlocking = 64,  // neither the open nor the reads and writes wait (a FIFO, a device)
  kNoControllingTerminal = 128,  // a terminal opened does not become the process's own
  kDirectory = 256,              // fails (ENOTDIR) where it is no directory
};
constexpr OpenOptions operator|(OpenOptions a, OpenOptions b) {
  return static_cast<OpenOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
// Whether `options` hold every bit of `option`.
constexpr bool has(OpenOptions options, OpenOptions option) {
  return (static_cast<unsigned>(options) & static_cast<unsigned>(option)) ==
         static_cast<unsigned>(option);
}

// Whether a name that is a symbolic link stands for the file it leads to or for itself.
enum class Links { kFollow, kDoNotFollow };

// Files. Descriptors are opened close-on-exec.
Result open(const std::string& path, OpenOptions options, Permissions permissions, File& file);
// Creates a new file from a template ending in "XXXXXX", as mkstemp does (mode 0600).
Result make_temporary(std::string& path_template, File& file);
// Reads up to `size` bytes; `got` is 0 at the end of the file.
Result read(const File& file, void* buffer, std::size_t size, std::size_t& got);
// The same at `offset`, leaving the file's position alone, so that threads can share the file.
Result read_at(const File& file, void* buffer, std::size_t size, Offset offset, std::size_t& got);
// The same, looping until `size` bytes or the end of the file, for a part of a load made on
// another thread: it never looks at the read fault switch, which the calling thread strikes for
// it beforehand, in order (faults::calls_before_strike), so that the k-th read fails whatever
// the order the threads run in.
Result read_fully_at(const File& file, void* buffer, std::size_t size, Offset offset,
                     std::size_t& got);
// Writes all of the bytes, looping on short writes.
Result write_all(const File& file, const void* data, std::size_t size);
// The same by the file's descriptor, for a writer that holds the number of a file it does not own.
Result write_all(Descriptor fd, const void* data, std::size_t size);
// A failed sync is never retried: the system may have dropped the unwritten pages already.
Result sync(const File& file);
// Makes the names in a directory durable (a file renamed over another or made in it): on POSIX
// the directory is opened and synced; on Windows the calls that change the names write them
// through and a directory cannot be flushed, so nothing is opened, nothing is allocated, and
// only the sync's fault switch can fail it. `opened` says that a failure came from the sync,
// not from the open of the directory.
Result sync_directory(const std::string& path, bool& opened);
// Closes the file and says whether everything written reached it.
Result close(File& file, const std::string& name);
// What the system tells of the open file, and of the file at a name.
Result file_info(const File& file, FileInfo& info);
Result name_info(const std::string& path, Links links, FileInfo& info);
Result set_mode(const File& file, Permissions permissions);
Result set_length(const File& file, Offset length);
// kSameUser or kSameGroup leaves that one as it is.
Result set_owner(const File& file, UserId owner, GroupId group);
// Reserves room on the device for the first `length` bytes of the file, without changing its
// length or content, so that writes up to there cannot fail for want of space. A file system
// that cannot reserve is no failure: the writes then find out as they go.
Result reserve(const File& file, Offset length);
// Writes to a file opened non-blocking (a FIFO, so that its open cannot wait for a reader)
// wait again as writes do.
Result set_blocking(const File& file);
// Reads and writes of the file then come back with EAGAIN at once where they would wait.
Result set_non_blocking(const File& file);
// An exclusive advisory lock on the open file (a directory will do), held until the file is
// closed or the process ends. Fails with EWOULDBLOCK at once when another holds it.
Result lock_exclusive(const File& file);

// Names.
// Gives the open file a new name `path`, a hard link made from the descriptor, never from a name
// that could have been swapped meanwhile; fails (EEXIST) where anything stands at `path`.
Result link_open_file(const File& file, const std::string& path);
Result read_link(const std::string& path, std::string& target);
Result rename(const std::string& from, const std::string& to);
// Puts the new file `from` in the place of `to` in one step, as a rename does: the save's
// replacement of an archive file. Where the system does it itself (Windows' ReplaceFileW), the
// file that takes the place keeps `to`'s security descriptor and attributes; on POSIX it is the
// rename, and the caller gives the new file the old one's (attribute_copy.h) beforehand.
Result replace(const std::string& from, const std::string& to);
Result remove(const std::string& path);
// Removes `path`, a second name that the run gave the open `file` (a hard link), while the file
// is held open: the name goes only where it still names that very file, and at once. On POSIX
// it is the unlink of remove; Windows removes no file that is open elsewhere by its name alone.
Result remove_name_of(const File& file, const std::string& path);
// The names in a directory, without "." and "..".
Result list_directory(const std::string& path, std::vector<std::string>& names);
// The process's umask: the permission bits that a new file does not get.
Permissions creation_mask();
// The permission bits a new file gets: 0666 less the process's umask.
Permissions creation_mode();

// The standard streams, which the program never opens or closes. A read of a stream that
// another program left non-blocking waits for input all the same.
Result read_stream(Descriptor fd, void* buffer, std::size_t size, std::size_t& got);
Result write_stream(Descriptor fd, const void* data, std::size_t size);

// One read, and one write that may take only some of the bytes, on a descriptor that may be
// non-blocking (a pipe, a pseudo-terminal, a standard stream): EAGAIN comes back as the
// failure it is, for the caller to wait with `poll`.
Result read_some(Descriptor fd, void* buffer, std::size_t size, std::size_t& got);
Result write_some(Descriptor fd, const void* data, std::size_t size, std::size_t& written);
// A descriptor that a poll waits on: for bytes to read, or with `for_writing` for room to write.
// After the poll `ready` says that it is, or that it has ended or failed, which the read or
// the write then tells. kNoDescriptor is passed over.
struct Waiting {
  Descriptor fd = kNoDescriptor;
  bool for_writing = false;
  bool ready = false;
};
// Waits until one of the descriptors is ready or `timeout` milliseconds have passed (-1: no
// limit); `ready` is how many are. EINTR comes back as a failure, so that a caller sees a
// signal that arrived.
Result poll(Waiting* entries, std::size_t count, int timeout, int& ready);

// Memory for the list nodes: `size` bytes on an `alignment` boundary (a power of two), offered
// to the system as huge pages where it has them; nullptr when the system has no memory to map.
void* map_aligned(std::size_t size, std::size_t alignment);
// Faults in, for writing, the pages of `size` bytes of such memory, now rather than at their
// first use: a hint, which several threads can share and which never fails the caller; where
// the system cannot do it, the pages come at their first use as ever.
void populate(void* memory, std::size_t size);

// Hints about a file's cached pages, which only speed things up and never fail the caller:
// the bytes read so far will not be read again and their cached pages may go, but only where
// none of them waits to be written back, which the system tells where it can (Linux 6.5 on):
// giving back dirty pages would first write them, and where the system cannot tell, the pages
// stay; the bytes written so far may start going to the device, so that the final sync has
// little left to wait for. A length of 0 runs to the end of the file.
void forget_cached_if_clean(const File& file, Offset offset, Offset length);
void start_writeback(const File& file, Offset offset, Offset length);

// The signals of `set`, which the caller keeps blocked, as a descriptor that polls readable
// while one waits.
Result open_signals(const SignalSet& set, File& file);
// The number of the next signal waiting on that descriptor, or 0 when none is.
int next_signal(const File& file);

// The effective user and group of the process.
UserId user_id();
GroupId group_id();

// Fills the buffer with bytes from the system's random source, which nobody can foresee.
Result random_bytes(void* buffer, std::size_t size);

// The local date and time as "20261223-134501", for names of files that a run leaves.
std::string time_stamp();

}  // namespace platform
