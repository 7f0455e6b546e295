// vekarchive-csv: the archive in and out of CSV, and a check of its files.
#include "csv/run.h"

int main(int argc, char** argv) {
  return csv::run(argc, argv);
}
