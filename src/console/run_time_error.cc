// The run-time error report. Addresses are offsets into the object that holds them (the
// executable itself for the program's own code), so `addr2line -e vekarchive 0x...` names the
// line of the call; a return address is moved back by one byte into its call instruction.
#include "console/run_time_error.h"

#include <cstdint>
#include <cstdio>

#include "console/dialogue.h"
#include "platform/call_chain.h"
#include "platform/io.h"

namespace {

constexpr int kMaxTraceLines = 21;

void format_place(const void* address, char* hex) {
  std::uintptr_t value = platform::place_in_object(address);
  std::snprintf(hex, 9, "%08X", static_cast<unsigned>(value & 0xFFFFFFFFu));
}

const void* call_site(const void* return_address) {
  return static_cast<const char*>(return_address) - 1;
}

}  // namespace

void prepare_run_time_error() {
  void* frames[2];
  (void)platform::call_chain(frames, 2);  // the unwinder's first walk finds the program's tables
}

void stop_on_exhausted_memory(const void* place) {
  char hex[9];
  format_place(call_site(place), hex);
  char report[40];
  std::snprintf(report, sizeof report, "Run time error  203 at 0x%s", hex);
  show_line(report);
  flush_output();

  void* frames[kMaxTraceLines + 2];
  int count = platform::call_chain(frames, kMaxTraceLines + 2);
  // frames[0] is this function and frames[1] the allocation that failed; the trace starts with
  // the routine that asked for the node.
  char line[16];
  int shown = 0;
  for (int i = 2; i < count && shown < kMaxTraceLines; ++i, ++shown) {
    format_place(call_site(frames[i]), hex);
    int n = std::snprintf(line, sizeof line, "  0x%s\r\n", hex);
    platform::ignore(
        platform::write_stream(platform::streams.err, line, static_cast<std::size_t>(n)),
        "a trace that standard error does not take has nowhere else to go");
  }
  throw Stop{kStatusExhaustedMemory};
}
