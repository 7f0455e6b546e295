// The import: its input read and every row checked first, piece by piece as it is read; only then
// the lock, so that no other run saves between our reading of the archive and our save, and no
// input however slow or large keeps the archive from other runs while it is read.
#include "csv/csv_import.h"

#include <algorithm>

#include "csv/columns.h"
#include "csv/import_changes.h"
#include "csv/import_rows.h"
#include "platform/messages.h"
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

// The input is read in pieces of this size, each cut just after its last whole row and checked
// before the next is read, so that the CSV text itself is never held whole.
constexpr std::size_t kPiece = std::size_t{32} << 20;
// No field that the import takes is longer in the CSV than this: 60 characters of code page 437
// take at most 3 bytes each in UTF-8 (a quote, written twice, only 2), and the field may be
// quoted. A longer one is refused as soon as it is seen, so that an input without separators or
// line ends (/dev/zero) is never read on.
constexpr std::size_t kLongestField = kTextCapacity * 3 + 2;

// What the bytes read so far say about the rows: the quoting, the place of the field being read,
// and where the last whole row ended. Lines and columns count as the rows' reader counts them.
struct Scan {
  char separator = ',';
  std::size_t at = 0;  // bytes of the buffer looked at
  bool inside = false;
  bool after_cr = false;  // the byte before was a CR
  std::size_t line = 1, column = 1;
  std::size_t field = 0, field_bytes = 0, field_line = 1, field_column = 1;
  std::size_t row_end = 0;       // just after the last line end outside quotes, 0 if none
  std::size_t row_end_line = 1;  // the line that begins there
  bool too_long = false;
};

void end_line(Scan& scan, std::size_t next) {
  ++scan.line;
  scan.column = 1;
  if (scan.inside) return;
  scan.row_end = next;
  scan.row_end_line = scan.line;
  scan.field = 0;
  scan.field_bytes = 0;
  scan.field_line = scan.line;
  scan.field_column = 1;
}

// Looks at the bytes of `text` from where it stopped; stops at a field that is too long.
void scan_bytes(Scan& scan, std::string_view text) {
  for (; scan.at < text.size() && !scan.too_long; ++scan.at) {
    const char byte = text[scan.at];
    if (scan.after_cr) {
      scan.after_cr = false;
      if (byte == '\n') {
        if (scan.inside) ++scan.field_bytes;
        end_line(scan, scan.at + 1);
        continue;
      }
      end_line(scan, scan.at);  // a lone CR ends the line too
    }
    if (byte == '\r') {
      if (scan.inside) ++scan.field_bytes;
      scan.after_cr = true;  // a line end, inside quotes too, for the lines counted
      continue;
    }
    if (byte == '\n') {
      if (scan.inside) ++scan.field_bytes;
      end_line(scan, scan.at + 1);
      continue;
    }
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++scan.column;
    if (byte == '"') scan.inside = !scan.inside;
    if (byte == scan.separator && !scan.inside) {
      ++scan.field;
      scan.field_bytes = 0;
      scan.field_line = scan.line;
      scan.field_column = scan.column;
      continue;
    }
    if (++scan.field_bytes > kLongestField) scan.too_long = true;
  }
}

// The rows of a piece added to those of the pieces before it; `first_line` is the line of the
// piece's first row, which for every piece but the first follows the header row put before it.
void add_rows(ParsedRows& all, ParsedRows& part, std::size_t first_line, bool first) {
  for (RowFault& fault : part.faults) {
    if (!first) fault.line = fault.line - 2 + first_line;
    if (all.faults.size() < kMaxReportedFaults) all.faults.push_back(std::move(fault));
  }
  all.bad_rows += part.bad_rows;
  all.stopped = part.stopped;
  if (first) all.spreadsheet_safe = part.spreadsheet_safe;
  if (all.bad_rows > 0) {
    all.texts.clear();
    all.count = 0;
    return;
  }
  all.count += part.count;
  for (std::string& text : part.texts) {
    text.shrink_to_fit();
    all.texts.push_back(std::move(text));
  }
}

