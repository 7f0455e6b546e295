// Fuzz target: the console's readers (a text, a choice, a number) on arbitrary bytes, checked
// against a model of the reading rules written from them alone: each answer is the one the
// rules give, and the readers stop with status 1 exactly where the input has ended.
//
// Input: a header byte, the selector bytes it announces, and the bytes of standard input.
// Header bits 0-2: selectors - 1; bit 7: standard input starts with one line that fills the
// reader's 64 KiB buffer but for a few bytes, so that the rest of the input straddles a refill.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/dialogue.h"
#include "console/number_reader.h"
#include "in_process.h"
#include "platform/io.h"

namespace {

constexpr std::size_t kTextCapacity = 60;
constexpr std::size_t kReaderBuffer = 65536;

// The reading rules over the whole input, one answer at a time. Each function returns false
// when the input has ended where the answer was due.
struct Model {
  const std::string& in;
  std::size_t at = 0;

  void drop_line() {
    while (at < in.size() && in[at++] != '\n') {
    }
  }

  // A line ends at LF, one CR right before the LF belonging to the line end; the last line
  // counts without a line end.
  bool line(std::string& out) {
    if (at >= in.size()) return false;
    std::size_t start = at;
    while (at < in.size() && in[at] != '\n')
      ++at;
    std::size_t end = at;
    if (at < in.size()) {
      ++at;
      if (end > start && in[end - 1] == '\r') --end;
    }
    out = in.substr(start, end - start);
    return true;
  }

  bool text(std::string& out) {
    if (!line(out)) return false;
    if (out.size() > kTextCapacity) out.resize(kTextCapacity);
    return true;
  }

  bool choice(char& out) {
    std::string whole;
    if (!line(whole)) return false;
    out = whole.empty() ? '\r' : whole[0];
    return true;
  }

  static int digit(char c, int base) {
    int value = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : 99;
    return value < base ? value : -1;
  }

  bool number(std::int32_t& out) {
    // Blanks, tabs and line ends (LF, or CR LF) are skipped, across lines.
    for (;;) {
      if (at >= in.size()) return false;
      char c = in[at];
      if (c == ' ' || c == '\t' || c == '\n') {
        ++at;
      } else if (c == '\r' && at + 1 < in.size() && in[at + 1] == '\n') {
        at += 2;
      } else {
        break;
      }
    }
    bool negative = false;
    if (in[at] == '+' || in[at] == '-') negative = in[at++] == '-';
    int base = 10;
    if (at < in.size() && (in[at] == '$' || in[at] == '%')) base = in[at++] == '$' ? 16 : 2;
    // The value in a wide accumulator that saturates far beyond every limit.
    long double value = 0;
    while (at < in.size() && digit(in[at], base) >= 0) {
      if (value < 1e30L) value = value * base + digit(in[at], base);
      ++at;
    }
    if (at < in.size()) drop_line();
    if (base != 16) {
      // Decimal and binary digits give the value itself, which must fit in 32 signed bits.
      if (value > (negative ? 2147483648.0L : 2147483647.0L)) value = 0;
      out = static_cast<std::int32_t>(negative ? -static_cast<long long>(value)
                                               : static_cast<long long>(value));
    } else {
      // Hexadecimal digits, eight significant at most, are the 32 bits in two's complement.
      if (value > 4294967295.0L) value = 0;
      std::uint32_t bits = static_cast<std::uint32_t>(static_cast<unsigned long long>(value));
      if (negative) bits = 0u - bits;
      out = static_cast<std::int32_t>(bits);
    }
    return true;
  }
};

int input_fd = -1;
int null_fd = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (input_fd < 0) {
    input_fd = fuzzing::memory_file("stdin");
    null_fd = fuzzing::memory_file("discarded");
  }
  std::size_t header = data[0];
  std::size_t selectors = (header & 7) + 1;
  if (size < 1 + selectors) return 0;
  const std::uint8_t* kinds = data + 1;
  std::string in;
  if (header & 0x80) {
    std::size_t room = kinds[0] % 64;
    in.assign(kReaderBuffer - room - 1, 'a');
    in.push_back('\n');
  }
  in.append(reinterpret_cast<const char*>(data + 1 + selectors), size - 1 - selectors);

  fuzzing::refill(input_fd, in.data(), in.size());
  fuzzing::clear(null_fd);
  platform::streams = {input_fd, null_fd, null_fd};
  reset_console();

  Model model{in};
  for (std::size_t i = 0;; ++i) {
    int kind = kinds[i % selectors] % 3;
    std::string want_text;
    char want_choice = 0;
    std::int32_t want_number = 0;
    bool answered = kind == 0   ? model.text(want_text)
                    : kind == 1 ? model.choice(want_choice)
                                : model.number(want_number);
    try {
      if (kind == 0) {
        NOMI got = read_text();
        if (got.length > kTextCapacity) fuzzing::finding("a text longer than 60");
        for (std::size_t j = got.length; j < kTextCapacity; ++j)
          if (got.text[j] != 0) fuzzing::finding("a text with bytes beyond its length");
        if (view(got) != want_text) fuzzing::finding("read_text differs from the rules");
      } else if (kind == 1) {
        if (read_choice() != want_choice) fuzzing::finding("read_choice differs from the rules");
      } else {
        std::int32_t got = read_number();
        if (got != want_number) {
          std::fprintf(stderr, "read_number gave %d, the rules %d\n", got, want_number);
          fuzzing::finding("read_number differs from the rules");
        }
      }
    } catch (const Stop& stop) {
      if (answered) fuzzing::finding("a stop where the input still held an answer");
      if (stop.status != kStatusTrouble) fuzzing::finding("a stop with a status other than 1");
      break;
    }
    if (!answered) fuzzing::finding("an answer read beyond the end of the input");
  }
  reset_console();
  return 0;
}
