// vekarchive-csv from its command line to its exit status, for main and for in-process drivers.
#pragma once

namespace csv {

int run(int argc, const char* const* argv);

}  // namespace csv
