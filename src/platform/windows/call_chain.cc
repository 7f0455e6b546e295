// The chain of calls from the system's own walk of the stack (by the unwind tables that every
// x64 function has), and the module (the executable or a DLL) that holds a code address.
#include "platform/call_chain.h"

#include "platform/windows/system.h"

namespace platform {

namespace {

// The module that holds the address, or nullptr. A module's handle is the address it was
// loaded at.
HMODULE module_of(const void* address) {
  HMODULE module = nullptr;
  if (address == nullptr || ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                 static_cast<LPCWSTR>(address), &module) == 0)
    return nullptr;
  return module;
}

}  // namespace

// Never inlined: its own frame is the one passed over. The walk takes no memory of the heap,
// which may be gone. It ends where a return address lies in no module: the start of the
// thread, which no call of the program or of a DLL made (under wine, the host's own frames).
[[gnu::noinline]] int call_chain(void** frames, int size) {
  if (size <= 0) return 0;
  int count = ::RtlCaptureStackBackTrace(1, static_cast<DWORD>(size), frames, nullptr);
  for (int i = 0; i < count; ++i) {
    if (module_of(frames[i]) == nullptr) return i;
  }
  return count;
}

// The offset is the one in the module's image, which addr2line resolves once the image's base
// (0x140000000 for the executable) is added to it.
std::uintptr_t place_in_object(const void* address) {
  auto value = reinterpret_cast<std::uintptr_t>(address);
  if (HMODULE module = module_of(address); module != nullptr)
    value -= reinterpret_cast<std::uintptr_t>(module);
  return value;
}

}  // namespace platform
