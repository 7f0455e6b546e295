// The fault executable: the program itself, with the fault switches armed from its environment
// (VEKARCHIVE_FAIL_WRITE=k and the others of platform/faults.h), for the end-to-end tests.
//
// It also replaces the global operator new and delete, so that any allocation of the process
// can fail: VEKARCHIVE_FAIL_HEAP=k makes the k-th allocation from main on throw std::bad_alloc
// (a nothrow form returns nullptr), and VEKARCHIVE_COUNT_HEAP=1 writes the number of
// allocations of the run to standard error at its end. Without either, every allocation is
// the plain malloc it stands for.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#else
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "console/main_menu.h"
#include "platform/faults.h"

namespace {

bool heap_counted = false;  // from main on, where a variable asks for it
long heap_allocations = 0;
long heap_failing = 0;  // the allocation that fails, counting from 1; 0 for none

#if defined(_WIN32)
// Windows' C library frees aligned memory only through a call of its own: every allocation is
// an aligned one there, so that each delete can take the same call.
void* allocate(std::size_t size, std::size_t alignment) {
  if (heap_counted && ++heap_allocations == heap_failing) return nullptr;
  if (size == 0) size = 1;
  return ::_aligned_malloc(
      size, alignment > alignof(std::max_align_t) ? alignment : alignof(std::max_align_t));
}

void release(void* memory) {
  ::_aligned_free(memory);
}
#else
void* allocate(std::size_t size, std::size_t alignment) {
  if (heap_counted && ++heap_allocations == heap_failing) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* memory = nullptr;
  return ::posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void release(void* memory) {
  std::free(memory);
}
#endif

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* memory = allocate(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

long from_environment(const char* variable) {
  const char* value = std::getenv(variable);
  return value == nullptr ? 0 : std::strtol(value, nullptr, 10);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*tag*/) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* memory) noexcept {
  release(memory);
}
void operator delete[](void* memory) noexcept {
  release(memory);
}
void operator delete(void* memory, std::size_t /*size*/) noexcept {
  release(memory);
}
void operator delete[](void* memory, std::size_t /*size*/) noexcept {
  release(memory);
}
void operator delete(void* memory, std::align_val_t /*alignment*/) noexcept {
  release(memory);
}
void operator delete[](void* memory, std::align_val_t /*alignment*/) noexcept {
  release(memory);
}
void operator delete(void* memory, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
  release(memory);
}
void operator delete[](void* memory, std::size_t /*size*/,
                       std::align_val_t /*alignment*/) noexcept {
  release(memory);
}
void operator delete(void* memory, const std::nothrow_t& /*tag*/) noexcept {
  release(memory);
}
void operator delete[](void* memory, const std::nothrow_t& /*tag*/) noexcept {
  release(memory);
}
void operator delete(void* memory, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
  release(memory);
}
void operator delete[](void* memory, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
  release(memory);
}

int main() {
  platform::faults::arm_from_environment();
  heap_failing = from_environment("VEKARCHIVE_FAIL_HEAP");
  const bool report_count = from_environment("VEKARCHIVE_COUNT_HEAP") != 0;
  heap_counted = heap_failing > 0 || report_count;
  int status = run();
  if (report_count) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "heap allocations: %ld\n", heap_allocations);
#if defined(_WIN32)
    // The C library's descriptors are text by default there, which would end the line in CR LF.
    (void)::_setmode(2, _O_BINARY);
    if (n > 0) (void)!::_write(2, line, static_cast<unsigned>(n));
#else
    if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(n));
#endif
  }
  return status;
}
