// Load and save of the archive files, in large blocks, with the save going through a
// replacement so that a failure never costs the old file.
#include "archive/archive_file.h"

#include <cerrno>
#include <new>

#include "archive/disk_format.h"
#include "archive/nodes.h"
#include "archive/parallel_load.h"
#include "archive/store/archive_lock.h"
#include "archive/store/journal.h"
#include "archive/store/open.h"
#include "archive/store/safe_replace.h"
#include "archive/store/save.h"
#include "console/dialogue.h"
#include "console/progress.h"
#include "platform/environment.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/printable.h"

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
std::size_t read_records(ArchiveFile& file, platform::Offset offset,
                         const unsigned char*& records) {
  unsigned char* block = load_buffer + static_cast<std::size_t>(offset) % kLoadPage;
  records = block;
  std::size_t wanted = kRecordsPerBlock * file.record_length;
  std::size_t got = 0;
  while (got < wanted) {
    std::size_t n = 0;
    Result r = platform::read_at(file.file, block + got, wanted - got,
                                 offset + static_cast<platform::Offset>(got), n);
    if (!r.ok()) {
      file.unread = told_as(r, tr("read failed"));
      return 0;
    }
    if (n == 0) break;
    got += n;
  }
  count_progress(got);
  if (got % file.record_length != 0) file.normal_form = false;
  return got / file.record_length;
}

// Why no save of the file can succeed, said at start, before the user types what would be
// lost; empty where one can. Every way needs a new file beside the file's name (a temporary, a
// journal, a side file) but the last resort, the rewrite in place without a journal, which only
// a file of the run's own user gets; a missing one needs a new file where its name leads.
std::string why_nothing_can_be_saved(const ArchiveFile& file, bool missing) {
  std::string target = file.name;
  if (!platform::follow_links(target).ok()) return "";
  Result r = platform::may_create_in(platform::directory_of(target));
  if (r.ok()) return "";
  if (missing)
    return platform::fill(tr("{1} does not exist, and no file can be created in its directory "
                             "({2}): changes to it cannot be saved"),
                          {file.name, platform::reason(r.error)});
  if (!file.read_only.ok())
    return platform::fill(
        tr("{1} can be read but not written ({2}), and no file can be created "
           "beside it ({3}): changes to it cannot be saved"),
        {file.name, platform::reason(file.read_only.error), platform::reason(r.error)});
  // Another user's file is rewritten in place only through a journal, and it cannot be had.
  if (file.another_owner && file.unread.ok())
    return platform::fill(tr("{1} belongs to another user, and no file can be created beside it "
                             "({2}): changes to it cannot be saved"),
                          {file.name, platform::reason(r.error)});
  return "";
}

// A load or a save long enough to show its progress line shows it after everything before it.
void begin_progress_line(Activity activity, const std::string& name, std::uint64_t total) {
  if (progress_has_sink()) flush_output();
  begin_progress(activity, name, total);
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
    ProgressScope progress;
    Node** tail = &link;
    platform::FileInfo info;
    std::size_t records = 0;
    if (platform::file_info(file.file, info).ok() && info.size > 0)
      records = static_cast<std::size_t>(info.size) / file.record_length;
    begin_progress_line(Activity::kLoading, file.name, static_cast<std::uint64_t>(info.size));
    LoadedPart part = load_in_parallel(file.file, records, tail);
    if (part.irregular) file.normal_form = false;
    if (!part.failure.ok()) file.unread = told_as(part.failure, tr("read failed"));
    auto loaded =
        static_cast<platform::Offset>(part.records * file.record_length);  // bytes of whole records
    unsigned irregular = 0;
    while (file.unread.ok()) {
      const unsigned char* block = nullptr;
      std::size_t count = read_records(file, loaded, block);
      loaded += static_cast<platform::Offset>(count * file.record_length);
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
    end_progress();
  }
  for (const std::string& line : file.distrusted_journals)
    report_warning(file.name + ": " + platform::shown_as_typed(line));
  if (file.finished_rewrite) report_warning(file.name + ": " + tr(kFinishedRewrite));
  if (!file.unread.ok())
    report_failure(
        platform::fill(tr("{1}; the file will be left as it is"), {describe(file.unread)}));
  if (std::string why = why_nothing_can_be_saved(file, missing); !why.empty())
    report_warning(why);
  else if (!file.read_only.ok())
    report_warning(platform::fill(
        tr("{1} can be read but not written ({2}): changes to it cannot be saved there"),
        {file.name, platform::reason(file.read_only.error)}));
}

