// The journal's name, trust rule, trailer and copy, and the finish of a copy cut short.
#include "archive/journal.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/kept_names.h"
#include "platform/io.h"
#include "platform/paths.h"

namespace {

using platform::Result;
using platform::told_as;

constexpr std::size_t kRandomPart = 7;  // "." and the six characters of a fresh name
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// Version 1 journals, of earlier releases, sat at ".<name>.vekjournal" and bound themselves to
// nothing; the name alone told their file, as long as it was not cut short.
constexpr char kMark[16] = "VEKJOURNAL v2";
constexpr char kOldMark[16] = "VEKJOURNAL v1";
constexpr std::size_t kOldTrailerSize = 32;

// One copy or check runs at a time; zeroed static storage costs nothing until it is used.
char buffer[kBufferSize];

void put_u64(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t get_u64(const unsigned char* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = value << 8 | at[i];
  return value;
}

// The length, device and inode of a version 2 trailer go into its checksum too, so that the
// binding cannot be changed without the sum showing it.
void put_binding(unsigned char* at, off_t length, const struct stat& info) {
  put_u64(at, static_cast<std::uint64_t>(length));
  put_u64(at + 8, static_cast<std::uint64_t>(info.st_dev));
  put_u64(at + 16, static_cast<std::uint64_t>(info.st_ino));
}

std::string type_of(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

enum class Found { kGone, kDistrusted, kInTheMaking, kWhole };

struct Candidate {
  std::string path;
  Found found = Found::kGone;
  std::string why;  // for a journal not used
  off_t length = 0;
  timespec modified{};
};

// Reads the content's `length` bytes and gives their checksum; false when they cannot be read.
bool sum_of_content(const platform::File& file, off_t length, std::uint64_t& sum) {
  sum = kChecksumStart;
  for (off_t at = 0; at < length;) {
    off_t left = length - at;
    std::size_t want =
        left < static_cast<off_t>(kBufferSize) ? static_cast<std::size_t>(left) : kBufferSize;
    std::size_t got = 0;
    if (!platform::read_at(file, buffer, want, at, got).ok() || got == 0) return false;
    sum = add_to_checksum(sum, buffer, got);
    at += static_cast<off_t>(got);
  }
  return true;
}

// Why the thing whose status is `journal` cannot stand for a rewrite of the file whose status is
// `target` (its type, owner, group or permission bits), or "" when it can.
std::string distrust(const struct stat& journal, const struct stat& target) {
  if (!S_ISREG(journal.st_mode)) return "it is " + type_of(journal.st_mode);
  bool by_owner = journal.st_uid == target.st_uid || journal.st_uid == 0;
  bool by_group = (target.st_mode & S_IWGRP) != 0 && journal.st_gid == target.st_gid;
  if (!by_owner && !by_group) return "it belongs to another user";
  if ((journal.st_mode & ~target.st_mode & 0022) != 0)
    return "others may write it who may not write the file";
  // A second name could be any file of the owner's, which finishing would empty.
  if (journal.st_nlink != 1) return "it has other names";
  return "";
}

// What stands at `path`, looked at in the order of the trust rule: its type and owner without
// opening it, then, opened without following a link or waiting, its type again, its length and
// binding against its trailer, and only then its content.
Candidate examine(const std::string& path, const struct stat& target, bool old_version) {
  Candidate c;
  c.path = path;
  struct stat seen;
  if (!platform::link_status(path, seen).ok()) return c;
  c.found = Found::kDistrusted;
  c.modified = seen.st_mtim;
  // A journal of the run's own user that a kill left before it had its owner and permission
  // bits is never used, but its remains, not whole, are the user's to remove.
  c.why = distrust(seen, target);
  bool own = S_ISREG(seen.st_mode) && seen.st_nlink == 1 && seen.st_uid == platform::user_id();
  if (!c.why.empty() && !own) return c;
  const std::string unused = c.why;
  platform::File file;
  if (Result r = platform::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, file);
      !r.ok()) {
    c.why = "it cannot be opened (" + platform::reason(r.error) + ")";
    return c;
  }
  struct stat info;
  if (!platform::file_status(file, info).ok() || info.st_dev != seen.st_dev ||
      info.st_ino != seen.st_ino) {
    c.why = "it changed while it was looked at";
    return c;
  }
  if (std::string why = distrust(info, target); why != unused) {
    c.why = why.empty() ? "it changed while it was looked at" : why;
    return c;
  }

  const std::size_t trailer_size = old_version ? kOldTrailerSize : kTrailerSize;
  c.found = Found::kInTheMaking;
  if (info.st_size < static_cast<off_t>(trailer_size)) return c;
  unsigned char trailer[kTrailerSize] = {};
  std::size_t got = 0;
  off_t at = info.st_size - static_cast<off_t>(trailer_size);
  if (!platform::read_at(file, trailer, trailer_size, at, got).ok() || got != trailer_size ||
      std::memcmp(trailer, old_version ? kOldMark : kMark, sizeof kMark) != 0)
    return c;
  c.found = Found::kDistrusted;
  if (get_u64(trailer + 16) != static_cast<std::uint64_t>(at)) {
    c.why = "its length is not the one its trailer gives";
    return c;
  }
  if (!old_version && (get_u64(trailer + 24) != static_cast<std::uint64_t>(target.st_dev) ||
                       get_u64(trailer + 32) != static_cast<std::uint64_t>(target.st_ino))) {
    c.why = "it was made for another file";
    return c;
  }
  std::uint64_t sum = 0;
  if (!sum_of_content(file, at, sum)) {
    c.why = "it cannot be read";
    return c;
  }
  if (!old_version) sum = add_to_checksum(sum, reinterpret_cast<const char*>(trailer + 16), 24);
  // A sum that does not match is a journal whose writing a crash cut short before its sync.
  c.found = get_u64(trailer + (old_version ? 24 : 40)) == sum ? Found::kWhole : Found::kInTheMaking;
  c.length = at;
  if (!unused.empty() && c.found == Found::kWhole) c.found = Found::kDistrusted;
  return c;
}

// The journals that may stand beside `target`: at its name, at that name with a random part,
// and at the name of earlier releases.
std::vector<Candidate> look_beside(const std::string& target, const struct stat& info) {
  std::string directory = platform::directory_of(target);
  std::string name = platform::base_of(journal_path(target, info));
  std::string old_name = "." + platform::base_of(target) + kJournalMark;
  bool old_name_whole = old_name.size() <= kNameMax;
  std::vector<std::string> entries;
  if (!platform::list_directory(directory, entries).ok()) entries = {name, old_name};
  std::vector<Candidate> found;
  for (const std::string& entry : entries) {
    bool fresh = entry.size() == name.size() + kRandomPart &&
                 entry.compare(0, name.size() + 1, name + ".") == 0;
    bool old_version = old_name_whole && entry == old_name;
    if (entry != name && !fresh && !old_version) continue;
    Candidate c = examine(directory + "/" + entry, info, old_version);
    if (c.found != Found::kGone) found.push_back(std::move(c));
  }
  return found;
}

// Of the whole ones, the last one written: two can only stand where a copy was finished and
// its journal could not be removed, and then the later one was the later save.
const Candidate* newest_whole(const std::vector<Candidate>& found) {
  const Candidate* newest = nullptr;
  for (const Candidate& c : found) {
    if (c.found != Found::kWhole) continue;
    if (newest == nullptr || c.modified.tv_sec > newest->modified.tv_sec ||
        (c.modified.tv_sec == newest->modified.tv_sec &&
         c.modified.tv_nsec > newest->modified.tv_nsec))
      newest = &c;
  }
  return newest;
}

std::vector<std::string> distrusted_lines(const std::vector<Candidate>& found) {
  std::vector<std::string> lines;
  for (const Candidate& c : found)
    if (c.found == Found::kDistrusted)
      lines.push_back(c.path + " was not used as its journal and was left as it is: " + c.why);
  return lines;
}

// What stands beside the regular file that `name` leads to as its journals; none where the
// name leads to no such file, whose journals have nothing to be finished in.
std::vector<Candidate> journals_of(const std::string& name, std::string& target, struct stat& info,
                                   std::vector<std::string>& distrusted) {
  distrusted.clear();
  target = name;
  if (!platform::follow_links(target).ok() || !platform::status(target, info).ok() ||
      !S_ISREG(info.st_mode))
    return {};
  std::vector<Candidate> found = look_beside(target, info);
  distrusted = distrusted_lines(found);
  return found;
}

}  // namespace

std::uint64_t add_to_checksum(std::uint64_t sum, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    sum = (sum ^ static_cast<unsigned char>(data[i])) * 1099511628211u;
  return sum;
}

std::string journal_path(const std::string& target, const struct stat& info) {
  char binding[48];
  std::snprintf(binding, sizeof binding, "%s.%llx-%llx", kJournalMark,
                static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  // The device and inode make the name the file's own; the file's name is only for people, and
  // is cut short where the whole would not fit, with room left for a random part.
  return platform::directory_of(target) + "/" + hidden_name(target, binding, kRandomPart);
}

Result sync_directory(const std::string& directory) {
  platform::File handle;
  if (Result r = platform::open(directory, O_RDONLY | O_DIRECTORY, 0, handle); !r.ok())
    return told_as(r, "cannot open the directory " + directory);
  // Some file systems cannot sync a directory at all; the rename is then as durable as it gets.
  if (Result r = platform::sync(handle); !r.ok() && r.error != EINVAL)
    return told_as(r, "sync of the directory failed");
  return platform::success();
}

Result create_journal(const std::string& target, const struct stat& info, platform::File& file,
                      std::string& path) {
  path = journal_path(target, info);
  Result r = platform::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600, file);
  // Whatever stands at the name is someone's, and stays: a fresh name of the same family, which
  // the next start finds as well.
  if (!r.ok() && r.error == EEXIST) {
    std::string fresh = path + ".XXXXXX";
    r = platform::make_temporary(fresh, file);
    if (r.ok()) path = std::move(fresh);
  }
  if (!r.ok()) return told_as(r, "no journal can be created beside it");
  // Whoever may write the file may finish the copy: the journal gets the file's owner where the
  // run may give it, else its group where the run is a member, else it stays the run's alone.
  mode_t mode = info.st_mode & 0666;
  if (!platform::set_owner(file, info.st_uid, info.st_gid).ok() &&
      !platform::set_owner(file, static_cast<uid_t>(-1), info.st_gid).ok())
    mode &= 0600;
  r = platform::set_mode(file, mode);
  if (!r.ok()) {
    file = platform::File();
    platform::ignore(platform::remove(path),
                     "a journal without its trailer is never copied in, and the next start "
                     "removes it");
  }
  return told_as(r, "cannot set the journal's permissions");
}

void make_trailer(unsigned char* trailer, off_t length, const struct stat& info,
                  std::uint64_t sum) {
  std::memset(trailer, 0, kTrailerSize);
  std::memcpy(trailer, kMark, sizeof kMark);
  put_binding(trailer + 16, length, info);
  sum = add_to_checksum(sum, reinterpret_cast<const char*>(trailer + 16), 24);
  put_u64(trailer + 40, sum);
}

Result copy_journal(const std::string& journal, const std::string& target, const struct stat& info,
                    off_t length, bool& touched) {
  touched = false;
  platform::File from, to;
  if (Result r = platform::open(journal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, from);
      !r.ok())
    return told_as(r, "cannot open the journal " + journal);
  if (Result r = platform::open(target, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0, to); !r.ok())
    return told_as(r, "cannot open it for writing");
  struct stat now;
  if (!platform::file_status(to, now).ok() || !S_ISREG(now.st_mode) || now.st_dev != info.st_dev ||
      now.st_ino != info.st_ino)
    return platform::failure("it is now another file", target, 0);
  if (Result r = platform::reserve(to, length); !r.ok())
    return told_as(r, "no room for its new content");
  for (off_t copied = 0; copied < length;) {
    off_t left = length - copied;
    std::size_t want =
        left < static_cast<off_t>(kBufferSize) ? static_cast<std::size_t>(left) : kBufferSize;
    std::size_t got = 0;
    if (Result r = platform::read(from, buffer, want, got); !r.ok())
      return told_as(r, "read of the journal failed");
    if (got == 0) return platform::failure("the journal ended early", journal, 0);
    touched = true;
    if (Result r = platform::write_all(to, buffer, got); !r.ok()) return told_as(r, "write failed");
    copied += static_cast<off_t>(got);
  }
  touched = true;
  if (Result r = platform::set_length(to, length); !r.ok())
    return told_as(r, "cannot set the length");
  if (Result r = platform::sync(to); !r.ok()) return told_as(r, "sync failed");
  if (Result r = platform::close(to, target); !r.ok()) return told_as(r, "close failed");
  return platform::success();
}

Result retire_journal(const std::string& journal) {
  if (platform::remove(journal).ok()) return platform::success();
  // A sticky directory keeps another user's journal from going; empty, it is no journal.
  platform::File file;
  Result r = platform::open(journal, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0, file);
  if (r.ok()) r = platform::set_length(file, 0);
  if (r.ok()) r = platform::sync(file);
  return told_as(r, "the journal " + journal +
                        " can be neither removed nor emptied, and would be copied in again");
}

Result finish_interrupted_rewrite(const std::string& name, bool& done,
                                  std::vector<std::string>& distrusted) {
  done = false;
  std::string target;
  struct stat info;
  std::vector<Candidate> found = journals_of(name, target, info, distrusted);
  const Candidate* whole = newest_whole(found);
  if (whole != nullptr) {
    bool touched = false;
    if (Result r = copy_journal(whole->path, target, info, whole->length, touched); !r.ok())
      return r;
    done = true;
    if (Result r = retire_journal(whole->path); !r.ok()) return r;
  }
  // The others are rewrites that never began, or that a later one superseded.
  bool removed = whole != nullptr;
  for (const Candidate& c : found)
    if (&c != whole && (c.found == Found::kInTheMaking || c.found == Found::kWhole))
      removed = platform::remove(c.path).ok() || removed;
  return removed ? sync_directory(platform::directory_of(target)) : platform::success();
}

std::string unfinished_journal(const std::string& name, std::vector<std::string>& distrusted) {
  std::string target;
  struct stat info;
  std::vector<Candidate> found = journals_of(name, target, info, distrusted);
  const Candidate* whole = newest_whole(found);
  return whole != nullptr ? whole->path : "";
}
