// The entry point: connects the run to the real standard streams.
#include "console/command_line.h"
#include "console/main_menu.h"
#include "platform/environment.h"
#include "platform/messages.h"

int main(int argc, char** argv) {
  platform::take_arguments(argc, argv);
  // Under vekarchive-utf8 all the program writes, its messages too, is code page 437, which
  // the relay converts.
  platform::start_messages(argv[0], platform::environment("VEKARCHIVE_UTF8") != nullptr);
  // Answered before the run shows or opens anything, so that a mistyped argument touches no file.
  CommandLine line = read_command_line(argc, argv);
  if (line.request != Request::kRun) return answer_command_line(line);
  if (int status = enter_directories(line); status != 0) return status;
  return run();
}
