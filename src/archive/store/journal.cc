// The journal's name, the mark that vouches for it, the copy, and the finish of a copy cut short.
#include "archive/store/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/store/kept_names.h"
#include "platform/attributes.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

using platform::FileInfo;
using platform::FileType;
using platform::Offset;
using platform::OpenOptions;
using platform::Result;
using platform::told_as;

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// One copy or check runs at a time; zeroed static storage costs nothing until it is used.
char buffer[kBufferSize];

// The mark, version 1, 80 bytes: a tag, the journal's device, inode, kind of birth, birth
// nanoseconds and seconds (or generation), the content's length and checksum, and the file's
// modification time (seconds, nanoseconds) when the mark was set; numbers little-endian.
constexpr char kTag[16] = "VEKREWRITE v1";
constexpr std::size_t kMarkSize = 80;

struct Mark {
  platform::Birth journal;
  std::uint64_t length = 0;
  std::uint64_t sum = 0;
  platform::FileTime set;
};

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

void encode_mark(const Mark& mark, unsigned char* at) {
  std::memset(at, 0, kMarkSize);
  std::memcpy(at, kTag, sizeof kTag);
  put_u64(at + 16, mark.journal.id.device);
  put_u64(at + 24, mark.journal.id.inode);
  put_u64(at + 32, static_cast<std::uint64_t>(mark.journal.kind) |
                       static_cast<std::uint64_t>(mark.journal.nanoseconds) << 32);
  put_u64(at + 40, static_cast<std::uint64_t>(mark.journal.seconds));
  put_u64(at + 48, mark.length);
  put_u64(at + 56, mark.sum);
  put_u64(at + 64, static_cast<std::uint64_t>(mark.set.seconds));
  put_u64(at + 72, static_cast<std::uint64_t>(mark.set.nanoseconds));
}

bool decode_mark(const unsigned char* at, std::size_t size, Mark& mark) {
  if (size != kMarkSize || std::memcmp(at, kTag, sizeof kTag) != 0) return false;
  mark.journal.id = {get_u64(at + 16), get_u64(at + 24)};
  std::uint64_t kind = get_u64(at + 32);
  if ((kind & 0xffffffffu) > platform::Birth::kGeneration) return false;
  mark.journal.kind = static_cast<platform::Birth::Kind>(kind & 0xffffffffu);
  mark.journal.nanoseconds = static_cast<std::uint32_t>(kind >> 32);
  mark.journal.seconds = static_cast<std::int64_t>(get_u64(at + 40));
  mark.length = get_u64(at + 48);
  mark.sum = get_u64(at + 56);
  mark.set.seconds = static_cast<std::int64_t>(get_u64(at + 64));
  mark.set.nanoseconds = static_cast<std::int32_t>(get_u64(at + 72));
  return true;
}

std::size_t piece(Offset left) {
  return left < static_cast<Offset>(kBufferSize) ? static_cast<std::size_t>(left) : kBufferSize;
}

// The checksum of the first `length` bytes of the file, and false where it is shorter or
// cannot be read.
bool sum_of(const platform::File& file, Offset length, std::uint64_t& sum) {
  sum = kChecksumStart;
  for (Offset at = 0; at < length;) {
    std::size_t got = 0;
    if (!platform::read_at(file, buffer, piece(length - at), at, got).ok() || got == 0)
      return false;
    sum = add_to_checksum(sum, buffer, got);
    at += static_cast<Offset>(got);
  }
  return true;
}

// The copy itself, from `from` to `to` (at its first byte: nothing has moved its position), and
// the sync; the checksum is taken again over exactly
// the bytes that went in.
Result copy_content(const platform::File& from, const platform::File& to, Offset length,
                    std::uint64_t sum, bool& touched) {
  std::uint64_t copied_sum = kChecksumStart;
  for (Offset copied = 0; copied < length;) {
    std::size_t got = 0;
    if (Result r = platform::read_at(from, buffer, piece(length - copied), copied, got); !r.ok())
      return told_as(r, tr("read of the journal failed"));
    if (got == 0) return platform::failure(tr("the journal ended early"), from.name(), 0);
    copied_sum = add_to_checksum(copied_sum, buffer, got);
    touched = true;
    if (Result r = platform::write_all(to, buffer, got); !r.ok())
      return told_as(r, tr("write failed"));
    copied += static_cast<Offset>(got);
  }
  touched = true;
  if (copied_sum != sum)
    return platform::failure(tr("the journal changed while it was copied"), from.name(), 0);
  if (Result r = platform::set_length(to, length); !r.ok())
    return told_as(r, tr("cannot set the length"));
  if (Result r = platform::sync(to); !r.ok()) return told_as(r, tr("sync failed"));
  return platform::success();
}

