// The checks of the rows, run as libcsv hands over each field and each row end; then, only
// when something is wrong, a second reading that finds where the faulty rows and fields start.
#include "csv/import_rows.h"

#include <csv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "csv/code_page.h"
#include "csv/columns.h"
#include "csv/in_parallel.h"
#include "platform/messages.h"

namespace csv {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

enum class Problem {
  kHeader,
  kFieldCount,
  kNotUtf8,
  kNoForm,
  kTooLong,
  kControl,
  kBrokenQuote,
  kUnclosedQuote,
  kEmpty
};

// A fault known by its row and field; the place in the text is found afterwards, for the few
// that are reported.
struct Pending {
  Problem problem = Problem::kHeader;
  std::size_t row = 0;
  std::size_t field = 0;     // the field at fault; for kFieldCount, how many the row has
  std::size_t in_field = 0;  // kNotUtf8, kNoForm, kControl: the byte of the field's text at fault
  std::uint32_t value = 0;   // the byte, the character, or the number of characters
  std::size_t offset = 0;    // the place in the text, once known
  bool located = false;
};

// The reading of one piece of the text, by one parser.
struct Reader {
  Kind kind = Kind::kGames;
  std::size_t expected = 0;
  char separator = ',';
  bool with_header = false;  // the first piece: its row 0 is the header
  bool allow_control = false;
  bool safe_form = false;  // each field's first apostrophe goes
  std::size_t row = 0;     // rows of the piece so far
  std::size_t field = 0;   // fields of the row so far
  bool header_bad = false;
  std::string header[kMaxSlots + 1];
  std::size_t row_start = 0;  // where the row's fields begin in the texts
  bool row_bad = false;
  Pending row_fault;
  std::string texts;  // as in ParsedRows
  std::size_t count = 0;
  std::size_t bad_rows = 0;
  std::vector<Pending> pending;  // rows counted in the piece, places in it
};

// Spaces are part of a field, as RFC 4180 has it: a title may begin or end with blanks.
int no_space(unsigned char /*c*/) {
  return 0;
}

void note(Reader& reader, const Pending& fault) {
  ++reader.bad_rows;
  if (reader.pending.size() < kMaxReportedFaults) reader.pending.push_back(fault);
}

void end_of_field(void* data, std::size_t size, void* self) {
  Reader& reader = *static_cast<Reader*>(self);
  std::size_t field = reader.field++;
  if (reader.header_bad) return;
  std::string_view text(static_cast<const char*>(data), size);
  if (reader.with_header && reader.row == 0) {
    if (field <= reader.expected) reader.header[field].assign(text);
    return;
  }
  if (reader.row_bad || field >= reader.expected) return;
  std::size_t taken = 0;  // from the front of the text, so that places in it stay the CSV's
  if (reader.safe_form && !text.empty() && text.front() == '\'') {
    text.remove_prefix(1);
    taken = 1;
  }
  char cp437[kTextCapacity];
  Converted converted = to_cp437(text, cp437, kTextCapacity);
  // Stored at once; a row that turns out bad is taken back at its end.
  std::string& texts = reader.texts;
  Pending fault;
  fault.row = reader.row;
  fault.field = field;
  if (converted.fault != Fault::kNone) {
    fault.problem = converted.fault == Fault::kNotUtf8 ? Problem::kNotUtf8 : Problem::kNoForm;
    fault.in_field = converted.fault_at + taken;
    fault.value = converted.value;
  } else if (converted.control_at != kNoControl && !reader.allow_control) {
    fault.problem = Problem::kControl;
    fault.in_field = converted.control_at + taken;
    fault.value = static_cast<unsigned char>(text[converted.control_at]);
  } else if (converted.characters > kTextCapacity) {
    fault.problem = Problem::kTooLong;
    fault.value = static_cast<std::uint32_t>(converted.characters);
  } else {
    texts += static_cast<char>(converted.length);
    texts.append(cp437, converted.length);
    return;
  }
  reader.row_bad = true;
  reader.row_fault = fault;
}

void check_header(Reader& reader) {
  bool good = reader.field == reader.expected;
  const std::string_view mark = reader.safe_form ? "'" : "";
  for (std::size_t i = 0; good && i < reader.expected; ++i)
    good = reader.header[i] == std::string(mark) + std::string(column_names(reader.kind)[i]);
  if (good) return;
  reader.header_bad = true;
  Pending fault;
  fault.problem = Problem::kHeader;
  fault.located = true;
  note(reader, fault);
}

void end_of_row(int /*terminator*/, void* self) {
  Reader& reader = *static_cast<Reader*>(self);
  if (reader.header_bad) return;
  if (reader.with_header && reader.row == 0) {
    check_header(reader);
  } else if (reader.field != reader.expected) {
    Pending fault;
    fault.problem = Problem::kFieldCount;
    fault.row = reader.row;
    fault.field = reader.field;
    note(reader, fault);
  } else if (reader.row_bad) {
    note(reader, reader.row_fault);
  } else {
    reader.row_start = reader.texts.size();
    ++reader.count;
  }
  reader.texts.resize(reader.row_start);  // the fields of a bad row go
  ++reader.row;
  reader.field = 0;
  reader.row_bad = false;
}

void start_parser(csv_parser& parser, char separator) {
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
  csv_set_space_func(&parser, no_space);
  csv_set_delim(&parser, static_cast<unsigned char>(separator));
}

// The second reading, one byte at a time, so that each field's end is known to the byte: it
// notes where the fields of one row start and where the row ends.
struct Locator {
  csv_parser parser{};
  std::size_t at = 0;  // the byte being read
  std::size_t row = 0;
  std::size_t next_start = 0;  // where the next field starts
  bool between_rows = true;
  std::size_t wanted_row = 0;
  std::vector<std::size_t> starts;  // of the wanted row's fields
  std::size_t row_end = 0;
};

void locate_field(void* /*data*/, std::size_t /*size*/, void* self) {
  Locator& locator = *static_cast<Locator*>(self);
  if (locator.row == locator.wanted_row) locator.starts.push_back(locator.next_start);
  locator.next_start = locator.at + 1;
}

void locate_row_end(int /*terminator*/, void* self) {
  Locator& locator = *static_cast<Locator*>(self);
  if (locator.row == locator.wanted_row) locator.row_end = locator.at;
  ++locator.row;
  locator.next_start = locator.at + 1;
  locator.between_rows = true;
}

// Reads on to the end of `row`, or of the text; the row's field starts and end are then known.
void locate_row(Locator& locator, std::string_view data, std::size_t row) {
  locator.wanted_row = row;
  locator.starts.clear();
  locator.row_end = data.size();
  while (locator.row <= row && locator.at < data.size()) {
    char byte = data[locator.at];
    // The line ends between two rows belong to neither; a row's first field starts after them.
    if (locator.between_rows) {
      if (byte == '\r' || byte == '\n')
        locator.next_start = locator.at + 1;
      else
        locator.between_rows = false;
    }
    if (csv_parse(&locator.parser, &byte, 1, locate_field, locate_row_end, &locator) != 1) break;
    ++locator.at;
  }
  if (locator.row == row && locator.at == data.size()) {
    // The text ended inside the row: the field being read starts at next_start.
    locator.starts.push_back(locator.next_start);
  }
}

// Where byte `in_field` of a field's text stands in the CSV: a quoted field's text begins after
// its opening quote, and each quote in it is written twice.
std::size_t place_in_field(std::string_view data, std::size_t start, std::size_t in_field) {
  if (start >= data.size() || data[start] != '"') return start + in_field;
  std::size_t at = start + 1;
  for (std::size_t i = 0; i < in_field && at < data.size(); ++i)
    at += data[at] == '"' ? std::size_t{2} : std::size_t{1};
  return at;
}

void locate(std::vector<Pending>& pending, std::string_view data, std::size_t expected,
            char separator) {
  Locator locator;
  start_parser(locator.parser, separator);
  for (Pending& fault : pending) {
    if (fault.located) continue;
    locate_row(locator, data, fault.row);
    const std::vector<std::size_t>& starts = locator.starts;
    auto start_of = [&](std::size_t field) {
      return field < starts.size() ? starts[field] : locator.row_end;
    };
    if (fault.problem == Problem::kFieldCount)  // the first field too many, or the row's end
      fault.offset = fault.field > expected ? start_of(expected) : locator.row_end;
    else
      fault.offset = start_of(fault.field);
    if (fault.problem == Problem::kNotUtf8 || fault.problem == Problem::kNoForm ||
        fault.problem == Problem::kControl)
      fault.offset = place_in_field(data, fault.offset, fault.in_field);
    fault.located = true;
  }
  csv_free(&locator.parser);
}

// `found` is the header's separator, 0 where it holds none, and the text was read with commas.
std::string reason(Kind kind, const Pending& fault, std::string_view data, char found) {
  std::string header = header_row(kind);
  const char separator = found != 0 ? found : ',';
  std::string column =
      fault.field < slot_count(kind) ? std::string(column_names(kind)[fault.field]) : "";
  switch (fault.problem) {
    case Problem::kHeader:
      if (found == 0)
        return platform::fill(tr("the first row must be the header {1} (its names between "
                                 "commas, semicolons or tabs); it holds no comma, semicolon or "
                                 "tab"),
                              {header});
      return platform::fill(tr("the first row must be the header {1} (its names between commas, "
                               "semicolons or tabs); it was read with {2} as the separator, the "
                               "first one it holds"),
                            {header, std::string(separator_name(found))});
    case Problem::kFieldCount:
      return platform::fill(
          kind == Kind::kGames
              ? trn("the row has {1} field, read with the header's separator, {4}; a game has "
                    "{2} ({3})",
                    "the row has {1} fields, read with the header's separator, {4}; a game has "
                    "{2} ({3})",
                    fault.field)
              : trn("the row has {1} field, read with the header's separator, {4}; a preview "
                    "has {2} ({3})",
                    "the row has {1} fields, read with the header's separator, {4}; a preview "
                    "has {2} ({3})",
                    fault.field),
          {std::to_string(fault.field), std::to_string(slot_count(kind)), header,
           std::string(separator_name(separator))});
    case Problem::kNotUtf8: {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(fault.value));
      return platform::fill(tr("{1}: the byte {2} is not UTF-8 (is the file saved as UTF-8?)"),
                            {column, byte});
    }
    case Problem::kNoForm:
      return platform::fill(tr("{1}: {2} is not in code page 437"),
                            {column, describe_character(fault.value)});
    case Problem::kControl: {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(fault.value));
      return platform::fill(tr("{1}: the control character {2} is refused, since it would act on a "
                               "terminal that shows it (--allow-control takes it)"),
                            {column, byte});
    }
    case Problem::kTooLong:
      return platform::fill(tr("{1} has {2} characters; at most {3} fit"),
                            {column, std::to_string(fault.value), std::to_string(kTextCapacity)});
    case Problem::kBrokenQuote:
      if (fault.offset < data.size() && data[fault.offset] == '"')
        return tr(
            "a quote inside a field that does not begin with one (quote the field and "
            "write the quote twice)");
      return platform::fill(
          tr("only {1} or the end of the line may follow a field's closing quote"),
          {std::string(separator_name(separator))});
    case Problem::kUnclosedQuote:
      return tr("a quoted field is never closed");
    case Problem::kEmpty:
      return platform::fill(tr("the file is empty; its first row must be the header {1}"),
                            {header});
  }
  return {};
}

