// Sets of the signals the programs name, the same on every system once each half numbers them.
#include "platform/signals.h"

#include <cstdint>

namespace platform {

SignalSet signal_set(std::initializer_list<Signal> signals) {
  SignalSet set;
  for (Signal signal : signals)
    set.members |= std::uint64_t{1} << (signal_number(signal) - 1);
  return set;
}

}  // namespace platform
