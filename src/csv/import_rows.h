// The rows of a CSV file checked and turned into archive records, all of them or none. libcsv
// reads the CSV; this unit holds the rules of the header, of the fields and their characters,
// and finds the line and column of every fault for its message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "csv/archive_access.h"

namespace csv {

struct RowFault {
  std::size_t line = 0;    // from 1, counting LF, CR LF and a lone CR as one line end each
  std::size_t column = 0;  // from 1, in characters
  std::string reason;
};

inline constexpr std::size_t kMaxReportedFaults = 20;

struct ParsedRows {
  // The rows' fields in code page 437, in file order, each as its length and its bytes: a
  // sixth of the room of whole records. One string for each piece of the text that was read
  // on its own. Valid without faults.
  std::vector<std::string> texts;
  std::size_t count = 0;          // rows
  std::vector<RowFault> faults;   // the first kMaxReportedFaults, in file order
  std::size_t bad_rows = 0;       // all of them
  bool spreadsheet_safe = false;  // the header was in the spreadsheet-safe form
  bool stopped = false;           // a fault in the header or the quoting ended the reading
};

struct RowRules {
  bool allow_control = false;  // fields may hold control characters (ESC, BEL, a line end…)
};

// The separator of a CSV text: the first comma, semicolon or tab of its header row (its first
// line that is not empty, outside quotes), after a byte order mark; 0 where the row holds none. The
// names of the columns hold none, so the first that the row holds is the one between them.
char header_separator(std::string_view data);

// Reads the whole CSV text (UTF-8, with or without a byte order mark). The header row must
// name the list's columns, and its separator (header_separator; a comma where it has none) is
// that of every row; every later row must have one field per column, each of at most 60
// characters that code page 437 has. A fault in the quoting stops the reading there. A large
// text is read in `pieces` pieces at once, by as many threads (0: as many as the machine and
// the text's size call for), with the same result as one reading. A field holding a control
// character is refused unless `rules` allow it, since it would act on the terminal that shows it.
//
// The spreadsheet-safe form of an export is known by its header, each name after an apostrophe
// ('mese,'anno,…): there every field that begins with an apostrophe loses it, since that form
// puts one before every field that a spreadsheet would not keep as text and before every field
// that truly begins with one. A spreadsheet that keeps the apostrophes gives back that form,
// one that drops them gives back the plain header and the texts themselves: both come back
// exactly.
ParsedRows parse_rows(Kind kind, std::string_view data, std::size_t pieces = 0,
                      const RowRules& rules = {});

// A place in the rows' texts.
struct RowsPlace {
  std::size_t piece = 0;
  std::size_t at = 0;
};

// Lays out up to `capacity` rows as archive records in `block`, from `place` on, which it moves
// past them; returns how many.
std::size_t lay_out(Kind kind, const ParsedRows& parsed, RowsPlace& place, unsigned char* block,
                    std::size_t capacity);

}  // namespace csv
