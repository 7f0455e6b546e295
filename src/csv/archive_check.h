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

// Returns the exit status: 0 when both files are regular (or, with `fix`, are so afterwards).
int run_check(bool fix);

}  // namespace csv
