// What an import changes in the list it replaces, and what a mend changes in a file: the records
// that differ, told field by field, so that what a spreadsheet changed on its way, or what a
// mend takes from a damaged file, is seen before or as it lands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "csv/archive_access.h"
#include "csv/import_rows.h"

namespace csv {

inline constexpr std::size_t kShownChanges = 20;
inline constexpr std::size_t kAllChanges = std::numeric_limits<std::size_t>::max();

struct Changes {
  std::size_t shown_at_most = kShownChanges;  // records told field by field; kAllChanges: all
  std::string before;  // what begins each line: "games.dat: " where two files are told at once
  std::size_t differing = 0;  // records that differ, that only the rows have, or only the list
  // The lines of the first `shown_at_most` of them, one a field, each ending in CR LF:
  // record N: titolo: «old» → «new».
  std::string lines;
};

// Compares the list that `reader` reads from its start, as the program's load has it, with the
// rows in their order. Fails when the list could not be read.
platform::Result compare_with_list(ArchiveReader& reader, Kind kind, const ParsedRows& parsed,
                                   Changes& changes);

// Tells what the load and save do to record `number` of a file, `record` as the file holds it
// and `normal` as the save writes it back: each slot that differs, the bytes it holds up to the
// last that is not zero (the spare ones too) against the text kept. Nothing for a regular one.
void tell_mended(Changes& changes, Kind kind, std::uint64_t number, const unsigned char* record,
                 const unsigned char* normal);

// The lines, then how many records were not told, where some were not.
void put_changes(Output& out, const Changes& changes);

}  // namespace csv
