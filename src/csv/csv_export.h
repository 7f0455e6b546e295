// vekarchive-csv export: a whole list as CSV, in UTF-8, with a header row, in list order.
#pragma once

#include <string>

#include "csv/archive_access.h"

namespace csv {

// To the file `name` (created or emptied, never an archive file), or to standard output when
// the name is empty. Names on standard error the fields that a spreadsheet would take as a
// formula, a number or a date; `spreadsheet_safe` writes them after an apostrophe instead, so
// that a spreadsheet keeps them as text. An output that is a terminal shows control characters
// as \xNN; a file or a pipe takes them as they are. The fields go between `separator`s (a
// comma, a semicolon or a tab), and each that holds one is quoted. Returns the exit status.
int run_export(Kind kind, const std::string& name, bool spreadsheet_safe = false,
               char separator = ',');

// How the fields are written.
struct ExportForm {
  // An apostrophe before each field that a spreadsheet would misread, and before each that
  // begins with one, so that the import can take exactly one off again.
  bool spreadsheet_safe = false;
  bool escaped = false;  // control characters as \xNN, for a terminal
  char separator = ',';  // between the fields: ',', ';' or a tab
};

// The most that one row takes: every field 60 characters of 3 bytes, each a quote written twice.
inline constexpr std::size_t kMaxRow = kMaxSlots * (kTextCapacity * 6 + 3) + 2;

// What a spreadsheet's default import makes of a field's text.
enum class Misread {
  kNone,
  kFormula,  // it begins with = + - @, a tab or a CR, and may be run
  kNumber,   // a number that loses its leading zeros (007) or a date (1/2)
};
Misread misread_by_spreadsheets(std::string_view text);

// Writes one record's CSV row, with its CR LF, at `to`: fields quoted where RFC 4180 needs it,
// with the form's separator in the place of the comma.
// Returns the end of the row.
char* put_row(char* to, Kind kind, const RecordTexts& texts, const ExportForm& form = {});

}  // namespace csv
