// The entry point: connects the run to the real standard streams.
#include "console/main_menu.h"

int main() {
  return run();
}
