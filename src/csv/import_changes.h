// What an import changes in the list it replaces: the records that differ, told field by field,
// so that what a spreadsheet changed on its way is seen before or as it lands.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "csv/archive_access.h"
#include "csv/import_rows.h"

namespace csv {

inline constexpr std::size_t kShownChanges = 20;

struct Changes {
  std::size_t differing = 0;  // records that differ, that only the rows have, or only the list
  // The first kShownChanges of them, a line each field: record N: titolo: «old» → «new».
  std::vector<std::string> lines;
};

// Compares the list that `reader` reads from its start, as the program's load has it, with the
// rows in their order. Fails when the list could not be read.
platform::Result compare_with_list(ArchiveReader& reader, Kind kind, const ParsedRows& parsed,
                                   Changes& changes);

}  // namespace csv
