// vekarchive-utf8: runs the archive program, which speaks code page 437, for a user at a UTF-8
// terminal or a script that writes UTF-8, converting every byte that passes both ways.
#include "platform/messages.h"
#include "utf8/run.h"

int main(int argc, char** argv) {
  platform::start_messages(argv[0], false);
  return utf8::run(argc, argv);
}
