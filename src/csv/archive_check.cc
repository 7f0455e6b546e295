// The check walks each file in blocks of whole records, slot by slot; with --fix, under the
// lock, a file with any irregularity is saved again from what its load gives, unless it looks
// like no archive file at all, and what that does to each record is told.
#include "csv/archive_check.h"

#include "csv/code_page.h"
#include "csv/columns.h"
#include "csv/import_changes.h"

namespace csv {

namespace {

constexpr std::size_t kRecordsPerBlock = 4096;
unsigned char block[kRecordsPerBlock * kMaxSlots * kSlotSize];

// Writes the file back as the program's load and save would, reading it again under the lock,
// after a copy of it as it is, and tells what that does to each record.
bool fix_file(Kind kind, bool all_changes) {
  Output& out = standard_output();
  const std::string name = archive_name(kind);
  ArchiveReader reader;
  if (platform::Result r = open_archive(reader, kind, Access::kUpdate); !r.ok()) {
    report(platform::describe(r));
    return false;
  }
  // The file as it was found stays beside it, whatever the mend turns out to be.
  std::string copy;
  if (platform::Result r = keep_copy_as_found(reader, KeptCopy::kBeforeFix, copy); !r.ok()) {
    report(platform::describe(r) + "; the file was not written back");
    return false;
  }
  put(out, name + ": kept as it was in " + copy + "\r\n");
  // Read whole before the save begins, since a save that must rewrite the file in place would
  // overwrite what is still to be read.
  Changes changes;
  changes.before = name + ": ";
  if (all_changes) changes.shown_at_most = kAllChanges;
  const std::size_t size = reader.record_size;
  std::string normal;
  std::uint64_t number = 1;
  for (;;) {
    std::size_t count = read_records(reader, block, kRecordsPerBlock);
    if (count == 0) break;
    std::size_t at = normal.size();
    normal.resize(at + count * size);
    auto* written = reinterpret_cast<unsigned char*>(&normal[at]);
    normalize_records(kind, block, count, written);
    for (std::size_t i = 0; i < count; ++i)
      tell_mended(changes, kind, number + i, block + i * size, written + i * size);
    number += count;
  }
  platform::Result whole = reader.failure;
  close_archive(reader);
  if (!whole.ok()) {
    report(platform::describe(whole) + "; the file was not written back");
    return false;
  }
  if (platform::Result r = begin_save(kind, normal.size(), reader); !r.ok()) {
    report(platform::describe(r));
    return false;
  }
  save_bytes(reinterpret_cast<const unsigned char*>(normal.data()), normal.size());
  if (platform::Result r = finish_save(); !r.ok()) {
    report(platform::describe(r));
    return false;
  }
  put(out, name + ": written back in normal form\r\n");
  put_changes(out, changes);
  if (reader.trailing > 0)
    put(out, name + ": the trailing piece of " + bytes(reader.trailing) + " dropped\r\n");
  return true;
}

// The fields of a record, as the load has them, that hold control characters: the load keeps
// them, but they would act on a terminal that shows them, so they are told, escaped. A slot
// whose length byte is above 60 is told as such already, with what the load keeps of it.
std::size_t tell_control_fields(Kind kind, const unsigned char* record, std::size_t number,
                                const std::string& name) {
  RecordTexts texts;
  decode_record(kind, record, texts);
  std::size_t found = 0;
  for (std::size_t s = 0; s < slot_count(kind); ++s) {
    std::string_view text = view(text_of(kind, texts, s));
    if ((slot_irregularities(record + s * kSlotSize) & kLengthAboveCapacity) != 0 ||
        !holds_control(text))
      continue;
    put(standard_output(),
        name + ": record " + std::to_string(number) + ": " + std::string(column_names(kind)[s]) +
            ": control characters: \xC2\xAB" + shown_escaped_cp437(text) + "\xC2\xBB\r\n");
    ++found;
  }
  return found;
}

// Checks one file; true when it is regular at the end of the run.
bool check_file(Kind kind, const CheckChoice& choice) {
  Output& out = standard_output();
  std::string name = archive_name(kind);
  ArchiveReader reader;
  if (platform::Result r = open_archive(reader, kind, choice.fix ? Access::kUpdate : Access::kRead);
      !r.ok()) {
    report(platform::describe(r));
    return false;
  }
  if (reader.missing) {
    put(out, name + ": no file (an empty list)\r\n");
    return true;
  }
  std::size_t records = 0, found = 0, irregular_records = 0, control = 0;
  std::vector<std::string> lines;
  for (;;) {
    std::size_t count = read_records(reader, block, kRecordsPerBlock);
    for (std::size_t i = 0; i < count; ++i) {
      lines.clear();
      irregularities(kind, block + i * reader.record_size, records + i + 1, lines);
      for (const std::string& line : lines)
        put(out, name + ": " + line + "\r\n");
      found += lines.size();
      if (!lines.empty()) ++irregular_records;
      control += tell_control_fields(kind, block + i * reader.record_size, records + i + 1, name);
    }
    records += count;
    if (count == 0) break;
  }
  // What a save changed while the check read is no finding about any one version of the file.
  platform::Result unchanged =
      reader.failure.ok() ? unchanged_since_opened(reader) : platform::success();
  close_archive(reader);
  if (!unchanged.ok()) {
    report(platform::describe(unchanged) +
           "; what the check found may be part old, part new: "
           "run the check again");
    return false;
  }
  if (!reader.failure.ok()) {
    report(platform::describe(reader.failure) + "; the check stopped at record " +
           std::to_string(records + 1));
    return false;
  }
  if (reader.trailing > 0) {
    put(out, name + ": a trailing piece of " + bytes(reader.trailing) +
                 " after the last whole record, which the load ignores\r\n");
    ++found;
  }
  put(out, name + ": " + std::to_string(records) + (records == 1 ? " record, " : " records, ") +
               (found == 0
                    ? std::string("regular")
                    : std::to_string(found) + (found == 1 ? " irregularity" : " irregularities")) +
               (control == 0 ? std::string()
                             : "; " + std::to_string(control) +
                                   (control == 1 ? " field holds" : " fields hold") +
                                   " control characters") +
               "\r\n");
  const bool foreign = irregular_records >= kForeignAtLeast && irregular_records * 2 > records;
  if (foreign)
    put(out, name + ": " + std::to_string(irregular_records) + " of its " +
                 std::to_string(records) +
                 " records are irregular: it does not look like an archive file (one shifted by "
                 "stray bytes, or a file of another kind)\r\n");
  // The load and the save keep control characters as they are, so a mend leaves them too; they
  // are the program's to change, or an import's, and make no irregularity of the file.
  if (control > 0 && choice.fix)
    put(out, name +
                 ": control characters are left as they are by --fix: change those fields "
                 "in the program, or by an import\r\n");
  if (found == 0) return true;
  if (!choice.fix) return false;
  // A mend of such a file would empty or cut nearly every field: the copy would keep the
  // bytes, but the list as the program shows it would be lost in all but name.
  if (foreign && !choice.force) {
    report(name +
           ": not written back, since it does not look like an archive file; check --fix "
           "--force writes it back all the same, after a copy of it as it is");
    return false;
  }
  return fix_file(kind, choice.all_changes);
}

}  // namespace

void irregularities(Kind kind, const unsigned char* record, std::size_t number,
                    std::vector<std::string>& found) {
  auto where = [&](std::size_t s) {
    return "record " + std::to_string(number) + ": " + std::string(column_names(kind)[s]) + ": ";
  };
  for (std::size_t s = 0; s < slot_count(kind); ++s) {
    const unsigned char* slot = record + s * kSlotSize;
    unsigned irregular = slot_irregularities(slot);
    if ((irregular & kLengthAboveCapacity) != 0)
      found.push_back(where(s) + "length byte " + std::to_string(slot[0]) + ", above " +
                      std::to_string(kTextCapacity) + " (the load keeps the first " +
                      std::to_string(kTextCapacity) + " characters)");
    if ((irregular & kBytesAfterText) != 0) found.push_back(where(s) + "spare bytes not zero");
  }
}

int run_check(const CheckChoice& choice) {
  if (choice.fix && refused_by_lock()) return 1;
  bool games = check_file(Kind::kGames, choice);
  bool previews = check_file(Kind::kPreviews, choice);
  return games && previews ? 0 : 1;
}

}  // namespace csv
