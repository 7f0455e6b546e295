// vekarchive-csv export: a whole list as CSV, in UTF-8, with a header row, in list order.
#pragma once

#include <string>

#include "csv/archive_access.h"

namespace csv {

// To the file `name` (created or emptied, never an archive file), or to standard output when
// the name is empty. Returns the exit status.
int run_export(Kind kind, const std::string& name);

// The most that one row takes: every field 60 characters of 3 bytes, each a quote written twice.
inline constexpr std::size_t kMaxRow = kMaxSlots * (kTextCapacity * 6 + 3) + 2;

// Writes one record's CSV row, with its CR LF, at `to`: fields quoted where RFC 4180 needs it.
// Returns the end of the row.
char* put_row(char* to, Kind kind, const RecordTexts& texts);

}  // namespace csv
