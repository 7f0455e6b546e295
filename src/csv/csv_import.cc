// The import: the lock first, so that no other run saves between our reading of the archive and
// our save; then every row checked before the archive is even opened for the save.
#include "csv/csv_import.h"

#include "csv/columns.h"
#include "csv/import_changes.h"
#include "csv/import_rows.h"
#include "platform/printable.h"

namespace csv {

namespace {

constexpr std::size_t kRecordsPerBlock = 4096;
unsigned char block[kRecordsPerBlock * kMaxSlots * kSlotSize];

// The kept list, then the rows laid out block by block.
platform::Result save(Kind kind, const ArchiveReader& read, const std::string& kept,
                      const ParsedRows& parsed) {
  std::uint64_t size = kept.size() + parsed.count * record_size(kind);
  if (platform::Result r = begin_save(kind, size, read); !r.ok()) return r;
  save_bytes(reinterpret_cast<const unsigned char*>(kept.data()), kept.size());
  RowsPlace place;
  for (;;) {
    std::size_t count = lay_out(kind, parsed, place, block, kRecordsPerBlock);
    if (count == 0) break;
    save_bytes(block, count * record_size(kind));
  }
  return finish_save();
}

void report_faults(const std::string& name, const ParsedRows& parsed) {
  for (const RowFault& fault : parsed.faults)
    report(name + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " +
           fault.reason);
  std::size_t hidden = parsed.bad_rows - parsed.faults.size();
  if (hidden > 0)
    report(name + ": " + std::to_string(hidden) + " more bad row" + (hidden == 1 ? "" : "s") +
           " not shown");
  report(name + ": " + std::to_string(parsed.bad_rows) + " bad row" +
         (parsed.bad_rows == 1 ? "" : "s") + "; nothing was imported");
}

}  // namespace

int run_import(Kind kind, const std::string& name, const ImportChoice& choice) {
  const bool replace = choice.replace, dry_run = choice.dry_run;
  // A dry run writes nothing, so it needs no lock: it tells what the archive holds now.
  if (!dry_run && refused_by_lock()) return 1;
  const std::string shown_name =
      name == "-" ? std::string("standard input") : platform::shown_as_typed(name);
  std::string text;
  if (platform::Result r = read_whole_file(name, text); !r.ok()) {
    report(platform::describe(r) + "; nothing was imported");
    return 1;
  }
  ParsedRows parsed = parse_rows(kind, text, 0, {choice.allow_control});
  std::string().swap(text);
  if (!parsed.faults.empty()) {
    report_faults(shown_name, parsed);
    return 1;
  }

  // A dry run holds no lock, so it only reads: a journal that still waits is not finished by
  // it but refused, as export and check refuse it.
  ArchiveReader reader;
  if (platform::Result r = open_archive(reader, kind, dry_run ? Access::kRead : Access::kUpdate);
      !r.ok()) {
    report(platform::describe(r) + "; nothing was imported");
    return 1;
  }
  std::string content;
  Changes changes;
  if (choice.all_changes) changes.shown_at_most = kAllChanges;
  platform::Result read_whole = replace ? compare_with_list(reader, kind, parsed, changes)
                                        : read_normal_list(reader, kind, content);
  // The list that a replacement changes stays as it was found, in a copy from the file just
  // read, before anything is written: a CSV that came back short or shifted is undone from it.
  std::string copy;
  platform::Result kept = platform::success();
  if (read_whole.ok() && replace && !dry_run && changes.differing > 0 && reader.size > 0)
    kept = keep_copy_as_found(reader, KeptCopy::kBeforeReplace, copy);
  close_archive(reader);
  if (!read_whole.ok()) {
    report(platform::describe(read_whole) + "; nothing was imported");
    return 1;
  }
  if (!kept.ok()) {
    report(platform::describe(kept) + "; nothing was imported");
    return 1;
  }
  const std::size_t kept_records = content.size() / reader.record_size;
  std::string archive = archive_name(kind);
  const char* not_written = dry_run ? "; nothing was written (--dry-run)" : "";
  Output& out = standard_output();
  if (parsed.spreadsheet_safe)
    put(out, archive + ": " + shown_name +
                 " is in the spreadsheet-safe form: each field's leading apostrophe taken off\r\n");
  if (!replace && parsed.count == 0) {
    put(out, archive + ": no rows in " + shown_name + "; nothing was added\r\n");
    return 0;
  }
  // The file is left as it is, its inode and times too: nothing in it would change.
  if (replace && !dry_run && changes.differing == 0) {
    put(out, archive + ": " + count_of(kind, parsed.count) + ", all from " + shown_name +
                 "; no record differs from the list it holds, so nothing was written\r\n");
    return 0;
  }
  if (!copy.empty()) put(out, archive + ": kept as it was in " + copy + "\r\n");
  if (!replace && reader.trailing > 0)
    report(archive + ": a trailing piece of " + bytes(reader.trailing) +
           ", shorter than a record, " + (dry_run ? "would be" : "is") +
           " dropped as the program's own save drops it");
  if (!dry_run) {
    if (platform::Result r = save(kind, reader, content, parsed); !r.ok()) {
      report(platform::describe(r));
      return 1;
    }
  }
  std::string summary;
  if (!replace) {
    summary = count_of(kind, parsed.count) + (dry_run ? " would be added, " : " added, ") +
              std::to_string(kept_records + parsed.count) + " in all";
  } else {
    std::size_t n = changes.differing;
    summary = (dry_run ? "would hold " : "") + count_of(kind, parsed.count) + ", all from " +
              shown_name + "; " + std::to_string(n) +
              (n == 1 ? " record differs" : " records differ") + " from the list " +
              (dry_run ? "it holds" : "it replaced");
  }
  put(out, archive + ": " + summary + not_written + "\r\n");
  put_changes(out, changes);
  return 0;
}

}  // namespace csv
