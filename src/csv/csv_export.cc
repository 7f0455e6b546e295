// The export: the archive file read in blocks of whole records as the program's load reads
// them, each record written as a row as soon as it is read. libcsv quotes the fields.
#include "csv/csv_export.h"

#include <csv.h>

#include <algorithm>
#include <array>

#include "csv/code_page.h"
#include "csv/columns.h"

namespace csv {

namespace {

constexpr std::size_t kRecordsPerBlock = 4096;
unsigned char block[kRecordsPerBlock * kMaxSlots * kSlotBytes];

// The bytes that make a field need quotes anywhere in it. Blanks at either end need them too,
// since many readers drop them from a field without quotes.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  special[','] = special['"'] = special['\r'] = special['\n'] = true;
  return special;
}();

bool needs_quotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.front() == '\t' || text.back() == ' ' || text.back() == '\t')
    return true;
  return std::ranges::any_of(text, [](char c) { return kSpecial[static_cast<unsigned char>(c)]; });
}

void append_field(std::string& row, std::string_view cp437) {
  if (!needs_quotes(cp437)) {
    append_utf8(row, cp437);
    return;
  }
  std::string utf8;
  append_utf8(utf8, cp437);
  std::size_t at = row.size();
  row.resize(at + 2 * utf8.size() + 2);  // every character a quote, and the two around
  std::size_t written = csv_write2(&row[at], row.size() - at, utf8.data(), utf8.size(), '"');
  row.resize(at + written);
}

}  // namespace

void append_row(std::string& row, Kind kind, const RecordTexts& texts) {
  for (std::size_t i = 0; i < slot_count(kind); ++i) {
    if (i > 0) row += ',';
    append_field(row, view(texts.text[i]));
  }
  row += "\r\n";
}

int run_export(Kind kind, const std::string& name) {
  ArchiveReader reader;
  if (!open_archive(reader, kind, Access::kRead)) {
    report(reader.failure);
    return 1;
  }
  Output file;
  Output& out = name.empty() ? standard_output() : file;
  if (!name.empty() && !open_output_file(file, name)) {
    close_archive(reader);
    report(file.failure);
    return 1;
  }
  put(out, header_row(kind) + "\r\n");
  std::string row;
  RecordTexts texts;
  for (;;) {
    std::size_t count = read_records(reader, block, kRecordsPerBlock);
    for (std::size_t i = 0; i < count; ++i) {
      decode_record(kind, block + i * reader.record_size, texts);
      row.clear();
      append_row(row, kind, texts);
      put(out, row);
    }
    if (count == 0 || !out.failure.empty()) break;
  }
  close_archive(reader);
  bool written = finish_output(out);
  if (!reader.failure.empty()) {
    report(reader.failure + "; the export is incomplete");
    return 1;
  }
  if (!written) {
    report(out.failure);
    out.failure.clear();  // reported once, here
    return 1;
  }
  return 0;
}

}  // namespace csv
