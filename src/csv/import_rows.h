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
  std::size_t count = 0;         // rows
  std::vector<RowFault> faults;  // the first kMaxReportedFaults, in file order
  std::size_t bad_rows = 0;      // all of them
  bool stopped = false;          // a fault in the header or the quoting ended the reading
};

// Reads the whole CSV text (UTF-8, with or without a byte order mark). The header row must
// name the list's columns; every later row must have one field per column, each of at most 60
// characters that code page 437 has. A fault in the quoting stops the reading there. A large
// text is read in `pieces` pieces at once, by as many threads (0: as many as the machine and
// the text's size call for), with the same result as one reading.
ParsedRows parse_rows(Kind kind, std::string_view data, std::size_t pieces = 0);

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
