// The import: the lock first, so that no other run saves between our reading of the archive and
// our save; then every row checked before the archive is even opened for the save.
#include "csv/csv_import.h"

#include "csv/columns.h"
#include "csv/import_rows.h"

namespace csv {

namespace {

constexpr std::size_t kRecordsPerBlock = 4096;
unsigned char block[kRecordsPerBlock * kMaxSlots * kSlotBytes];

// The kept list, then the rows laid out block by block.
bool save(Kind kind, const ArchiveReader& read, const std::string& kept, const ParsedRows& parsed,
          std::string& failure) {
  std::uint64_t size = kept.size() + parsed.count * record_size(kind);
  if (!begin_save(kind, size, read, failure)) return false;
  save_bytes(reinterpret_cast<const unsigned char*>(kept.data()), kept.size());
  RowsPlace place;
  for (;;) {
    std::size_t count = lay_out(kind, parsed, place, block, kRecordsPerBlock);
    if (count == 0) break;
    save_bytes(block, count * record_size(kind));
  }
  return finish_save(failure);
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

int run_import(Kind kind, const std::string& name, bool replace) {
  if (refused_by_lock()) return 1;
  std::string text, failure;
  if (!read_whole_file(name, text, failure)) {
    report(failure + "; nothing was imported");
    return 1;
  }
  ParsedRows parsed = parse_rows(kind, text);
  std::string().swap(text);
  if (!parsed.faults.empty()) {
    report_faults(name, parsed);
    return 1;
  }

  ArchiveReader reader;
  if (!open_archive(reader, kind, Access::kUpdate)) {
    report(reader.failure + "; nothing was imported");
    return 1;
  }
  std::string content;
  std::size_t kept = 0;
  if (!replace) {
    if (!read_normal_list(reader, kind, content)) {
      close_archive(reader);
      report(reader.failure + "; nothing was imported");
      return 1;
    }
    kept = content.size() / reader.record_size;
  }
  close_archive(reader);
  std::string archive = archive_name(kind);
  if (!replace && parsed.count == 0) {
    put(standard_output(), archive + ": no rows in " + name + "; nothing was added\r\n");
    return 0;
  }
  if (!replace && reader.trailing > 0)
    report(archive + ": a trailing piece of " + bytes(reader.trailing) +
           ", shorter than a record, is dropped as the program's own save drops it");
  if (!save(kind, reader, content, parsed, failure)) {
    report(failure);
    return 1;
  }
  put(standard_output(), archive + ": " +
                             (replace ? count_of(kind, parsed.count) + ", all from " + name
                                      : count_of(kind, parsed.count) + " added, " +
                                            std::to_string(kept + parsed.count) + " in all") +
                             "\r\n");
  return 0;
}

}  // namespace csv
