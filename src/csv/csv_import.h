// vekarchive-csv import: the rows of a CSV file added to a list, or put in its place, all of
// them or none, saved as the program saves and under the archive's lock.
#pragma once

#include <string>

#include "csv/archive_access.h"

namespace csv {

// Returns the exit status.
int run_import(Kind kind, const std::string& name, bool replace);

}  // namespace csv
