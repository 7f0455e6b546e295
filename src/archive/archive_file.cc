// Load and save of the archive files, in large blocks, with the save going through a
// replacement so that a failure never costs the old file.
#include "archive/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "archive/disk_format.h"
#include "archive/journal.h"
#include "archive/kept_names.h"
#include "archive/nodes.h"
#include "archive/parallel_load.h"
#include "archive/safe_replace.h"
#include "archive/side_file.h"
#include "console/dialogue.h"
#include "platform/environment.h"
#include "platform/io.h"
#include "platform/paths.h"

FGIOCHI FG;
FPREV FP;

namespace {

using platform::Result;
using platform::told_as;

// Records per block of the load and of the save.
constexpr std::size_t kRecordsPerBlock = 4096;
// A block is read to the same offset in a page of the buffer as it has in its page of the
// file, where the system copies it fastest.
constexpr std::size_t kLoadPage = 4096;
alignas(kLoadPage) unsigned char load_buffer[kLoadPage + kRecordsPerBlock * kGameRecordSize];
unsigned char save_block[kRecordsPerBlock * kGameRecordSize];

// Reads whole records from `offset` on into the buffer, `records` left at the first; returns
// how many, 0 at the end of the file or on a failure, which the file keeps as the reason it was
// not read whole. A trailing piece shorter than a record is never loaded, and leaves the file
// not in the save's form.
std::size_t read_records(ArchiveFile& file, off_t offset, const unsigned char*& records) {
  unsigned char* block = load_buffer + static_cast<std::size_t>(offset) % kLoadPage;
  records = block;
  std::size_t wanted = kRecordsPerBlock * file.record_length;
  std::size_t got = 0;
  while (got < wanted) {
    std::size_t n = 0;
    Result r = platform::read_at(file.file, block + got, wanted - got,
                                 offset + static_cast<off_t>(got), n);
    if (!r.ok()) {
      file.unread = told_as(r, "read failed");
      return 0;
    }
    if (n == 0) break;
    got += n;
  }
  if (got % file.record_length != 0) file.normal_form = false;
  return got / file.record_length;
}

// Why no save of the file can succeed, said at start, before the user types what would be
// lost; empty where one can. A file that can be written can always be rewritten in place; a
// missing one needs a new file where its name leads, and a read-only one a side file beside
// its name.
std::string why_nothing_can_be_saved(const ArchiveFile& file, bool missing) {
  if (missing) {
    std::string target = file.name;
    if (!platform::follow_links(target).ok()) return "";
    Result r = platform::may_create_in(platform::directory_of(target));
    if (r.ok()) return "";
    return file.name + " does not exist, and no file can be created in its directory (" +
           platform::reason(r.error) + "): changes to it cannot be saved";
  }
  if (file.read_only.ok()) return "";
  Result r = platform::may_create_in(platform::directory_of(file.name));
  if (r.ok()) return "";
  return file.name + " can be read but not written (" + platform::reason(file.read_only.error) +
         "), and no file can be created beside it (" + platform::reason(r.error) +
         "): changes to it cannot be saved";
}

// The records that the file holds at the open go on several threads; whatever that leaves (the
// file grew, was cut, a fault switch strikes, the node memory would not come in one piece) goes
// on here, one record after another, to the end of the file. Neither leaves the file's pages
// out of the cache: the next run, and whoever else reads the file, find it there.
template <typename Node>
void load(ArchiveFile& file, Node*& link, Node* (*new_node)()) {
  changed_mark(link) = false;  // the list is what the file holds
  const bool missing = !file.file.is_open() && file.unread.ok();
  if (file.file.is_open()) {
    Node** tail = &link;
    struct stat info {};
    std::size_t records = 0;
    if (platform::file_status(file.file, info).ok() && info.st_size > 0)
      records = static_cast<std::size_t>(info.st_size) / file.record_length;
    LoadedPart part = load_in_parallel(file.file, records, tail);
    if (part.irregular) file.normal_form = false;
    if (!part.failure.ok()) file.unread = told_as(part.failure, "read failed");
    auto loaded = static_cast<off_t>(part.records * file.record_length);  // bytes of whole records
    unsigned irregular = 0;
    while (file.unread.ok()) {
      const unsigned char* block = nullptr;
      std::size_t count = read_records(file, loaded, block);
      loaded += static_cast<off_t>(count * file.record_length);
      for (std::size_t i = 0; i < count; ++i) {
        Node* node = new_node();
        irregular |= decode(block + i * file.record_length, *node);
        *tail = node;
        tail = &node->NEXT;
      }
      if (count < kRecordsPerBlock) break;
    }
    if (irregular != 0) file.normal_form = false;
    file.file = platform::File();
  }
  for (const std::string& line : file.distrusted_journals)
    report_warning(file.name + ": " + line);
  if (file.finished_rewrite)
    report_warning(file.name + ": the save that an interrupted run had begun was finished");
  if (!file.unread.ok()) report_failure(describe(file.unread) + "; the file will be left as it is");
  if (std::string why = why_nothing_can_be_saved(file, missing); !why.empty())
    report_warning(why);
  else if (!file.read_only.ok())
    report_warning(file.name + " can be read but not written (" +
                   platform::reason(file.read_only.error) +
                   "): changes to it cannot be saved there");
}

template <typename Node>
void write_list(Replacement& replacement, const ArchiveFile& file, const Node* first) {
  std::size_t in_block = 0;
  for (const Node* node = first; node != nullptr; node = node->NEXT) {
    encode(*node, save_block + in_block * file.record_length);
    if (++in_block == kRecordsPerBlock) {
      append(replacement, save_block, in_block * file.record_length);
      in_block = 0;
    }
  }
  append(replacement, save_block, in_block * file.record_length);
}

// The list goes to a file of its own beside the archive file, which is left alone: nothing of
// either version is lost. `replacement` is the save's, which becomes the side file's.
template <typename Node>
void save_beside(Replacement& replacement, const ArchiveFile& file, const Node* first,
                 const std::string& why) {
  Result result = begin_side_file(replacement, file.name, kSideFileMark);
  if (result.ok()) {
    write_list(replacement, file, first);
    result = finish_replacement(replacement);
  }
  if (result.ok() || replacement.new_content_in_place)
    report_failure(file.name + " was left as it is (" + why + "); this run's list is in " +
                   replacement.target);
  else
    report_failure(file.name + " was left as it is (" + why + "), and this run's list could not " +
                   "be saved beside it: " + replacement.target + " " +
                   describe_without_file(result));
}

// Put together without memory of its own. The save took place all the same where the archive
// file's own new content had taken its place; a side file's never does.
void report_out_of_memory(const ArchiveFile& file, const Replacement& replacement) {
  const bool in_place_all_the_same =
      replacement.by != ReplaceBy::kNewFile && replacement.new_content_in_place;
  static char line[512];
  std::snprintf(line, sizeof line, "%s %s: memory ran out", file.name.c_str(),
                in_place_all_the_same ? "was saved, but may not survive a crash" : "was not saved");
  report_failure(line);
}

// The bytes that the list makes, for the room that a rewrite in place reserves first.
template <typename Node>
off_t size_of(const ArchiveFile& file, const Node* first) {
  off_t records = 0;
  for (const Node* node = first; node != nullptr; node = node->NEXT)
    ++records;
  return records * static_cast<off_t>(file.record_length);
}

template <typename Node>
void replace(Replacement& replacement, const ArchiveFile& file, const Node* first) {
  Result result = begin_replacement(replacement, file.name, &file.loaded);
  // Only a rewrite in place measures the list first: a rename is spared the walk.
  if (result.ok() && rewrites_in_place(replacement))
    result = reserve_room(replacement, size_of(file, first));
  bool began = result.ok();
  if (began) {
    write_list(replacement, file, first);
    result = finish_replacement(replacement);
    if (result.ok()) {
      if (replacement.by == ReplaceBy::kInPlace)
        report_warning(file.name +
                       " was rewritten in place, since no new file can be created "
                       "beside it: a crash during the save could have left it "
                       "incomplete");
      return;
    }
    if (replacement.new_content_in_place) {
      report_failure(save_failure(replacement, result, began));
      return;
    }
  }
  if (replacement.keep_beside) {
    save_beside(replacement, file, first, describe_without_file(result));
    return;
  }
  report_failure(save_failure(replacement, result, began));
}

template <typename Node>
void save_or_leave(Replacement& replacement, const ArchiveFile& file, const Node* first) {
  if (!file.unread.ok()) {
    report_failure(file.name + " was not saved: it could not be read at start (" +
                   describe_without_file(file.unread) + "), so its records are kept as they are");
    return;
  }
  bool changed = changed_mark(first);
  if (!file.read_only.ok()) {
    if (changed) save_beside(replacement, file, first, file.read_only.what);
    return;
  }
  // An unchanged list writes nothing where the file already holds it, and nothing at all
  // where the name now reaches something else: whatever stands there is someone else's.
  std::string why = changed_since(file.loaded, reached_by(file.name));
  if (!changed && (!why.empty() || (file.loaded.file && file.normal_form))) return;
  if (!why.empty()) {
    save_beside(replacement, file, first, why);
    return;
  }
  replace(replacement, file, first);
}

// Memory that runs out anywhere in a save fails that file's save, never the run: the other
// file may have been replaced already. The file being written then goes (a temporary, a side
// file half written holds nothing to keep; a journal stays for the next start).
template <typename Node>
void save(const ArchiveFile& file, const Node* first) {
  Replacement replacement;
  try {
    save_or_leave(replacement, file, first);
  } catch (const std::bad_alloc&) {
    abandon_replacement(replacement);
    report_out_of_memory(file, replacement);
  }
}

}  // namespace