Result read_mark(const platform::File& file, bool& marked, Mark& mark) {
  marked = false;
  unsigned char bytes[kMarkSize + 1];
  std::size_t got = 0;
  Result r = platform::get_attribute(file, kRewriteMark, bytes, sizeof bytes, got);
  if (!r.ok() && (r.error == ENODATA || platform::no_attributes_here(r)))
    return platform::success();
  if (!r.ok() && r.error != ERANGE) return told_as(r, tr("cannot read its mark of a rewrite"));
  marked = true;
  if (r.ok() && decode_mark(bytes, got, mark)) return platform::success();
  return platform::failure(
      tr("it carries a mark of a rewrite in place that this version cannot read"), file.name(), 0);
}

// What stands at a journal's name beside the file.
struct Entry {
  std::string path;
  FileInfo seen;  // the name itself, links not followed
};

// What a start finds: the file open, its mark, the entries at a journal's name, and of them
// the one that the mark names, open.
struct Look {
  std::string target;
  const platform::File* file = nullptr;  // the archive file, open
  bool writable = false;
  FileInfo info;
  bool marked = false;
  bool restored = false;  // modified before its mark was set: put back from a copy since
  Mark mark;
  std::vector<Entry> entries;
  std::size_t named = static_cast<std::size_t>(-1);
  platform::File journal;
};

std::vector<Entry> entries_beside(const ArchiveAtOpen& at) {
  std::string directory = platform::directory_of(at.target);
  std::string name = platform::base_of(journal_path(at.target, at.info.id));
  // Earlier releases left ".<name>.vekjournal"; nothing vouches for those either.
  std::string old_name = "." + platform::base_of(at.target) + kJournalMark;
  const std::vector<std::string> unlisted = {name, old_name};
  std::vector<Entry> found;
  for (const std::string& entry : at.listed ? at.beside : unlisted) {
    bool fresh = entry.size() == name.size() + kJournalRandomPart &&
                 entry.compare(0, name.size() + 1, name + ".") == 0;
    if (entry != name && !fresh && entry != old_name) continue;
    Entry e;
    e.path = directory + "/" + entry;
    if (platform::name_info(e.path, platform::Links::kDoNotFollow, e.seen).ok())
      found.push_back(std::move(e));
  }
  return found;
}

// The entry that is the journal the mark names, opened never through a link and never
// waiting, and checked on its descriptor: the very file, of the length named.
void open_named_journal(Look& look) {
  for (std::size_t i = 0; i < look.entries.size(); ++i) {
    const FileInfo& seen = look.entries[i].seen;
    if (seen.type != FileType::kRegular || seen.id != look.mark.journal.id) continue;
    platform::File file;
    if (!platform::open(look.entries[i].path,
                        OpenOptions::kNoFollow | OpenOptions::kNonBlocking |
                            OpenOptions::kNoControllingTerminal,
                        0, file)
             .ok())
      continue;
    platform::Birth birth;
    FileInfo info;
    if (!platform::birth_of(file, birth).ok() || !platform::same_file(birth, look.mark.journal) ||
        !platform::file_info(file, info).ok() || info.type != FileType::kRegular ||
        static_cast<std::uint64_t>(info.size) != look.mark.length)
      continue;
    look.named = i;
    look.journal = std::move(file);
    return;
  }
}

