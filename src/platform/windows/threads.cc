// The cores the process may use, by its affinity mask.
#include "platform/threads.h"

#include <bit>

#include "platform/windows/system.h"

namespace platform {

std::size_t usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0 || process == 0)
    return 1;
  // A process spread over several processor groups has no one mask: all of them are its own.
  DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  std::size_t count = static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
  if (::GetActiveProcessorGroupCount() > 1 && all > count) count = all;
  return count > 0 ? count : 1;
}

}  // namespace platform
