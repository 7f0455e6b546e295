// vekarchive-utf8: runs the archive program, which speaks code page 437, for a user at a UTF-8
// terminal or a script that writes UTF-8, converting every byte that passes both ways.
#include "utf8/run.h"

int main(int argc, char** argv) {
  return utf8::run(argc, argv);
}