// The first row's fields, up to its end.
struct FirstRow {
  std::vector<std::string> fields;
  bool ended = false;
};

void first_row_field(void* data, std::size_t size, void* self) {
  auto& row = *static_cast<FirstRow*>(self);
  if (!row.ended) row.fields.emplace_back(static_cast<const char*>(data), size);
}

void first_row_end(int /*terminator*/, void* self) {
  static_cast<FirstRow*>(self)->ended = true;
}

// Whether the header row is the spreadsheet-safe form's: each name after an apostrophe. Only
// the text's first bytes are read, since a longer row is no such header.
bool in_spreadsheet_safe_form(Kind kind, std::string_view data, char separator) {
  constexpr std::size_t kLongestHeader = 256;
  FirstRow row;
  csv_parser parser;
  start_parser(parser, separator);
  std::size_t at = 0;
  for (; at < data.size() && at < kLongestHeader && !row.ended; ++at)
    if (csv_parse(&parser, &data[at], 1, first_row_field, first_row_end, &row) != 1) break;
  if (!row.ended && at == data.size())
    csv_fini(&parser, first_row_field, first_row_end, &row);  // a header with no line end
  csv_free(&parser);
  if (!row.ended || row.fields.size() != slot_count(kind)) return false;
  for (std::size_t i = 0; i < row.fields.size(); ++i)
    if (row.fields[i] != "'" + std::string(column_names(kind)[i])) return false;
  return true;
}

