// The console's ^C, ^Break and closing of the window as the ending signals of the POSIX half.
// Not yet handled: the console's default, which ends the process at once.
#include "platform/interrupts.h"

namespace platform {

namespace {
int pending = 0;
int held = 0;
}  // namespace

void watch_interrupts(const char* /*line*/, Descriptor /*error_stream*/) {}

void heed_interrupts() {}

int pending_interrupt() {
  return pending;
}

void hold_interrupts() {}

int held_interrupt() {
  return held;
}

void end_watching() {}

}  // namespace platform
