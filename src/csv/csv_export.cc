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
// Rows wait here until a block's worth goes out; a utf8 form takes 4 bytes while it is copied.
char rows[kOutputBlock + kMaxRow + 4];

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

char* put_field(char* to, std::string_view cp437) {
  if (!needs_quotes(cp437)) return put_utf8(to, cp437);
  char utf8[4 * kTextCapacity];
  std::size_t size = static_cast<std::size_t>(put_utf8(utf8, cp437) - utf8);
  return to + csv_write2(to, 2 * size + 2, utf8, size, '"');
}

}  // namespace

char* put_row(char* to, Kind kind, const RecordTexts& texts) {
  for (std::size_t i = 0; i < slot_count(kind); ++i) {
    if (i > 0) *to++ = ',';
    to = put_field(to, view(texts.text[i]));
  }
  *to++ = '\r';
  *to++ = '\n';
  return to;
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
  RecordTexts texts;
  char* end = rows;
  for (;;) {
    std::size_t count = read_records(reader, block, kRecordsPerBlock);
    for (std::size_t i = 0; i < count; ++i) {
      decode_record(kind, block + i * reader.record_size, texts);
      end = put_row(end, kind, texts);
      if (end - rows > static_cast<std::ptrdiff_t>(kOutputBlock)) {
        put(out, std::string_view(rows, static_cast<std::size_t>(end - rows)));
        end = rows;
      }
    }
    if (count == 0 || !out.failure.empty()) break;
  }
  put(out, std::string_view(rows, static_cast<std::size_t>(end - rows)));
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
