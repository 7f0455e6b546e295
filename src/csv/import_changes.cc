// The list and the rows compared block by block, the list normalized as the program's load and
// save would leave it, so that only what the import itself changes is told.
#include "csv/import_changes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "csv/code_page.h"
#include "csv/columns.h"

namespace csv {

namespace {

// Both sides advance in blocks of this many records, and the arrays below are sized for kMaxSlots
// slots per record, so one set serves either kind. They are shared static storage, so only one
// comparison may run at a time.
constexpr std::size_t kRecordsPerBlock = 4096;
constexpr std::size_t kBlockBytes = kRecordsPerBlock * kMaxSlots * kSlotSize;
unsigned char read_block[kBlockBytes];
unsigned char old_block[kBlockBytes];
unsigned char new_block[kBlockBytes];

// «text», in UTF-8.
std::string quoted(const NOMI& text) {
  // A character takes at most four bytes in UTF-8, so a full field fits. No terminator is needed,
  // because the returned end bounds the string.
  char utf8[4 * kTextCapacity];
  char* end = put_utf8(utf8, view(text));
  return "\xC2\xAB" + std::string(utf8, end) + "\xC2\xBB";
}

std::string title_of(Kind kind, const unsigned char* record) {
  RecordTexts texts;
  decode_record(kind, record, texts);
  return quoted(text_of(kind, texts, slot_count(kind) - 1));
}

// A null pointer marks the side that lacks the record; at most one may be null. Every difference
// is counted, but lines stop after kShownChanges records, not lines: one changed record can add
// several.
void tell(Changes& changes, Kind kind, std::uint64_t number, const unsigned char* old_record,
          const unsigned char* new_record) {
  ++changes.differing;
  if (changes.differing > kShownChanges) return;
  std::string head = "record " + std::to_string(number) + ": ";
  if (new_record == nullptr) {
    changes.lines.push_back(head + "removed: " + title_of(kind, old_record));
    return;
  }
  if (old_record == nullptr) {
    changes.lines.push_back(head + "added: " + title_of(kind, new_record));
    return;
  }
  RecordTexts before, after;
  decode_record(kind, old_record, before);
  decode_record(kind, new_record, after);
  for (std::size_t slot = 0; slot < slot_count(kind); ++slot) {
    const NOMI& was = text_of(kind, before, slot);
    const NOMI& is = text_of(kind, after, slot);
    if (view(was) == view(is)) continue;
    changes.lines.push_back(head + std::string(column_names(kind)[slot]) + ": " + quoted(was) +
                            " \xE2\x86\x92 " + quoted(is));
  }
}

}  // namespace

// Records are matched by position, not by title. With distinct neighbours, dropping record 2 of 5
// tells 2, 3 and 4 as changed and 5 as removed.
platform::Result compare_with_list(ArchiveReader& reader, Kind kind, const ParsedRows& parsed,
                                   Changes& changes) {
  const std::size_t size = record_size(kind);
  RowsPlace place;
  std::uint64_t first = 1;  // the number of the block's first record, as the user counts
  for (;;) {
    std::size_t old_count = read_records(reader, read_block, kRecordsPerBlock);
    // Checked before the counts are used, since a failed read could otherwise pass for the end of
    // the list.
    if (!reader.failure.ok()) return reader.failure;
    normalize_records(kind, read_block, old_count, old_block);
    std::size_t new_count = lay_out(kind, parsed, place, new_block, kRecordsPerBlock);
    // One side running out is not the end: its count stays 0 while the other's remaining records
    // are told as added or removed.
    if (old_count == 0 && new_count == 0) return platform::success();
    for (std::size_t i = 0; i < std::max(old_count, new_count); ++i) {
      const unsigned char* was = i < old_count ? old_block + i * size : nullptr;
      const unsigned char* is = i < new_count ? new_block + i * size : nullptr;
      if (was != nullptr && is != nullptr && std::memcmp(was, is, size) == 0) continue;
      tell(changes, kind, first + i, was, is);
    }
    // Numbering stays right only if both sides fill their blocks until they run out. With 5000 old
    // records and 4100 rows, the second block starts at 4097 and tells 4101 to 5000 as removed.
    first += std::max(old_count, new_count);
  }
}

}  // namespace csv