// What the archive file that `at` holds open shows: its mark, and the entries at a journal's
// name beside it.
Result look_at(const ArchiveAtOpen& at, Look& look) {
  look.target = at.target;
  look.file = at.file;
  look.writable = at.writable;
  look.info = at.info;
  look.entries = entries_beside(at);
  Result failure = read_mark(*look.file, look.marked, look.mark);
  if (!failure.ok() || !look.marked) return failure;
  look.restored = look.info.modified < look.mark.set;
  if (!look.restored) open_named_journal(look);
  return failure;
}

// The regular file that `name` leads to, opened for `at` (for reading and writing where
// `for_update` and it may be), and the names beside it; false where there is none.
bool open_at(const std::string& name, bool for_update, platform::File& file, ArchiveAtOpen& at) {
  at.target = name;
  if (!platform::follow_links(at.target).ok()) return false;
  const OpenOptions flags = OpenOptions::kNoControllingTerminal | OpenOptions::kNonBlocking;
  at.writable =
      for_update && platform::open(at.target, OpenOptions::kReadWrite | flags, 0, file).ok();
  if (!at.writable && !platform::open(at.target, flags, 0, file).ok()) return false;
  if (!platform::file_info(file, at.info).ok() || at.info.type != FileType::kRegular) return false;
  at.file = &file;
  at.listed = platform::list_directory(platform::directory_of(at.target), at.beside).ok();
  return true;
}

// Regular files of one name and of the run's own user: what only a save of this user can have
// left. In a sticky directory nobody else can put another file at that name in between; where
// anyone may write the directory, anyone may remove its files anyway.
bool own(const FileInfo& seen) {
  return seen.type == FileType::kRegular && seen.links == 1 && seen.owner == platform::user_id();
}

// One line for each entry not used, and the run's own removed where `remove` says so.
bool pass_over_unused(const Look& look, bool remove, std::vector<std::string>& unused) {
  const char* why = !look.marked    ? tr("the file carries no mark of a save in progress")
                    : look.restored ? tr("the file was put back from a copy after that save")
                                    : tr("it is not the journal that the file's mark names");
  bool removed = false;
  for (std::size_t i = 0; i < look.entries.size(); ++i) {
    if (i == look.named) continue;
    const Entry& e = look.entries[i];
    bool mine = own(e.seen);
    // What a finish emptied, where it could not remove it, holds no save to speak of.
    if (!mine && e.seen.type == FileType::kRegular && e.seen.size == 0) continue;
    bool gone = remove && mine && platform::remove(e.path).ok();
    removed = removed || gone;
    unused.push_back(platform::fill(
        gone ? tr("{1}, left by an earlier run, was not used: {2}; it was removed")
             : tr("{1}, left by an earlier run, was not used: {2}; it is left as it is"),
        {e.path, why}));
  }
  return removed;
}

// Whether the file already holds what the mark names: a copy that was whole, whose mark had not
// yet gone when the run stopped.
bool holds_marked_content(const Look& look) {
  std::uint64_t sum = 0;
  return static_cast<std::uint64_t>(look.info.size) == look.mark.length &&
         sum_of(*look.file, static_cast<Offset>(look.mark.length), sum) && sum == look.mark.sum;
}

}  // namespace

std::uint64_t add_to_checksum(std::uint64_t sum, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    sum = (sum ^ static_cast<unsigned char>(data[i])) * 1099511628211u;
  return sum;
}

Result sync_directory(const std::string& directory) {
  bool opened = false;
  Result r = platform::sync_directory(directory, opened);
  if (!r.ok() && !opened)
    return told_as(r, platform::fill(tr("cannot open the directory {1}"), {directory}));
  // Some file systems cannot sync a directory at all; the rename is then as durable as it gets.
  if (!r.ok() && r.error != EINVAL) return told_as(r, tr("sync of the directory failed"));
  return platform::success();
}

Result may_carry_mark(const std::string& target, const FileInfo& info) {
  platform::File file;
  if (Result r = platform::open(
          target, OpenOptions::kNonBlocking | OpenOptions::kNoControllingTerminal, 0, file);
      !r.ok())
    return told_as(r, tr("cannot open it"));
  FileInfo now;
  if (!platform::file_info(file, now).ok() || now.id != info.id)
    return platform::failure(tr("it is now another file"), target, 0);
  unsigned char bytes[kMarkSize];
  std::size_t got = 0;
  Result r = platform::get_attribute(file, kRewriteMark, bytes, sizeof bytes, got);
  if (platform::no_attributes_here(r))
    return told_as(r, tr("no journal can vouch for a rewrite in place on its file system"));
  return platform::success();
}

