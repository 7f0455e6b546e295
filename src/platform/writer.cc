// The buffered writer's way to its descriptor.
#include "platform/writer.h"

#include "platform/io.h"

namespace platform {

namespace {

void begin(Writer& writer, int fd, bool stream, char* buffer, std::size_t capacity) {
  writer = Writer{};
  writer.fd = fd;
  writer.stream = stream;
  writer.buffer = buffer;
  writer.capacity = capacity;
  writer.direct = capacity + 1;
}

Result write_out(const Writer& writer, const void* data, std::size_t size) {
  return writer.stream ? write_stream(writer.fd, data, size) : write_all(writer.fd, data, size);
}

}  // namespace

void begin_writing(Writer& writer, const File& file, char* buffer, std::size_t capacity) {
  begin(writer, file.fd(), false, buffer, capacity);
}

void begin_writing_stream(Writer& writer, int fd, char* buffer, std::size_t capacity) {
  begin(writer, fd, true, buffer, capacity);
}

Result flush(Writer& writer) {
  if (writer.used > 0 && writer.failure.ok())
    writer.failure = write_out(writer, writer.buffer, writer.used);
  writer.used = 0;
  return writer.failure;
}

void append_large(Writer& writer, const void* data, std::size_t size) {
  flush(writer);
  if (size <= writer.capacity && size < writer.direct) {
    std::memcpy(writer.buffer, data, size);
    writer.used = size;
  } else if (writer.failure.ok()) {
    writer.failure = write_out(writer, data, size);
  }
}

}  // namespace platform
