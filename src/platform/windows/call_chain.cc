// The chain of calls from the unwinder that the program carries for its exceptions, and the
// module that holds a code address.
#include "platform/call_chain.h"

#include <unwind.h>

#include "platform/windows/system.h"

namespace platform {

namespace {

struct Trace {
  void** frames;
  int size;
  int count;  // -1 until the frame of call_chain itself has been passed
};

_Unwind_Reason_Code take_frame(_Unwind_Context* context, void* argument) {
  auto* trace = static_cast<Trace*>(argument);
  _Unwind_Ptr address = _Unwind_GetIP(context);
  if (address == 0) return _URC_END_OF_STACK;
  if (trace->count >= 0) trace->frames[trace->count] = reinterpret_cast<void*>(address);
  return ++trace->count == trace->size ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

[[gnu::noinline]] int call_chain(void** frames, int size) {
  Trace trace{frames, size, -1};
  _Unwind_Backtrace(take_frame, &trace);
  return trace.count < 0 ? 0 : trace.count;
}

std::uintptr_t place_in_object(const void* address) {
  auto value = reinterpret_cast<std::uintptr_t>(address);
  HMODULE module = nullptr;
  if (value != 0 &&
      ::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module) != 0 &&
      module != nullptr)
    value -= reinterpret_cast<std::uintptr_t>(module);
  return value;
}

}  // namespace platform