// The fault of a field, or a row, longer than any that the import takes.
RowFault too_long(Kind kind, const Scan& scan) {
  RowFault fault;
  if (!scan.too_long) {
    fault.line = scan.row_end_line;
    fault.column = 1;
    fault.reason = platform::fill(
        tr("a row of more than {1} bytes, longer than any row can be; nothing after it was read"),
        {std::to_string(kPiece)});
    return fault;
  }
  fault.line = scan.field_line;
  fault.column = scan.field_column;
  if (scan.field < slot_count(kind))
    fault.reason = std::string(column_names(kind)[scan.field]) + ": ";
  fault.reason += platform::fill(tr("a field of more than {1} bytes, longer than any field of {2} "
                                    "characters can be; nothing after it was read"),
                                 {std::to_string(kLongestField), std::to_string(kTextCapacity)});
  return fault;
}

// Reads the whole input and checks its rows, as parse_rows would check the whole text at once.
platform::Result read_rows(Kind kind, const std::string& name, const RowRules& rules,
                           ParsedRows& all) {
  Input input;
  if (platform::Result r = open_input(input, name); !r.ok()) return r;
  // Every piece after the first goes behind the input's own header row, so that its form (the
  // spreadsheet-safe one too) reads the same in each.
  std::string header = header_row(kind) + "\n";
  std::string buffer;
  std::size_t base = 0;  // where the piece's own bytes begin, after the header put before them
  std::size_t first_line = 1;
  bool first = true, ended = false;
  Scan scan;
  while (!ended && !all.stopped) {
    std::size_t at = buffer.size();
    buffer.resize(base + kPiece);
    while (at < buffer.size()) {
      std::size_t got = 0;
      if (platform::Result r = read_input(input, buffer.data() + at, buffer.size() - at, got);
          !r.ok())
        return r;
      if (got == 0) {
        ended = true;
        break;
      }
      at += got;
    }
    buffer.resize(at);
    if (first && buffer.compare(0, 3, "\xEF\xBB\xBF") == 0) scan.at = 3;
    if (first) {
      const std::string_view text = std::string_view(buffer).substr(scan.at);
      const char found = header_separator(text);
      scan.separator = found != 0 ? found : ',';
      // Only a header of one line lets the reading go on past the first piece: the first line
      // with anything on it, whatever its line end.
      if (std::size_t start = text.find_first_not_of("\r\n"); start != std::string_view::npos)
        if (std::size_t end = text.find_first_of("\r\n", start); end != std::string_view::npos)
          header = std::string(text.substr(start, end - start)) + "\n";
    }
    scan_bytes(scan, buffer);
    const std::size_t cut = ended && !scan.too_long ? buffer.size() : scan.row_end;
    if (cut > base || (first && ended)) {
      ParsedRows part = parse_rows(kind, std::string_view(buffer).substr(0, cut), 0, rules);
      add_rows(all, part, first_line, first);
    }
    if (all.stopped) break;
    if (scan.too_long || (!ended && cut <= base)) {
      // Nothing after it is read: a stream need not end.
      if (all.faults.size() < kMaxReportedFaults) all.faults.push_back(too_long(kind, scan));
      ++all.bad_rows;
      all.texts.clear();
      all.count = 0;
      break;
    }
    // What follows the cut goes on, behind the header row, as a text of its own.
    first_line = scan.row_end_line;
    std::string rest = header + buffer.substr(cut);
    scan.at = scan.at - cut + header.size();
    scan.row_end = 0;
    buffer.swap(rest);
    base = header.size();
    first = false;
  }
  return platform::success();
}

void report_faults(const std::string& name, const ParsedRows& parsed) {
  for (const RowFault& fault : parsed.faults)
    report(name + ":" + std::to_string(fault.line) + ":" + std::to_string(fault.column) + ": " +
           fault.reason);
  std::size_t hidden = parsed.bad_rows - parsed.faults.size();
  if (hidden > 0)
    report(platform::fill(
        trn("{1}: {2} more bad row not shown", "{1}: {2} more bad rows not shown", hidden),
        {name, std::to_string(hidden)}));
  report(platform::fill(trn("{1}: {2} bad row; nothing was imported",
                            "{1}: {2} bad rows; nothing was imported", parsed.bad_rows),
                        {name, std::to_string(parsed.bad_rows)}));
}

}  // namespace

