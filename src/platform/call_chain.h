// The chain of calls that led to the caller, and where a code address lies in the object (the
// executable or a library) that holds it: what the run-time error report shows.
#pragma once

#include <cstdint>

namespace platform {

// frames[0] is the return address into the caller of call_chain, frames[1] into the caller's
// caller, and so on: up to `size` of them; returns how many.
int call_chain(void** frames, int size);

// `address` as an offset into the object loaded in the process that holds it, which addr2line
// resolves in that file; the address itself where it lies in no object.
std::uintptr_t place_in_object(const void* address);

}  // namespace platform
