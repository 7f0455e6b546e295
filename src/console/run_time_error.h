// The stop on exhausted memory: the run-time error report and exit status 203.
#pragma once

inline constexpr int kStatusExhaustedMemory = 203;

// Loads what the report needs while memory is still there, so that it can be made without.
void prepare_run_time_error();

// Shows "Run time error  203 at 0x" and the place (an address given as an offset into the
// executable, which addr2line resolves), writes the chain of calls to standard error, innermost
// first, and stops the run with status 203. Nothing is saved.
[[noreturn]] void stop_on_exhausted_memory(const void* place);
