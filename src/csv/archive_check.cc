// The check walks each file in blocks of whole records, slot by slot; with --fix, under the
// lock, a file with any irregularity is saved again from what its load gives, unless it looks
// like no archive file at all, and what that does to each record is told.
#include "csv/archive_check.h"

#include "csv/code_page.h"
#include "csv/columns.h"
#include "csv/import_changes.h"
#include "platform/messages.h"

namespace csv {

namespace {

constexpr std::size_t kRecordsPerBlock = 4096;
unsigned char block[kRecordsPerBlock * kMaxSlots * kSlotSize];

unsigned char normal[kRecordsPerBlock * kMaxSlots * kSlotSize];

// What a mend that failed made goes: the save's new file, and the copy, since the old file
// stands whole at its name.
bool mend_failed(const std::string& line, const std::string& copy) {
  give_up_save();
  if (!copy.empty()) drop_copy(copy);
  report(line);
  return false;
}

// Writes the file back as the program's load and save would, reading it again under the lock
// block by block as the save takes it, and tells what that does to each record. The file as it
// was stays beside it: where the save renames a new file over it, the old file itself, under a
// second name made just before; where the save rewrites it in place, a copy made first. The save
// can take the blocks as they are read: a rename or a journal leaves the file untouched until
// the whole content is there, and a rewrite in place without a journal writes each record where
// it was read already.
bool fix_file(Kind kind, bool all_changes) {
  Output& out = standard_output();
  const std::string name = archive_name(kind);
  ArchiveReader reader;
  if (platform::Result r = open_archive(reader, kind, Access::kUpdate); !r.ok()) {
    report(platform::describe(r));
    return false;
  }
  const std::size_t size = reader.record_size;
  if (platform::Result r = begin_save(kind, reader.size / size * size, reader); !r.ok()) {
    give_up_save();
    report(platform::describe(r));
    return false;
  }
  std::string copy;
  platform::Result kept = save_renames()
                              ? keep_original_as_found(reader, KeptCopy::kBeforeFix, copy)
                              : keep_copy_as_found(reader, KeptCopy::kBeforeFix, copy);
  if (!kept.ok())
    return mend_failed(
        platform::fill(tr("{1}; the file was not written back"), {platform::describe(kept)}), "");
  Changes changes;
  changes.before = name + ": ";
  if (all_changes) changes.shown_at_most = kAllChanges;
  std::uint64_t number = 1;
  // Once the save has failed, the rest of the file would go nowhere.
  while (!save_failed()) {
    std::size_t count = read_records(reader, block, kRecordsPerBlock);
    if (count == 0) break;
    normalize_records(kind, block, count, normal);
    for (std::size_t i = 0; i < count; ++i)
      tell_mended(changes, kind, number + i, block + i * size, normal + i * size);
    save_bytes(normal, count * size);
    number += count;
  }
  platform::Result whole = reader.failure;
  if (whole.ok() && !save_failed() && reader.position / size != reader.size / size)
    whole = platform::failure(tr("changed while it was read"), name, 0);
  if (!whole.ok()) {
    close_archive(reader);
    return mend_failed(
        platform::fill(tr("{1}; the file was not written back"), {platform::describe(whole)}),
        copy);
  }
  platform::Result saved = finish_save();
  close_archive(reader);
  if (!saved.ok()) return mend_failed(platform::describe(saved), copy);
  put_line(out, platform::fill(tr("{1}: kept as it was in {2}"), {name, copy}));
  put_line(out, platform::fill(tr("{1}: written back in normal form"), {name}));
  put_changes(out, changes);
  if (reader.trailing > 0)
    put_line(out, platform::fill(tr("{1}: the trailing piece of {2} dropped"),
                                 {name, bytes(reader.trailing)}));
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
    // The field between guillemets, UTF-8 as all the companion writes.
    put_line(standard_output(),
             platform::fill(tr("{1}: record {2}: {3}: control characters: {4}"),
                            {name, std::to_string(number), column_names(kind)[s],
                             "\xC2\xAB" + shown_escaped_cp437(text) + "\xC2\xBB"}));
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
    put_line(out, platform::fill(tr("{1}: no file (an empty list)"), {name}));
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
        put_line(out, name + ": " + line);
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
    report(platform::fill(tr("{1}; what the check found may be part old, part new: run the check "
                             "again"),
                          {platform::describe(unchanged)}));
    return false;
  }
  if (!reader.failure.ok()) {
    report(platform::fill(tr("{1}; the check stopped at record {2}"),
                          {platform::describe(reader.failure), std::to_string(records + 1)}));
    return false;
  }
  if (reader.trailing > 0) {
    put_line(out, platform::fill(tr("{1}: a trailing piece of {2} after the last whole record, "
                                    "which the load ignores"),
                                 {name, bytes(reader.trailing)}));
    ++found;
  }
  std::string counted =
      platform::fill(trn("{1} record", "{1} records", records), {std::to_string(records)});
  std::string state = found == 0
                          ? std::string(tr("regular"))
                          : platform::fill(trn("{1} irregularity", "{1} irregularities", found),
                                           {std::to_string(found)});
  if (control == 0)
    put_line(out, platform::fill(tr("{1}: {2}, {3}"), {name, counted, state}));
  else
    put_line(out, platform::fill(tr("{1}: {2}, {3}; {4}"),
                                 {name, counted, state,
                                  platform::fill(trn("{1} field holds control characters",
                                                     "{1} fields hold control characters", control),
                                                 {std::to_string(control)})}));
  const bool foreign = irregular_records >= kForeignAtLeast && irregular_records * 2 > records;
  if (foreign)
    put_line(out,
             platform::fill(tr("{1}: {2} of its {3} records are irregular: it does not look "
                               "like an archive file (one shifted by stray bytes, or a file "
                               "of another kind)"),
                            {name, std::to_string(irregular_records), std::to_string(records)}));
  // The load and the save keep control characters as they are, so a mend leaves them too; they
  // are the program's to change, or an import's, and make no irregularity of the file.
  if (control > 0 && choice.fix)
    put_line(out, platform::fill(tr("{1}: control characters are left as they are by --fix: "
                                    "change those fields in the program, or by an import"),
                                 {name}));
  if (found == 0) return true;
  if (!choice.fix) return false;
  // A mend of such a file would empty or cut nearly every field: the copy would keep the
  // bytes, but the list as the program shows it would be lost in all but name.
  if (foreign && !choice.force) {
    report(platform::fill(tr("{1}: not written back, since it does not look like an archive "
                             "file; check --fix --force writes it back all the same, after a "
                             "copy of it as it is"),
                          {name}));
    return false;
  }
  return fix_file(kind, choice.all_changes);
}

}  // namespace

void irregularities(Kind kind, const unsigned char* record, std::size_t number,
                    std::vector<std::string>& found) {
  auto where = [&](std::size_t s) {
    return platform::fill(tr("record {1}: {2}: "), {std::to_string(number), column_names(kind)[s]});
  };
  for (std::size_t s = 0; s < slot_count(kind); ++s) {
    const unsigned char* slot = record + s * kSlotSize;
    unsigned irregular = slot_irregularities(slot);
    if ((irregular & kLengthAboveCapacity) != 0)
      found.push_back(where(s) +
                      platform::fill(tr("length byte {1}, above {2} (the load keeps the first {2} "
                                        "characters)"),
                                     {std::to_string(slot[0]), std::to_string(kTextCapacity)}));
    if ((irregular & kBytesAfterText) != 0) found.push_back(where(s) + tr("spare bytes not zero"));
  }
}

int run_check(const CheckChoice& choice) {
  if (choice.fix && refused_by_lock()) return 1;
  bool games = check_file(Kind::kGames, choice);
  bool previews = check_file(Kind::kPreviews, choice);
  return games && previews ? 0 : 1;
}

}  // namespace csv
