// The entry point: connects the run to the real standard streams.
#include <csignal>

#include "console/main_menu.h"
#include "platform/faults.h"

int main() {
  // A closed standard output must not end the run before the save: its writes fail instead.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef VEKARCHIVE_FAULTS
  platform::faults::arm_from_environment();
#endif
  return run();
}
