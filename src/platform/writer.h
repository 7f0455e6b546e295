// A buffered writer to one descriptor: bytes wait in a buffer that its owner gives it and reach
// the descriptor in large writes, each looped on short writes and retried on EINTR.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/file.h"
#include "platform/result.h"

namespace platform {

struct Writer {
  Descriptor fd = kNoDescriptor;
  bool stream = false;  // a standard stream rather than a file (a write to it changes no file)
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
  // A piece of this many bytes or more goes to the descriptor as it is, after what waits, which
  // saves copying it; a piece longer than the buffer always does.
  std::size_t direct = 0;
  // The first failure of a write; from then on nothing more reaches the descriptor, and what is
  // appended is dropped.
  Result failure;
};

// A writer to `file` (which must stay open while the writer is used), or to the standard
// stream `fd`, through `capacity` bytes of `buffer` (at least 64 KiB, so that every short text
// fits at once), empty and without a failure; `direct` is the capacity and one more.
inline void begin_writing_stream(Writer& writer, Descriptor fd, char* buffer,
                                 std::size_t capacity) {
  writer = Writer{};
  writer.fd = fd;
  writer.stream = true;
  writer.buffer = buffer;
  writer.capacity = capacity;
  writer.direct = capacity + 1;
}
inline void begin_writing(Writer& writer, const File& file, char* buffer, std::size_t capacity) {
  begin_writing_stream(writer, file.fd(), buffer, capacity);
  writer.stream = false;
}

// Writes what waits in the buffer; returns the writer's first failure, if any.
Result flush(Writer& writer);

// Why a flush on the way may drop what it returns: the writer keeps its first failure, and its
// last flush returns it.
inline constexpr const char* kKeptInWriter = "the writer keeps the failure for its last flush";

// Bytes of any length; those that do not fit, or of `direct` bytes or more, go straight to the
// descriptor after a flush.
void append_large(Writer& writer, const void* data, std::size_t size);

inline void append(Writer& writer, const void* data, std::size_t size) {
  if (writer.capacity - writer.used < size || size >= writer.direct) {
    append_large(writer, data, size);
    return;
  }
  // The count moves on before the copy, which the compiler cannot tell from the writer itself.
  char* to = writer.buffer + writer.used;
  writer.used += size;
  std::memcpy(to, data, size);
}

// The first `length` characters of a text kept in a fixed array, such as a field's: the whole
// array is copied, one copy of a size known in advance, and the writer moves on by `length`.
template <std::size_t Size>
inline void append_text(Writer& writer, const char (&text)[Size], std::size_t length) {
  if (writer.capacity - writer.used < Size) ignore(flush(writer), kKeptInWriter);
  std::memcpy(writer.buffer + writer.used, text, Size);
  writer.used += length < Size ? length : Size;
}

}  // namespace platform
