// vekarchive-csv import: the rows of a CSV file added to a list, or put in its place, all of
// them or none, saved as the program saves and under the archive's lock.
#pragma once

#include <string>

#include "csv/archive_access.h"

namespace csv {

struct ImportChoice {
  bool replace = false;        // the rows in the list's place, not behind it
  bool dry_run = false;        // nothing written: what the import would change said
  bool all_changes = false;    // every record that differs told, not only the first 20
  bool allow_control = false;  // fields may hold control characters
};

// Says on standard output what the import changed: the records added, or for --replace the
// records that differ from the list replaced, the first of them field by field. A replacement
// keeps the file as it was in a copy beside it first, and names it; one that changes no record
// writes nothing. A dry run says what it would change and writes nothing. A name of "-" is
// standard input. Returns the exit status.
int run_import(Kind kind, const std::string& name, const ImportChoice& choice);

}  // namespace csv