// One pass of the save's content, counted into the progress line from its start.
template <typename Node>
void write_list(Save& save, const ArchiveFile& file, const Node* first) {
  restart_progress();
  std::size_t in_block = 0;
  for (const Node* node = first; node != nullptr; node = node->NEXT) {
    encode(*node, save_block + in_block * file.record_length);
    if (++in_block == kRecordsPerBlock) {
      append_content(save, save_block, in_block * file.record_length);
      count_progress(in_block * file.record_length);
      in_block = 0;
    }
  }
  append_content(save, save_block, in_block * file.record_length);
  count_progress(in_block * file.record_length);
}

// The bytes that the list makes, for the room that a rewrite in place reserves first.
template <typename Node>
std::uint64_t size_of(const ArchiveFile& file, const Node* first) {
  std::uint64_t records = 0;
  for (const Node* node = first; node != nullptr; node = node->NEXT)
    ++records;
  return records * file.record_length;
}

// Begins the save that the file's state at the load calls for, with `size` the bytes of its
// content; false where nothing is to be written at all.
template <typename Node>
bool begin(Save& save, const ArchiveFile& file, const Node* first, std::uint64_t& size) {
  if (!file.unread.ok()) {
    leave_unsaved(save, file.name,
                  platform::fill(tr("it could not be read at start ({1}), so its records are "
                                    "kept as they are"),
                                 {describe_without_file(file.unread)}));
    return true;
  }
  bool changed = changed_mark(first);
  if (!file.read_only.ok()) {
    if (!changed) return false;
    size = size_of(file, first);
    begin_save_beside(save, file.name, file.read_only.what);
    return true;
  }
  // An unchanged list writes nothing where the file already holds it, and nothing at all
  // where the name now reaches something else: whatever stands there is someone else's.
  std::string why = changed_since(file.loaded, reached_by(file.name));
  if (!changed && (!why.empty() || (file.loaded.file && file.normal_form))) return false;
  size = size_of(file, first);
  if (!why.empty())
    begin_save_beside(save, file.name, why);
  else
    begin_save(save, file.name, file.loaded, size, true);
  return true;
}

// Memory that runs out anywhere in a save fails that file's save, never the run: the other
// file may have been replaced already. The file being written then goes (a temporary, a side
// file half written holds nothing to keep; a journal stays for the next start).
template <typename Node>
void save(const ArchiveFile& file, const Node* first) {
  Save save;
  ProgressScope progress;
  try {
    std::uint64_t size = 0;
    if (!begin(save, file, first, size)) return;
    if (wants_content(save)) begin_progress_line(Activity::kSaving, file.name, size);
    while (wants_content(save)) {
      write_list(save, file, first);
      finish_pass(save);
    }
    end_progress();
    const SaveOutcome& end = outcome(save);
    if (is_failure(end))
      report_failure(told(end));
    else if (std::string line = told(end); !line.empty())
      report_warning(line);
  } catch (const std::bad_alloc&) {
    abandon_save(save);
    report_failure(told_out_of_memory(save, file.name));
  }
}

// Memory that runs out leaves the side file's content nowhere: the half written file goes.
template <typename Node>
SaveOutcome keep_beside(const ArchiveFile& file, const Node* first) {
  Save kept;
  ProgressScope progress;
  try {
    begin_save_beside(kept, file.name, tr("the run ended before its save"));
    if (wants_content(kept) && progress_has_sink())
      begin_progress_line(Activity::kSaving, file.name, size_of(file, first));
    while (wants_content(kept)) {
      write_list(kept, file, first);
      finish_pass(kept);
    }
    end_progress();
  } catch (const std::bad_alloc&) {
    abandon_save(kept);
    kept.outcome.beside_failure = tr("memory ran out");
  }
  return outcome(kept);
}

}  // namespace

void bind(ArchiveFile& file, const char* name, std::size_t record_length) {
  file = ArchiveFile{};
  file.name = name;
  file.record_length = record_length;
}

void open_for_load(ArchiveFile& file) {
  OpenedArchive opened;
  open_archive_file(file.name, OpenFor::kRun, opened);
  file.file = std::move(opened.file);
  file.unread = std::move(opened.unread);
  file.read_only = std::move(opened.read_only);
  file.loaded = std::move(opened.loaded);
  file.another_owner = opened.another_owner;
  file.finished_rewrite = opened.finished_rewrite;
  file.distrusted_journals = std::move(opened.unused_journals);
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

SaveOutcome keep_list_beside(const FGIOCHI& file, PGAME first) {
  return keep_beside(file, first);
}

SaveOutcome keep_list_beside(const FPREV& file, PPREV first) {
  return keep_beside(file, first);
}
