// vekarchive-csv check: both archive files read as the program's load reads them, with every
// irregularity that the load would mend without a word, and, on request, both written back in
// the form the program's save gives them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "csv/archive_access.h"

namespace csv {

// The irregularities of one record, one line each ("record 3: titolo: spare bytes not zero").
void irregularities(Kind kind, const unsigned char* record, std::size_t number,
                    std::vector<std::string>& found);

struct CheckChoice {
  bool fix = false;          // both files written back in normal form where they need it
  bool force = false;        // even one that does not look like an archive file
  bool all_changes = false;  // every record that the mend changes told, not only the first 20
};

// A file looks like no archive file when more than half of its whole records, and at least
// this many, are irregular: the program's saves write none, so a shifted file or a file of
// another kind shows it in nearly every record, while a damaged archive shows it in a few.
inline constexpr std::size_t kForeignAtLeast = 3;

// Returns the exit status: 0 when both files are regular (or, with `fix`, are so afterwards).
int run_check(const CheckChoice& choice);

}  // namespace csv