// Pieces of at least this size are read each by its own thread.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

// A piece of the text and what its reading found.
struct Piece {
  std::string_view data;
  std::size_t offset = 0;  // where it starts in the whole text
  Reader reader;
  bool stopped = false;  // a fault in the quoting ended the reading
  bool out_of_memory = false;
};

void read_piece(Piece& piece) {
  try {
    Reader& reader = piece.reader;
    csv_parser parser;
    start_parser(parser, reader.separator);
    reader.texts.reserve(piece.data.size() + kMaxSlots);
    std::string_view data = piece.data;
    std::size_t done =
        csv_parse(&parser, data.data(), data.size(), end_of_field, end_of_row, &reader);
    if (done != data.size()) {
      piece.stopped = true;
      if (csv_error(&parser) != CSV_EPARSE) piece.out_of_memory = true;
      if (!reader.header_bad && !piece.out_of_memory) {
        Pending fault;
        fault.problem = Problem::kBrokenQuote;
        fault.row = reader.row;
        fault.offset = done;
        fault.located = true;
        note(reader, fault);
      }
    } else if (csv_fini(&parser, end_of_field, end_of_row, &reader) != 0 && !reader.header_bad) {
      piece.stopped = true;
      Pending fault;
      fault.problem = Problem::kUnclosedQuote;
      fault.row = reader.row;
      fault.field = reader.field;
      note(reader, fault);
    }
    csv_free(&parser);
  } catch (const std::bad_alloc&) {
    piece.out_of_memory = true;
  }
}

