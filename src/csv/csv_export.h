// vekarchive-csv export: a whole list as CSV, in UTF-8, with a header row, in list order.
#pragma once

#include <string>

#include "csv/archive_access.h"

namespace csv {

// To the file `name` (created or emptied, never an archive file), or to standard output when
// the name is empty. Returns the exit status.
int run_export(Kind kind, const std::string& name);

// One record's CSV row, with its CR LF: fields quoted where RFC 4180 needs it.
void append_row(std::string& row, Kind kind, const RecordTexts& texts);

}  // namespace csv
