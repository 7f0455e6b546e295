// The messages on Windows: the English texts as they stand, since the C library there has no
// catalogues to take a translation from. Plain lines end in LF as on Linux, which the console,
// cmd and PowerShell all take as a line end, so that a script reads both builds alike.
#include "platform/messages.h"

namespace platform {

void start_messages(const char*, bool) {}

const char* translate(const char* english) {
  return english;
}

const char* translate_plural(const char* one, const char* many, unsigned long long count) {
  return count == 1 ? one : many;
}

const char* plain_line_end() {
  return "\n";
}

}  // namespace platform
