// The fault executable: the program itself, with the fault switches armed from its environment
// (VEKARCHIVE_FAIL_WRITE=k and the others of platform/faults.h), for the end-to-end tests.
#include "console/main_menu.h"
#include "platform/faults.h"

int main() {
  platform::faults::arm_from_environment();
  return run();
}
