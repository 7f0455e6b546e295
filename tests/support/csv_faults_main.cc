// vekarchive-csv's fault executable: the companion itself, with the fault switches armed from
// its environment (VEKARCHIVE_FAIL_WRITE=k and the others of platform/faults.h).
#include "csv/run.h"
#include "platform/faults.h"

int main(int argc, char** argv) {
  platform::faults::arm_from_environment();
  return csv::run(argc, argv);
}
