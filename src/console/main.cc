// The entry point: connects the run to the real standard streams.
#include "console/command_line.h"
#include "console/main_menu.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  platform::take_arguments(argc, argv);
  // Answered before the run shows or opens anything, so that a mistyped argument touches no file.
  CommandLine line = read_command_line(argc, argv);
  if (line.request != Request::kRun) return answer_command_line(line);
  if (int status = enter_directories(line); status != 0) return status;
  return run();
}