Result create_journal(const std::string& target, const FileInfo& info, platform::File& file,
                      std::string& path) {
  path = journal_path(target, info.id);
  Result r =
      platform::open(path,
                     OpenOptions::kReadWrite | OpenOptions::kCreate | OpenOptions::kExclusive |
                         OpenOptions::kNoFollow | OpenOptions::kNoControllingTerminal,
                     0600, file);
  // Whatever stands at the name is someone's, and stays: a fresh name of the same family.
  if (!r.ok() && r.error == EEXIST) {
    std::string fresh = path + ".XXXXXX";
    r = platform::make_temporary(fresh, file);
    if (r.ok()) path = std::move(fresh);
  }
  if (!r.ok()) return told_as(r, tr("no journal can be created beside it"));
  // Made 0600, whatever a default ACL gives it lets nobody else in (its mask is 0); that ACL
  // goes before the bits are widened, so that the bits alone say who may write the journal.
  r = told_as(platform::remove_access_acl(file), tr("cannot remove the journal's ACL"));
  platform::Permissions mode = info.permissions & 0666;
  if (r.ok() && !platform::set_owner(file, info.owner, info.group).ok() &&
      !platform::set_owner(file, platform::kSameUser, info.group).ok())
    mode &= 0600;
  if (r.ok())
    r = told_as(platform::set_mode(file, mode), tr("cannot set the journal's permissions"));
  if (!r.ok()) {
    file = platform::File();
    platform::ignore(platform::remove(path),
                     "a journal that no mark names is never copied in, and the next start "
                     "removes it");
  }
  return r;
}

Result copy_journal(const platform::File& journal, const std::string& target, const FileInfo& info,
                    Offset length, std::uint64_t sum, bool& touched) {
  touched = false;
  platform::File to;
  if (Result r = platform::open(
          target,
          OpenOptions::kWrite | OpenOptions::kNonBlocking | OpenOptions::kNoControllingTerminal, 0,
          to);
      !r.ok())
    return told_as(r, tr("cannot open it for writing"));
  FileInfo now;
  if (!platform::file_info(to, now).ok() || now.type != FileType::kRegular || now.id != info.id)
    return platform::failure(tr("it is now another file"), target, 0);
  if (Result r = platform::reserve(to, length); !r.ok())
    return told_as(r, tr("no room for its new content"));
  std::uint64_t check = 0;
  if (!sum_of(journal, length, check) || check != sum)
    return platform::failure(tr("the journal does not hold what was written to it"), journal.name(),
                             0);

  // The modification time is set first, so that the mark's time is never later than the one
  // the file keeps on the disk, whatever a crash loses of the writes after it.
  Mark mark;
  mark.length = static_cast<std::uint64_t>(length);
  mark.sum = sum;
  Result r = told_as(platform::set_modified_now(to), tr("cannot mark it as being rewritten"));
  if (r.ok()) r = told_as(platform::file_info(to, now), tr("cannot mark it as being rewritten"));
  if (r.ok())
    r = told_as(platform::birth_of(journal, mark.journal), tr("cannot mark it as being rewritten"));
  mark.set = now.modified;
  unsigned char bytes[kMarkSize];
  encode_mark(mark, bytes);
  if (r.ok())
    r = told_as(platform::set_attribute(to, kRewriteMark, bytes, kMarkSize),
                tr("cannot mark it as being rewritten"));
  if (!r.ok()) return r;
  if (r = platform::sync(to); !r.ok()) {
    // Where the mark may stand, the journal must stay for it; where it is surely gone, the
    // file was never touched.
    touched = !platform::remove_attribute(to, kRewriteMark).ok();
    return told_as(r, tr("sync of its mark failed"));
  }
  if (r = copy_content(journal, to, length, sum, touched); !r.ok()) return r;
  // A mark that stays names a copy that the file now holds whole: the next start sees that and
  // removes it.
  platform::ignore(platform::remove_attribute(to, kRewriteMark),
                   "the next start finds the content that the mark names, and removes it");
  if (r = platform::close(to, target); !r.ok()) return told_as(r, tr("close failed"));
  return platform::success();
}