// Where the text may be cut into about `pieces` pieces that parsers can read each on its own:
// only just after a line end that stands outside quotes. Up to the first fault, quotes come in
// pairs outside a quoted field, so a line end is outside quotes exactly when the quotes before
// it are even in number; a piece cut wrongly after a fault is never looked at, since the
// reading stops at the fault.
std::vector<std::size_t> cut_points(std::string_view data, std::size_t pieces) {
  std::vector<std::size_t> cuts = {0};
  std::size_t at = 0;
  bool inside = false;
  auto quotes_to = [&](std::size_t end) {
    if ((std::count(data.begin() + static_cast<std::ptrdiff_t>(at),
                    data.begin() + static_cast<std::ptrdiff_t>(end), '"') &
         1) != 0)
      inside = !inside;
    at = end;
  };
  for (std::size_t i = 1; i < pieces && at < data.size(); ++i) {
    std::size_t target = data.size() / pieces * i;
    if (target > at) quotes_to(target);
    while (at < data.size()) {
      std::size_t line_end = data.find('\n', at);
      if (line_end == std::string_view::npos) {
        at = data.size();
        break;
      }
      quotes_to(line_end + 1);
      if (!inside) {
        if (at < data.size()) cuts.push_back(at);
        break;
      }
    }
  }
  cuts.push_back(data.size());
  return cuts;
}

}  // namespace

