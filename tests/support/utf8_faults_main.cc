// vekarchive-utf8's fault executable: the companion itself, with the fault switches armed from
// its environment (VEKARCHIVE_FAIL_PIPE=k and the others of platform/faults.h). The program it
// starts beside it is the real one, which arms nothing.
#include "platform/faults.h"
#include "utf8/run.h"

int main(int argc, char** argv) {
  platform::faults::arm_from_environment();
  return utf8::run(argc, argv);
}
