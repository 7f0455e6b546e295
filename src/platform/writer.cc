// The buffered writer's way to its descriptor.
#include "platform/writer.h"

#include "platform/io.h"

namespace platform {

namespace {

Result write_out(const Writer& writer, const void* data, std::size_t size) {
  return writer.stream ? write_stream(writer.fd, data, size) : write_all(writer.fd, data, size);
}

}  // namespace

Result flush(Writer& writer) {
  if (writer.used > 0 && writer.failure.ok())
    writer.failure = write_out(writer, writer.buffer, writer.used);
  // Emptied even after a failed write: append_text copies right after a flush without looking at
  // the result, and needs the room.
  writer.used = 0;
  return writer.failure;
}

void append_large(Writer& writer, const void* data, std::size_t size) {
  ignore(flush(writer), kKeptInWriter);
  // The buffer is empty here, so the whole capacity counts: with 65536 bytes and 65000 waiting, a
  // piece of 1000 forces the flush, then waits at the start.
  if (size <= writer.capacity && size < writer.direct) {
    std::memcpy(writer.buffer, data, size);
    writer.used = size;
  } else if (writer.failure.ok()) {
    writer.failure = write_out(writer, data, size);
  }
}

}  // namespace platform
