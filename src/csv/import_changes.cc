// The list and the rows compared block by block, the list normalized as the program's load and
// save would leave it, so that only what the import itself changes is told; and the slots that
// a mend changes, told the same way.
#include "csv/import_changes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "csv/code_page.h"
#include "csv/columns.h"
#include "platform/messages.h"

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

// «text», in UTF-8; a control character, which would break the line or work on the terminal,
// as \xNN, and an invisible or bidirectional formatting one as \u{XXXX} (shown_escaped).
std::string quoted(std::string_view cp437) {
  return "\xC2\xAB" + shown_escaped_cp437(cp437.substr(0, kSlotSize)) + "\xC2\xBB";
}

std::string quoted(const NOMI& text) {
  return quoted(view(text));
}

constexpr const char* kArrow = " \xE2\x86\x92 ";

std::string title_of(Kind kind, const unsigned char* record) {
  RecordTexts texts;
  decode_record(kind, record, texts);
  return quoted(text_of(kind, texts, slot_count(kind) - 1));
}

// "games.dat: record 3: ", and whether the record is one to tell field by field.
bool begin_record(Changes& changes, std::uint64_t number, std::string& head) {
  ++changes.differing;
  if (changes.differing > changes.shown_at_most) return false;
  head = changes.before + platform::fill(tr("record {1}: "), {std::to_string(number)});
  return true;
}

void tell(Changes& changes, Kind kind, std::uint64_t number, const unsigned char* old_record,
          const unsigned char* new_record) {
  std::string head;
  if (!begin_record(changes, number, head)) return;
  if (new_record == nullptr) {
    changes.lines += head + platform::fill(tr("removed: {1}"), {title_of(kind, old_record)}) +
                     platform::plain_line_end();
    return;
  }
  if (old_record == nullptr) {
    changes.lines += head + platform::fill(tr("added: {1}"), {title_of(kind, new_record)}) +
                     platform::plain_line_end();
    return;
  }
  RecordTexts before, after;
  decode_record(kind, old_record, before);
  decode_record(kind, new_record, after);
  for (std::size_t slot = 0; slot < slot_count(kind); ++slot) {
    const NOMI& was = text_of(kind, before, slot);
    const NOMI& is = text_of(kind, after, slot);
    if (view(was) == view(is)) continue;
    changes.lines += head + std::string(column_names(kind)[slot]) + ": " + quoted(was) + kArrow +
                     quoted(is) + platform::plain_line_end();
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

void tell_mended(Changes& changes, Kind kind, std::uint64_t number, const unsigned char* record,
                 const unsigned char* normal) {
  std::string head;
  if (std::memcmp(record, normal, record_size(kind)) == 0 || !begin_record(changes, number, head))
    return;
  for (std::size_t slot = 0; slot < slot_count(kind); ++slot) {
    const unsigned char* was = record + slot * kSlotSize;
    const unsigned char* is = normal + slot * kSlotSize;
    if (std::memcmp(was, is, kSlotSize) == 0) continue;
    // Whatever the slot holds past its length is what the mend makes zero: a shifted file's
    // texts stand there, so they are shown as they would be lost.
    std::size_t end = kSlotSize;
    while (end > 1 && was[end - 1] == 0)
      --end;
    std::string_view held(reinterpret_cast<const char*>(was) + 1, end - 1);
    std::string_view kept(reinterpret_cast<const char*>(is) + 1, is[0]);
    std::string line = head + std::string(column_names(kind)[slot]) + ": ";
    if (held == kept)
      line += platform::fill(tr("{1} stays, its length byte {2} becomes {3}"),
                             {quoted(kept), std::to_string(was[0]), std::to_string(is[0])});
    else
      line += quoted(held) + kArrow + quoted(kept);
    changes.lines += line + platform::plain_line_end();
  }
}

void put_changes(Output& out, const Changes& changes) {
  put(out, changes.lines);
  if (changes.differing > changes.shown_at_most)
    put_line(out, changes.before +
                      platform::fill(tr("and {1} more (--all-changes lists them all)"),
                                     {std::to_string(changes.differing - changes.shown_at_most)}));
}

}  // namespace csv
