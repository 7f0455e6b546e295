// The copies of a backup and of a restore: each made whole in a temporary file beside its
// final name, synced, read back and compared with what was read, then renamed into place.
#include "csv/backup.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "archive/disk_format.h"
#include "archive/store/identity.h"
#include "archive/store/journal.h"
#include "archive/store/kept_names.h"
#include "csv/archive_access.h"
#include "platform/attribute_copy.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/printable.h"

namespace csv {

namespace {

using platform::Result;

constexpr std::size_t kPiece = std::size_t{1} << 20;

// A file made whole under a temporary name, waiting to be renamed to `final_name`.
struct Copy {
  std::string final_name;
  std::string temporary;
  std::uint64_t size = 0;
  bool placed = false;      // renamed into place, whatever failed after
  std::string other_links;  // what a restore says of the old file's other names, if any
};

std::string shown(const std::string& name) {
  return platform::shown_as_typed(name);
}

std::string bytes_said(std::uint64_t size) {
  return platform::fill(trn("{1} byte", "{1} bytes", size), {std::to_string(size)});
}

// `directory` without the slashes at its end, to which a name is added with one.
std::string inside(std::string directory, const char* name) {
  while (directory.size() > 1 && directory.back() == '/')
    directory.pop_back();
  return (directory == "/" ? "" : directory) + "/" + name;
}

// Reads the open file from its start to its end.
Result read_all(const platform::File& file, std::string& content) {
  content.clear();
  for (;;) {
    std::size_t at = content.size();
    content.resize(at + kPiece);
    std::size_t got = 0;
    Result r = platform::read_at(file, content.data() + at, kPiece,
                                 static_cast<platform::Offset>(at), got);
    content.resize(at + got);
    if (!r.ok()) return told_as(r, tr("read failed"));
    if (got == 0) return r;
  }
}

// The copy read back from the device, its cached pages dropped first, is what was read.
Result read_back(const platform::File& file, const std::string& content) {
  platform::forget_cached_if_clean(file, 0, 0);
  std::unique_ptr<char[]> piece(new char[kPiece]);
  std::size_t at = 0;
  for (;;) {
    std::size_t got = 0;
    if (Result r =
            platform::read_at(file, piece.get(), kPiece, static_cast<platform::Offset>(at), got);
        !r.ok())
      return told_as(r, tr("read back failed"));
    if (got == 0) break;
    if (at + got > content.size() || std::memcmp(piece.get(), content.data() + at, got) != 0)
      return platform::failure(tr("read back, it differs from what was written"), file.name(), 0);
    at += got;
  }
  if (at != content.size())
    return platform::failure(tr("read back, it is shorter than what was written"), file.name(), 0);
  return platform::success();
}

// Makes `content` whole in a temporary file beside `final_name`, with what `original` has of
// owner, group, mode, ACL and attributes (or, without it, the mode a new file gets). Where the
// owner and group cannot be given, `must_keep_owner` gives the copy up; else the group's bits
// go, so that the process's own group gains nothing. On failure nothing stays.
Result make_copy(const std::string& final_name, const std::string& content,
                 const platform::File* original, bool must_keep_owner, Copy& copy) {
  copy.final_name = final_name;
  copy.size = content.size();
  std::string path = temporary_template(final_name);
  platform::File file;
  if (Result r = platform::make_temporary(path, file); !r.ok())
    return told_as(r, tr("no new file can be created beside it"));
  copy.temporary = path;
  platform::Permissions mode = platform::creation_mode();
  Result r = platform::success();
  if (original != nullptr) {
    platform::FileInfo info;
    r = platform::file_info(*original, info);
    mode = info.permissions;
    if (r.ok() && (info.owner != platform::user_id() || info.group != platform::group_id()) &&
        !platform::set_owner(file, info.owner, info.group).ok()) {
      if (must_keep_owner)
        r = platform::failure(tr("the new file cannot have its owner and group"), final_name,
                              EPERM);
      else
        mode &= ~platform::Permissions{070};
    }
    if (r.ok())
      r = told_as(platform::copy_attributes(*original, file),
                  tr("cannot give the new file its ACL and attributes"));
  }
  // After the ACL, whose mask the group bits are: see attribute_copy.h.
  if (r.ok()) r = told_as(platform::set_mode(file, mode), tr("cannot set the permissions"));
  if (r.ok())
    r = told_as(platform::write_all(file, content.data(), content.size()), tr("write failed"));
  if (r.ok()) r = told_as(platform::sync(file), tr("sync failed"));
  if (r.ok()) r = read_back(file, content);
  if (Result closed = platform::close(file, path); r.ok()) r = told_as(closed, tr("close failed"));
  if (r.ok()) return r;
  platform::ignore(platform::remove(path),
                   "the failure is the one to tell, and the next save "
                   "removes a temporary file of its own left there");
  copy.temporary.clear();
  return r;
}

void drop(Copy& copy) {
  if (copy.temporary.empty()) return;
  platform::ignore(platform::remove(copy.temporary), "nothing was changed, which is what is told");
  copy.temporary.clear();
}

Result put_in_place(Copy& copy) {
  if (Result r = platform::rename(copy.temporary, copy.final_name); !r.ok()) {
    drop(copy);
    return told_as(r, tr("cannot rename the new file over it"));
  }
  copy.temporary.clear();
  copy.placed = true;
  return sync_directory(platform::directory_of(copy.final_name));
}

// The directory of the copies: one that exists, and not the archive's own (where a copy would
// take the archive's place), nor the directory that an archive name's links lead to.
Result refused_directory(const std::string& directory) {
  platform::File handle;
  if (Result r = platform::open(directory,
                                platform::OpenOptions::kRead | platform::OpenOptions::kDirectory |
                                    platform::OpenOptions::kNoControllingTerminal |
                                    platform::OpenOptions::kNonBlocking,
                                0, handle);
      !r.ok())
    return platform::failure(tr("cannot be opened as a directory"), shown(directory), r.error);
  platform::FileInfo info;
  if (Result r = platform::file_info(handle, info); !r.ok()) return r;
  std::string places[kArchiveCount + 1] = {"."};
  for (int i = 0; i < kArchiveCount; ++i) {
    places[i + 1] = kArchiveNames[i];
    platform::ignore(platform::follow_links(places[i + 1]),
                     "a chain that cannot be followed ends where it stops");
    places[i + 1] = platform::directory_of(places[i + 1]);
  }
  for (const std::string& place : places) {
    platform::FileInfo there;
    if (platform::name_info(place, platform::Links::kFollow, there).ok() && there.id == info.id)
      return platform::failure(tr("is the archive's own directory"), shown(directory), 0);
  }
  return platform::success();
}

}  // namespace

int run_backup(const std::string& directory) {
  if (Result r = refused_directory(directory); !r.ok()) {
    report(platform::fill(tr("{1}; nothing was copied"), {platform::describe(r)}));
    return 1;
  }
  if (refused_by_lock()) return 1;
  int status = 0;
  for (Kind kind : {Kind::kGames, Kind::kPreviews}) {
    std::string name = archive_name(kind);
    std::string destination = inside(directory, archive_name(kind));
    ArchiveReader reader;
    std::string content;
    Result r = open_archive(reader, kind, Access::kRead);
    if (r.ok() && !reader.missing) r = told_as(read_all(reader.file, content), tr("read failed"));
    Copy copy;
    if (r.ok())
      r = make_copy(destination, content, reader.missing ? nullptr : &reader.file, false, copy);
    if (r.ok()) r = put_in_place(copy);
    close_archive(reader);
    if (!r.ok()) {
      report(platform::fill(copy.placed ? tr("{1}; {2} was copied, but the copy may not survive a "
                                             "crash")
                                        : tr("{1}; {2} was not copied"),
                            {platform::describe(r), name}));
      status = 1;
      continue;
    }
    put_line(standard_output(),
             platform::fill(reader.missing ? tr("{1} (no file: an empty list): copied to {2}, {3}, "
                                                "read back and checked")
                                           : tr("{1}: copied to {2}, {3}, read back and checked"),
                            {name, shown(destination), bytes_said(copy.size)}));
  }
  return status;
}

int run_restore(const std::string& directory) {
  if (Result r = refused_directory(directory); !r.ok()) {
    report(platform::fill(tr("{1}; nothing was restored"), {platform::describe(r)}));
    return 1;
  }
  if (refused_by_lock()) return 1;
  // Both copies are read before anything changes: one file without the other may not match.
  std::string contents[kArchiveCount];
  for (int i = 0; i < kArchiveCount; ++i) {
    std::string source = inside(directory, kArchiveNames[i]);
    platform::File file;
    platform::FileInfo info;
    Result r =
        told_as(platform::open(source,
                               platform::OpenOptions::kRead | platform::OpenOptions::kNoFollow |
                                   platform::OpenOptions::kNonBlocking |
                                   platform::OpenOptions::kNoControllingTerminal,
                               0, file),
                tr("cannot be opened"));
    if (r.ok()) r = platform::file_info(file, info);
    if (r.ok() && info.type != platform::FileType::kRegular)
      r = platform::failure(tr("is not a regular file"), "", 0);
    if (r.ok()) r = read_all(file, contents[i]);
    if (!r.ok()) {
      r.file = shown(source);
      report(platform::fill(tr("{1}; nothing was restored"), {platform::describe(r)}));
      return 1;
    }
  }
  Copy copies[kArchiveCount];
  Reached before[kArchiveCount];
  for (int i = 0; i < kArchiveCount; ++i) {
    std::string target = kArchiveNames[i];
    Result r = platform::follow_links(target);
    before[i] = reached_by(kArchiveNames[i]);
    platform::File original;
    if (r.ok() && before[i].file) {
      r = platform::open_original(target, original);
      platform::FileInfo now;
      if (r.ok()) r = platform::file_info(original, now);
      if (r.ok() && now.id != before[i].id)
        r = platform::failure(tr("it is now another file"), target, 0);
      if (r.ok() && now.links > 1)
        copies[i].other_links =
            platform::fill(trn("; its {1} other name keeps the old content",
                               "; its {1} other names keep the old content", now.links - 1),
                           {std::to_string(now.links - 1)});
    }
    if (r.ok())
      r = make_copy(target, contents[i], original.is_open() ? &original : nullptr, true, copies[i]);
    if (!r.ok()) {
      report(platform::fill(tr("{1} cannot be restored: {2}; nothing was restored"),
                            {kArchiveNames[i], platform::describe_without_file(r)}));
      for (Copy& copy : copies)
        drop(copy);
      return 1;
    }
  }
  int status = 0;
  for (int i = 0; i < kArchiveCount; ++i) {
    std::string name = kArchiveNames[i];
    std::string why = changed_since(before[i], reached_by(name));
    Result r = why.empty() ? put_in_place(copies[i]) : platform::failure(why, name, 0);
    if (!r.ok()) {
      drop(copies[i]);
      report(platform::fill(copies[i].placed
                                ? tr("{1} was restored, but may not survive a crash: {2}")
                                : tr("{1} was not restored: {2}"),
                            {name, platform::describe_without_file(r)}));
      status = 1;
      continue;
    }
    put_line(standard_output(),
             platform::fill(tr("{1}: restored from {2}, {3}, read back and checked{4}"),
                            {name, shown(inside(directory, name.c_str())),
                             bytes_said(copies[i].size), copies[i].other_links}));
  }
  return status;
}

}  // namespace csv
