// The export: the archive file read in blocks of whole records as the program's load reads
// them, each record written as a row as soon as it is read. libcsv quotes the fields.
#include "csv/csv_export.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "csv/code_page.h"
#include "csv/columns.h"
#include "csv/in_parallel.h"
#include "platform/messages.h"
#include "platform/terminal.h"

namespace csv {

namespace {

constexpr std::size_t kRecordsPerBlock = 16384;
// A block is read in smaller pieces into the same room, which stays in the processor's cache.
constexpr std::size_t kRecordsPerRead = 1024;

// How many fields of each kind an export names on standard error.
constexpr std::size_t kNamedFields = 5;

struct NamedField {
  std::uint64_t record = 0;  // from 1
  std::size_t slot = 0;
  std::string text;  // code page 437
};

// What the export found in the fields it wrote, for its lines on standard error.
struct Findings {
  std::array<std::size_t, 2> misread{};          // formulas, numbers and dates
  std::array<std::vector<NamedField>, 2> named;  // the first kNamedFields of each
  std::size_t apostrophes = 0;  // fields written after one (the spreadsheet-safe form)
  std::size_t escaped = 0;      // fields with control characters shown as \xNN
};

void add(Findings& to, const Findings& from) {
  for (std::size_t k = 0; k < 2; ++k) {
    to.misread[k] += from.misread[k];
    for (const NamedField& field : from.named[k])
      if (to.named[k].size() < kNamedFields) to.named[k].push_back(field);
  }
  to.apostrophes += from.apostrophes;
  to.escaped += from.escaped;
}

// A block of records read, and its rows. The rows' room is had at once and used as needed; a
// plain field is copied 64 bytes at a time, and a UTF-8 form 4, whatever their lengths.
struct Block {
  std::unique_ptr<unsigned char[]> records;
  std::unique_ptr<char[]> rows;
  std::size_t count = 0;
  std::size_t size = 0;  // of the rows
  platform::Result failure;
  Findings found;
};

// Blocks for `per_block` records each; a short list needs no more room than its records.
std::vector<Block> blocks(std::size_t count, std::size_t per_block) {
  std::vector<Block> made(count);
  for (Block& block : made) {
    block.records.reset(
        new unsigned char[std::min(per_block, kRecordsPerRead) * kMaxSlots * kSlotSize]);
    block.rows.reset(new char[per_block * kMaxRow + 64]);
  }
  return made;
}

// The bytes that make a field need quotes wherever they stand, for each separator: the
// separator itself, the quote and the line ends. Blanks at either end need them too, since many
// readers drop them from a field without quotes.
using Quoted = std::array<unsigned char, 256>;
constexpr Quoted quoted_by(char separator) {
  Quoted quoted{};
  quoted[static_cast<unsigned char>(separator)] = quoted['"'] = quoted['\r'] = quoted['\n'] = 1;
  return quoted;
}
constexpr Quoted kQuotedByComma = quoted_by(','), kQuotedBySemicolon = quoted_by(';'),
                 kQuotedByTab = quoted_by('\t');

const Quoted& quoted_by_separator(char separator) {
  return separator == ';' ? kQuotedBySemicolon : separator == '\t' ? kQuotedByTab : kQuotedByComma;
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool needs_quotes(std::string_view text, char separator) {
  if (text.empty()) return false;
  const Quoted& table = quoted_by_separator(separator);
  unsigned char quoted = blank(text.front()) || blank(text.back()) ? 1 : 0;
  for (char c : text)
    quoted |= table[static_cast<unsigned char>(c)];
  return quoted != 0;
}

// 0x80 in the bytes of a word that hold `byte`, and maybe in higher ones after such a byte,
// but never in a word that holds no such byte.
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHighs = 0x8080808080808080;
std::uint64_t where(std::uint64_t word, unsigned char byte) {
  std::uint64_t x = word ^ (kOnes * byte);
  return (x - kOnes) & ~x & kHighs;
}

// Most fields are plain ASCII with nothing to quote: that is found eight bytes at a time, and
// such a field copied whole. The bytes beyond a text's length are zeros, which are neither.
bool plain(const NOMI& text, char separator, std::uint64_t (&words)[8]) {
  words[7] = 0;
  std::memcpy(words, text.text, sizeof text.text);
  std::uint64_t found = 0;
  const auto separator_byte = static_cast<unsigned char>(separator);
  for (std::size_t i = 0; i * 8 < text.length; ++i) {
    std::uint64_t word = words[i];
    found |= (word & kHighs) | where(word, separator_byte) | where(word, '"') | where(word, '\r') |
             where(word, '\n');
  }
  return found == 0 &&
         (text.length == 0 || (!blank(text.text[0]) && !blank(text.text[text.length - 1])));
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool with_apostrophe(const ExportForm& form, std::string_view cp437) {
  return form.spreadsheet_safe && (misread_by_spreadsheets(cp437) != Misread::kNone ||
                                   (!cp437.empty() && cp437.front() == '\''));
}

char* put_field(char* to, const NOMI& text, const ExportForm& form) {
  std::string_view cp437 = view(text);
  const bool apostrophe = with_apostrophe(form, cp437);
  if (!apostrophe && !form.escaped) {
    std::uint64_t words[8];
    if (ascii_is_itself() && plain(text, form.separator, words)) {
      std::memcpy(to, words, sizeof words);  // the row's room has 64 bytes to spare
      return to + text.length;
    }
    if (!needs_quotes(cp437, form.separator)) return put_utf8(to, cp437);
  }
  char utf8[4 * kTextCapacity + 4];
  char* end = utf8;
  if (apostrophe) *end++ = '\'';
  end = put_utf8(end, cp437);
  std::string_view field(utf8, static_cast<std::size_t>(end - utf8));
  // \xNN in the place of each control byte: 4 bytes a character at most, as a UTF-8 form.
  std::string shown;
  if (form.escaped) {
    shown = shown_escaped(field);
    field = shown;
  }
  if (!needs_quotes(field, form.separator)) {
    std::memcpy(to, field.data(), field.size());
    return to + field.size();
  }
  return to + csv_write2(to, 2 * field.size() + 2, field.data(), field.size(), '"');
}

void note_fields(Findings& found, Kind kind, const RecordTexts& texts, std::uint64_t record,
                 const ExportForm& form) {
  for (std::size_t i = 0; i < slot_count(kind); ++i) {
    std::string_view text = view(text_of(kind, texts, i));
    Misread misread = misread_by_spreadsheets(text);
    if (misread != Misread::kNone) {
      std::size_t k = misread == Misread::kFormula ? 0 : 1;
      ++found.misread[k];
      if (found.named[k].size() < kNamedFields)
        found.named[k].push_back({record, i, std::string(text)});
    }
    if (with_apostrophe(form, text)) ++found.apostrophes;
    if (form.escaped && holds_control(text)) ++found.escaped;
  }
}

// Reads the records of a block, from record `first` on, and turns them into rows.
void fill(Block& block, const ArchiveReader& reader, Kind kind, std::uint64_t first,
          std::size_t per_block, const ExportForm& form) {
  block.failure = platform::success();
  block.found = Findings();
  block.count = 0;
  RecordTexts texts;
  char* end = block.rows.get();
  while (block.count < per_block) {
    std::size_t wanted = std::min(per_block - block.count, kRecordsPerRead);
    std::size_t got =
        read_records_at(reader, first + block.count, block.records.get(), wanted, block.failure);
    for (std::size_t r = 0; r < got; ++r) {
      decode_record(kind, block.records.get() + r * reader.record_size, texts);
      end = put_row(end, kind, texts, form);
      note_fields(block.found, kind, texts, first + block.count + r + 1, form);
    }
    block.count += got;
    if (got < wanted) break;
  }
  block.size = static_cast<std::size_t>(end - block.rows.get());
}

// Writes the rows of the first `count` blocks; false when the list ended or a read failed
// among them, or the output failed, so that no more blocks follow.
bool write_round(Output& out, const std::vector<Block>& round, std::size_t count,
                 std::size_t per_block, Findings& found, platform::Result& failure) {
  for (std::size_t i = 0; i < count; ++i) {
    const Block& block = round[i];
    put(out, std::string_view(block.rows.get(), block.size));
    add(found, block.found);
    if (!block.failure.ok()) {
      failure = block.failure;
      return false;
    }
    if (block.count < per_block) return false;
  }
  return !output_failed(out);
}

// "record 2 (row 3): titolo: «=1+1»; …", and how many more there are.
std::string named(Kind kind, const std::vector<NamedField>& fields, std::size_t count) {
  std::string text;
  for (const NamedField& field : fields) {
    if (!text.empty()) text += "; ";
    text += platform::fill(tr("record {1} (row {2}): {3}: {4}"),
                           {std::to_string(field.record), std::to_string(field.record + 1),
                            column_names(kind)[field.slot],
                            "\xC2\xAB" + shown_escaped_cp437(field.text) + "\xC2\xBB"});
  }
  if (count > fields.size()) {
    std::size_t others = count - fields.size();
    text += platform::fill(trn("; and {1} other", "; and {1} others", others),
                           {std::to_string(others)});
  }
  return text;
}

void report_findings(const std::string& name, Kind kind, const Findings& found,
                     const ExportForm& form) {
  if (form.spreadsheet_safe) {
    report(platform::fill(
        trn("{1}: in the spreadsheet-safe form, which is not the list byte for byte: an "
            "apostrophe before each name of the header and before {2} field (each that a "
            "spreadsheet would take as a formula, a number or a date, and each that begins with "
            "an apostrophe), so that a spreadsheet keeps them as text; vekarchive-csv import "
            "takes the apostrophes off again",
            "{1}: in the spreadsheet-safe form, which is not the list byte for byte: an "
            "apostrophe before each name of the header and before {2} fields (each that a "
            "spreadsheet would take as a formula, a number or a date, and each that begins with "
            "an apostrophe), so that a spreadsheet keeps them as text; vekarchive-csv import "
            "takes the apostrophes off again",
            found.apostrophes),
        {name, std::to_string(found.apostrophes)}));
  } else if (found.misread[0] + found.misread[1] > 0) {
    const std::size_t formulas = found.misread[0], numbers = found.misread[1];
    if (formulas > 0)
      report(
          platform::fill(trn("{1}: {2} field begins as a formula does (= + - @, a tab or a "
                             "CR first), which a spreadsheet may run: {3}",
                             "{1}: {2} fields begin as a formula does (= + - @, a tab or a "
                             "CR first), which a spreadsheet may run: {3}",
                             formulas),
                         {name, std::to_string(formulas), named(kind, found.named[0], formulas)}));
    if (numbers > 0)
      report(platform::fill(trn("{1}: {2} field would be taken by a spreadsheet as a number or "
                                "a date, losing leading zeros: {3}",
                                "{1}: {2} fields would be taken by a spreadsheet as a number or "
                                "a date, losing leading zeros: {3}",
                                numbers),
                            {name, std::to_string(numbers), named(kind, found.named[1], numbers)}));
    report(platform::fill(tr("{1}: open it with every column as text to keep them, or export "
                             "with --spreadsheet-safe (see vekarchive-csv(1))"),
                          {name}));
  }
  if (found.escaped > 0)
    report(platform::fill(trn("{1} is a terminal: {2} field with control characters shown with "
                              "\\xNN in their place; export to a file or a pipe for the bytes "
                              "themselves",
                              "{1} is a terminal: {2} fields with control characters shown with "
                              "\\xNN in their place; export to a file or a pipe for the bytes "
                              "themselves",
                              found.escaped),
                          {name, std::to_string(found.escaped)}));
}

}  // namespace

Misread misread_by_spreadsheets(std::string_view text) {
  if (text.empty()) return Misread::kNone;
  char first = text.front();
  if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' ||
      first == '\r')
    return Misread::kFormula;
  if (!digit(first) || !digit(text.back())) return Misread::kNone;
  bool slash = false;
  for (char c : text) {
    if (c == '/')
      slash = true;
    else if (!digit(c))
      return Misread::kNone;
  }
  return slash || (first == '0' && text.size() > 1) ? Misread::kNumber : Misread::kNone;
}

char* put_row(char* to, Kind kind, const RecordTexts& texts, const ExportForm& form) {
  for (std::size_t i = 0; i < slot_count(kind); ++i) {
    if (i > 0) *to++ = form.separator;
    to = put_field(to, text_of(kind, texts, i), form);
  }
  *to++ = '\r';
  *to++ = '\n';
  return to;
}

int run_export(Kind kind, const std::string& name, bool spreadsheet_safe, char separator) {
  ArchiveReader reader;
  if (platform::Result r = open_archive(reader, kind, Access::kRead); !r.ok()) {
    report(platform::describe(r));
    return 1;
  }
  Output file;
  const bool to_standard_output = name.empty() || name == "-";
  Output& out = to_standard_output ? standard_output() : file;
  if (!to_standard_output) {
    if (platform::Result r = open_output_file(file, name); !r.ok()) {
      close_archive(reader);
      report(platform::describe(r));
      return 1;
    }
  }
  // A terminal would act on a control byte; a file or a pipe feeds a program, which needs the
  // bytes themselves, for the round trip.
  const ExportForm form{spreadsheet_safe, platform::is_terminal(out.writer.fd), separator};
  if (spreadsheet_safe) {
    std::string header;
    for (std::size_t i = 0; i < slot_count(kind); ++i)
      header += (i > 0 ? std::string{separator, '\''} : "'") + std::string(column_names(kind)[i]);
    put(out, header + "\r\n");
  } else {
    put(out, header_row(kind, separator) + "\r\n");
  }
  // Each round, every thread but this one reads a block of its own and turns it into rows,
  // while this one writes the rows of the round before, in the order of the blocks. A round
  // takes as many blocks as the file had left when it was opened, and one more when they were
  // all whole (it may have grown).
  const std::uint64_t records = reader.size / reader.record_size;
  const std::size_t per_block =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(records, 1, kRecordsPerBlock));
  const auto threads = static_cast<std::size_t>(
      std::clamp<std::uint64_t>((records + per_block - 1) / per_block, 1, parallel_parts()));
  std::vector<Block> rounds[2] = {blocks(threads, per_block), blocks(threads, per_block)};
  std::uint64_t first = 0;
  std::size_t pending = 0;  // blocks of the round before, still to be written
  bool more = true;
  platform::Result failure;
  Findings found;
  for (int current = 0; more || pending > 0; current = 1 - current) {
    std::vector<Block>& filling = rounds[current];
    std::size_t used = 0;
    if (more) {
      std::uint64_t left = records > first ? (records - first + per_block - 1) / per_block : 1;
      used = static_cast<std::size_t>(std::min<std::uint64_t>(left, threads));
    }
    bool went_on = true;
    in_parallel(used + 1, [&](std::size_t i) {
      if (i == 0)
        went_on = write_round(out, rounds[1 - current], pending, per_block, found, failure);
      else
        fill(filling[i - 1], reader, kind, first + (i - 1) * per_block, per_block, form);
    });
    first += used * per_block;
    pending = went_on ? used : 0;
    more = went_on && used > 0 &&
           std::all_of(filling.begin(), filling.begin() + static_cast<std::ptrdiff_t>(used),
                       [&](const Block& block) { return block.count == per_block; });
  }
  // Read whole, the file must still be the one opened; otherwise a save went on meanwhile, and
  // the rows may be part old, part new.
  platform::Result unchanged = failure.ok() ? unchanged_since_opened(reader) : platform::success();
  close_archive(reader);
  if (!unchanged.ok()) {
    platform::Result taken_back = take_back(out);
    platform::ignore(finish_output(out), "the export failed already, and its failure is told");
    clear_failure(out);
    std::string what =
        to_standard_output ? std::string(tr("what standard output took is torn"))
        : taken_back.ok()
            ? platform::fill(tr("{1} was emptied rather than left torn"), {out.name})
            : platform::fill(tr("{1}, and is torn"), {platform::describe(taken_back)});
    report(platform::fill(tr("{1}; {2}: run the export again"),
                          {platform::describe(unchanged), what}));
    return 1;
  }
  platform::Result written = finish_output(out);
  if (!failure.ok()) {
    report(platform::fill(tr("{1}; the export is incomplete"), {platform::describe(failure)}));
    return 1;
  }
  if (!written.ok()) {
    report(platform::describe(written));
    clear_failure(out);  // reported once, here
    return 1;
  }
  report_findings(out.name, kind, found, form);
  return 0;
}

}  // namespace csv
