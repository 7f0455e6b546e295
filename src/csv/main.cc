// vekarchive-csv: the archive in and out of CSV, and a check of its files.
#include <csignal>

#include "csv/run.h"
#include "platform/faults.h"

int main(int argc, char** argv) {
  // A closed standard output must not end a run in the middle of a save: its writes fail
  // instead, and the failure is reported.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef VEKARCHIVE_FAULTS
  platform::faults::arm_from_environment();
#endif
  return csv::run(argc, argv);
}
