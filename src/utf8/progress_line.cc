// The progress line's messages read from their pipe and drawn.
#include "utf8/progress_line.h"

#include <cerrno>

#include "platform/io.h"

namespace utf8 {

namespace {

// Far more than any message of the program; a longer one is cut there.
constexpr std::size_t kLongestMessage = 160;

constexpr const char* kOnlyAScreen =
    "a progress line that the terminal does not take changes nothing but the screen";

void write_to_screen(const ProgressLine& line, const std::string& bytes) {
  platform::ignore(platform::write_stream(line.to, bytes.data(), bytes.size()), kOnlyAScreen);
}

void take(ProgressLine& line, std::string_view bytes) {
  for (char byte : bytes) {
    if (byte == '\n') {
      line.latest = line.partial;
      line.partial.clear();
    } else if (line.partial.size() < kLongestMessage) {
      line.partial += byte;
    }
  }
}

}  // namespace

void take_messages(ProgressLine& line) {
  while (line.from >= 0) {
    char buffer[4096];
    std::size_t got = 0;
    platform::Result r = platform::read_some(line.from, buffer, sizeof buffer, got);
    if (r.error == EAGAIN || r.error == EWOULDBLOCK) return;
    if (got == 0) {  // the program has ended, or failed its pipe: its line with it
      line.from = -1;
      line.source = platform::File();
      line.partial.clear();
      line.latest.clear();
      return;
    }
    take(line, std::string_view(buffer, got));
  }
}

void draw(ProgressLine& line) {
  if (line.latest.empty() || line.latest == line.drawn) return;
  // Each byte of code page 437 takes one column, its control bytes' glyphs too.
  std::string out = "\r";
  for (char byte : line.latest) {
    if (is_control(static_cast<unsigned char>(byte)))
      out += control_glyph(static_cast<unsigned char>(byte));
    else
      convert(line.converter, std::string_view(&byte, 1), out);
  }
  std::size_t columns = line.latest.size();
  if (columns < line.width) out.append(line.width - columns, ' ');
  write_to_screen(line, out);
  line.drawn = line.latest;
  if (columns > line.width) line.width = columns;
}

void hide(ProgressLine& line) {
  if (line.width == 0) return;
  write_to_screen(line, "\r" + std::string(line.width, ' ') + "\r");
  line.width = 0;
  line.drawn.clear();
}

}  // namespace utf8
