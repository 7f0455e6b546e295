// The chain of calls from the unwinder that the program carries for its exceptions, and the
// objects that hold code addresses from the dynamic linker.
#include "platform/call_chain.h"

#include <dlfcn.h>
#include <unwind.h>

namespace platform {

namespace {

// Straight from the unwinder: the C library's backtrace would first load a shared copy of it,
// at every start.
struct Trace {
  void** frames;
  int size;
  int count;  // -1 until the frame of call_chain itself has been passed
};

_Unwind_Reason_Code take_frame(_Unwind_Context* context, void* argument) {
  auto* trace = static_cast<Trace*>(argument);
  _Unwind_Ptr address = _Unwind_GetIP(context);
  if (address == 0) return _URC_END_OF_STACK;  // the outermost frame, which no call made
  if (trace->count >= 0) trace->frames[trace->count] = reinterpret_cast<void*>(address);
  return ++trace->count == trace->size ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

// Never inlined: its own frame is the one passed over.
[[gnu::noinline]] int call_chain(void** frames, int size) {
  Trace trace{frames, size, -1};
  _Unwind_Backtrace(take_frame, &trace);
  return trace.count < 0 ? 0 : trace.count;
}

std::uintptr_t place_in_object(const void* address) {
  auto value = reinterpret_cast<std::uintptr_t>(address);
  Dl_info info;
  if (value != 0 && ::dladdr(address, &info) != 0 && info.dli_fbase != nullptr)
    value -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  return value;
}

}  // namespace platform
