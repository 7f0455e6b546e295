// The pieces of a message put in the places its translation gives them, and the plain lines
// of help, version and the companions' reports: the same on every system.
#include "platform/messages.h"

#include <string>

namespace platform {

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string text;
  text.reserve(pattern.size() + 64);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
      text += '{';
      ++i;
      continue;
    }
    if (c == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9') {
      auto number = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (number < values.size()) text += values.begin()[number];
      i += 2;
      continue;
    }
    text += c;
  }
  return text;
}

std::string plain_lines(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 32);
  for (char c : text) {
    if (c == '\n')
      lines += plain_line_end();
    else
      lines += c;
  }
  return lines;
}

}  // namespace platform