int run_import(Kind kind, const std::string& name, const ImportChoice& choice) {
  const bool replace = choice.replace, dry_run = choice.dry_run;
  const std::string shown_name =
      name == "-" ? std::string(tr("standard input")) : platform::shown_as_typed(name);
  ParsedRows parsed;
  if (platform::Result r = read_rows(kind, name, {choice.allow_control}, parsed); !r.ok()) {
    report(platform::fill(tr("{1}; nothing was imported"), {platform::describe(r)}));
    return 1;
  }
  if (!parsed.faults.empty()) {
    report_faults(shown_name, parsed);
    return 1;
  }
  // A dry run writes nothing, so it needs no lock: it tells what the archive holds now.
  if (!dry_run && refused_by_lock()) return 1;

  // A dry run holds no lock, so it only reads: a journal that still waits is not finished by
  // it but refused, as export and check refuse it.
  ArchiveReader reader;
  if (platform::Result r = open_archive(reader, kind, dry_run ? Access::kRead : Access::kUpdate);
      !r.ok()) {
    report(platform::fill(tr("{1}; nothing was imported"), {platform::describe(r)}));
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
    report(platform::fill(tr("{1}; nothing was imported"), {platform::describe(read_whole)}));
    return 1;
  }
  if (!kept.ok()) {
    report(platform::fill(tr("{1}; nothing was imported"), {platform::describe(kept)}));
    return 1;
  }
  const std::size_t kept_records = content.size() / reader.record_size;
  std::string archive = archive_name(kind);
  Output& out = standard_output();
  if (parsed.spreadsheet_safe)
    put_line(out, platform::fill(tr("{1}: {2} is in the spreadsheet-safe form: each field's "
                                    "leading apostrophe taken off"),
                                 {archive, shown_name}));
  if (!replace && parsed.count == 0) {
    put_line(out,
             platform::fill(tr("{1}: no rows in {2}; nothing was added"), {archive, shown_name}));
    return 0;
  }
  // The file is left as it is, its inode and times too: nothing in it would change.
  if (replace && !dry_run && changes.differing == 0) {
    put_line(out, platform::fill(tr("{1}: {2}, all from {3}; no record differs from the list it "
                                    "holds, so nothing was written"),
                                 {archive, count_of(kind, parsed.count), shown_name}));
    return 0;
  }
  if (!copy.empty())
    put_line(out, platform::fill(tr("{1}: kept as it was in {2}"), {archive, copy}));
  if (!replace && reader.trailing > 0)
    report(platform::fill(dry_run ? tr("{1}: a trailing piece of {2}, shorter than a record, would "
                                       "be dropped as the program's own save drops it")
                                  : tr("{1}: a trailing piece of {2}, shorter than a record, is "
                                       "dropped as the program's own save drops it"),
                          {archive, bytes(reader.trailing)}));
  if (!dry_run) {
    if (platform::Result r = save(kind, reader, content, parsed); !r.ok()) {
      report(platform::describe(r));
      return 1;
    }
  }
  std::string summary;
  if (!replace) {
    summary = platform::fill(
        dry_run ? tr("{1}: {2} would be added, {3} in all; nothing was "
                     "written (--dry-run)")
                : tr("{1}: {2} added, {3} in all"),
        {archive, count_of(kind, parsed.count), std::to_string(kept_records + parsed.count)});
  } else {
    std::size_t n = changes.differing;
    summary = platform::fill(
        dry_run ? trn("{1}: would hold {2}, all from {3}; {4} record differs from the list it "
                      "holds; nothing was written (--dry-run)",
                      "{1}: would hold {2}, all from {3}; {4} records differ from the list it "
                      "holds; nothing was written (--dry-run)",
                      n)
                : trn("{1}: {2}, all from {3}; {4} record differs from the list it replaced",
                      "{1}: {2}, all from {3}; {4} records differ from the list it replaced", n),
        {archive, count_of(kind, parsed.count), shown_name, std::to_string(n)});
  }
  put_line(out, summary);
  put_changes(out, changes);
  return 0;
}

}  // namespace csv
