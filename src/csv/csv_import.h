// vekarchive-csv import: the rows of a CSV file added to a list, or put in its place, all of
// them or none, saved as the program saves and under the archive's lock.
#pragma once

#include <string>

#include "csv/archive_access.h"

namespace csv {

// Says on standard output what the import changed: the records added, or for --replace the
// records that differ from the list replaced, the first of them field by field. A dry run says
// what it would change and writes nothing. A name of "-" is standard input. Returns the exit
// status.
int run_import(Kind kind, const std::string& name, bool replace, bool dry_run);

}  // namespace csv
