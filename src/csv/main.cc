// vekarchive-csv: the archive in and out of CSV, and a check of its files.
#include "csv/run.h"
#include "platform/messages.h"

int main(int argc, char** argv) {
  platform::start_messages(argv[0], false);
  return csv::run(argc, argv);
}