Result retire_journal(const std::string& journal) {
  if (platform::remove(journal).ok()) return platform::success();
  // A sticky directory keeps another user's journal from going; empty, it holds nothing.
  platform::File file;
  Result r = platform::open(journal,
                            OpenOptions::kWrite | OpenOptions::kNoFollow |
                                OpenOptions::kNonBlocking | OpenOptions::kNoControllingTerminal,
                            0, file);
  if (r.ok()) r = platform::set_length(file, 0);
  return told_as(
      r, platform::fill(tr("the journal {1} can be neither removed nor emptied"), {journal}));
}

// Finishes the copy that the mark vouches for, or finds that the file already holds it.
Result finish_marked(Look& look, bool& done) {
  if (!look.writable)
    return platform::failure(tr("it cannot be opened for writing"), look.target, EACCES);
  if (!look.journal.is_open()) {
    if (holds_marked_content(look)) return platform::success();
    return platform::failure(tr("its journal is gone, and the file may be part old, part new"),
                             look.target, 0);
  }
  std::uint64_t sum = 0;
  auto length = static_cast<Offset>(look.mark.length);
  if (!sum_of(look.journal, length, sum) || sum != look.mark.sum)
    return platform::failure(platform::fill(tr("its journal {1} does not hold what its mark names"),
                                            {look.entries[look.named].path}),
                             look.target, 0);
  if (Result r = platform::reserve(*look.file, length); !r.ok())
    return told_as(r, tr("no room for its new content"));
  bool touched = false;
  if (Result r = copy_content(look.journal, *look.file, length, look.mark.sum, touched); !r.ok())
    return r;
  done = true;
  return platform::success();
}

Result finish_interrupted_rewrite(const ArchiveAtOpen& at, bool& done,
                                  std::vector<std::string>& unused) {
  done = false;
  unused.clear();
  Look look;
  Result failure = look_at(at, look);
  // While a mark vouches for a rewrite that is not finished, nothing beside the file goes.
  if (failure.ok() && look.marked && !look.restored) failure = finish_marked(look, done);
  bool removed = pass_over_unused(look, failure.ok(), unused);
  const std::string directory = platform::directory_of(look.target);
  if (!failure.ok()) return failure;
  if (look.marked && look.writable)
    if (Result r = platform::remove_attribute(*look.file, kRewriteMark); !r.ok() && done)
      return told_as(r, tr("cannot remove its mark of a rewrite"));
  if (done) {
    if (Result r = retire_journal(look.entries[look.named].path); !r.ok()) return r;
    removed = true;
  }
  return removed ? sync_directory(directory) : platform::success();
}

bool unfinished_rewrite(const ArchiveAtOpen& at, std::string& journal,
                        std::vector<std::string>& unused) {
  journal.clear();
  unused.clear();
  Look look;
  Result failure = look_at(at, look);
  pass_over_unused(look, false, unused);
  if (!failure.ok()) return true;
  if (!look.marked || look.restored) return false;
  if (look.journal.is_open()) {
    journal = look.entries[look.named].path;
    return true;
  }
  return !holds_marked_content(look);
}

Result finish_interrupted_rewrite(const std::string& name, bool& done,
                                  std::vector<std::string>& unused) {
  done = false;
  unused.clear();
  platform::File file;
  ArchiveAtOpen at;
  if (!open_at(name, true, file, at)) return platform::success();
  Result r = finish_interrupted_rewrite(at, done, unused);
  if (r.ok() && done)
    if (Result closed = platform::close(file, at.target); !closed.ok())
      return told_as(closed, tr("close failed"));
  return r;
}

bool carries_rewrite_mark(const platform::File& file) {
  bool marked = false;
  Mark mark;
  Result r = read_mark(file, marked, mark);
  return marked || !r.ok();
}