char header_separator(std::string_view data) {
  if (data.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    data.remove_prefix(kByteOrderMark.size());
  // Line ends before it are no rows, as for the reading.
  std::size_t start = data.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return 0;
  bool inside = false;
  for (char byte : data.substr(start)) {
    if (byte == '"')
      inside = !inside;
    else if (inside)
      continue;
    else if (is_separator(byte))
      return byte;
    else if (byte == '\r' || byte == '\n')
      break;
  }
  return 0;
}

ParsedRows parse_rows(Kind kind, std::string_view data, std::size_t pieces, const RowRules& rules) {
  const char found = header_separator(data);
  const char separator = found != 0 ? found : ',';
  if (data.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    data.remove_prefix(kByteOrderMark.size());
  const bool safe_form = in_spreadsheet_safe_form(kind, data, separator);
  if (pieces == 0) pieces = std::clamp<std::size_t>(data.size() / kPieceSize, 1, parallel_parts());
  std::vector<std::size_t> cuts = cut_points(data, pieces);
  std::vector<Piece> read(cuts.size() - 1);
  for (std::size_t i = 0; i < read.size(); ++i) {
    read[i].data = data.substr(cuts[i], cuts[i + 1] - cuts[i]);
    read[i].offset = cuts[i];
    read[i].reader.kind = kind;
    read[i].reader.expected = slot_count(kind);
    read[i].reader.separator = separator;
    read[i].reader.with_header = i == 0;
    read[i].reader.allow_control = rules.allow_control;
    read[i].reader.safe_form = safe_form;
  }
  in_parallel(read.size(), [&](std::size_t i) { read_piece(read[i]); });

  // The pieces one after the other, as one reading would have found them, up to the first
  // that had to stop.
  ParsedRows parsed;
  parsed.spreadsheet_safe = safe_form;
  std::vector<Pending> pending;
  std::size_t rows = 0;
  for (Piece& piece : read) {
    if (piece.out_of_memory) throw std::bad_alloc();
    Reader& reader = piece.reader;
    for (Pending fault : reader.pending) {
      fault.row += rows;
      if (fault.located) fault.offset += piece.offset;
      if (pending.size() < kMaxReportedFaults) pending.push_back(fault);
    }
    parsed.bad_rows += reader.bad_rows;
    parsed.count += reader.count;
    parsed.texts.push_back(std::move(reader.texts));
    rows += reader.row;
    if (piece.stopped || reader.header_bad) {
      parsed.stopped = true;
      break;
    }
  }
  if (rows == 0 && pending.empty()) {
    Pending fault;
    fault.problem = Problem::kEmpty;
    fault.located = true;
    pending.push_back(fault);
    parsed.bad_rows = 1;
  }
  if (pending.empty()) return parsed;

  locate(pending, data, slot_count(kind), separator);
  // The faults come in the order of the text, so one walk finds all their lines and columns.
  std::size_t at = 0, line = 1, column = 1;
  for (const Pending& fault : pending) {
    for (; at < fault.offset && at < data.size(); ++at) {
      char byte = data[at];
      if (byte == '\n' || (byte == '\r' && (at + 1 == data.size() || data[at + 1] != '\n'))) {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80 && byte != '\r') {
        ++column;
      }
    }
    parsed.faults.push_back({line, column, reason(kind, fault, data, found)});
  }
  parsed.texts.clear();
  parsed.count = 0;
  return parsed;
}

std::size_t lay_out(Kind kind, const ParsedRows& parsed, RowsPlace& place, unsigned char* block,
                    std::size_t capacity) {
  RecordTexts texts;
  std::size_t count = 0;
  while (count < capacity && place.piece < parsed.texts.size()) {
    std::string_view piece = parsed.texts[place.piece];
    if (place.at == piece.size()) {
      ++place.piece;
      place.at = 0;
      continue;
    }
    for (std::size_t i = 0; i < slot_count(kind); ++i) {
      auto length = static_cast<unsigned char>(piece[place.at]);
      set_text(text_of(kind, texts, i), piece.substr(place.at + 1, length));
      place.at += 1 + length;
    }
    encode_record(kind, texts, block + count * record_size(kind));
    ++count;
  }
  return count;
}

}  // namespace csv