void bind(ArchiveFile& file, const char* name, std::size_t record_length) {
  file = ArchiveFile{};
  file.name = name;
  file.record_length = record_length;
}

void open_for_load(ArchiveFile& file) {
  if (Result r =
          finish_interrupted_rewrite(file.name, file.finished_rewrite, file.distrusted_journals);
      !r.ok()) {
    // Told of the archive file, whichever of its journal's steps failed.
    file.unread = told_as(r, "the save that an interrupted run had begun could not be finished");
    file.unread.file = file.name;
    return;
  }
  remove_stray_temporaries(file.name);
  file.loaded = reached_by(file.name);
  // Non-blocking, so that a FIFO of that name cannot hang the start.
  platform::File opened;
  const int flags = O_NOCTTY | O_NONBLOCK;
  Result r = platform::open(file.name, O_RDWR | flags, 0, opened);
  if (!r.ok() && (r.error == EACCES || r.error == EPERM || r.error == EROFS) &&
      platform::open(file.name, O_RDONLY | flags, 0, opened).ok())
    file.read_only = told_as(r, "it can be read but not written");
  else if (!r.ok()) {
    if (r.error != ENOENT) file.unread = told_as(r, "cannot be opened for reading and writing");
    return;
  }
  struct stat info;
  if (!platform::file_status(opened, info).ok() || !S_ISREG(info.st_mode)) {
    file.unread = platform::failure("is not a regular file", file.name, 0);
    file.read_only = platform::success();
    return;
  }
  file.file = std::move(opened);
}

void CARICAGIOCHI(FGIOCHI& file, PGAME& link) {
  load(file, link, new_game_node);
}
void CARICAPREV(FPREV& file, PPREV& link) {
  load(file, link, new_prev_node);
}

void SALVAGIOCHI(FGIOCHI& file, PGAME first) {
  save(file, first);
  show_blank_line();
}

void SALVAPREV(FPREV& file, PPREV first) {
  save(file, first);
  show_blank_line();
}
