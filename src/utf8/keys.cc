// Keys from the bytes of the user's terminal: UTF-8 decoded strictly, escape sequences parsed
// whole (ECMA-48's CSI and SS3 forms), control bytes looked up.
#include "utf8/keys.h"

#include <cstddef>

namespace utf8 {

namespace {

using platform::EditCommand;

constexpr char kEscape = '\x1B';
constexpr char32_t kReplacement = 0xFFFD;
// Longer than any sequence a terminal sends for a key: what runs on so long is no key, and
// waits no more.
constexpr std::size_t kLongestSequence = 32;

Key command(EditCommand which) {
  Key key;
  key.kind = KeyKind::kCommand;
  key.command = which;
  return key;
}

Key of_kind(KeyKind kind) {
  Key key;
  key.kind = kind;
  return key;
}

Key character(char32_t c) {
  Key key;
  key.kind = KeyKind::kCharacter;
  key.character = c;
  return key;
}

bool is(unsigned char byte, int key) {
  return key >= 0 && byte == static_cast<unsigned char>(key);
}

Key control_key(const platform::LineEditing& terminal, unsigned char byte) {
  if (is(byte, terminal.interrupt) || is(byte, terminal.quit)) {
    Key key = of_kind(KeyKind::kSignal);
    key.byte = byte;
    return key;
  }
  if (is(byte, terminal.end_of_file)) return of_kind(KeyKind::kEndOfInput);
  if (is(byte, terminal.erase)) return command(EditCommand::kDeletePrevious);
  if (is(byte, terminal.kill)) return command(EditCommand::kKillLine);
  if (is(byte, terminal.word_erase)) return command(EditCommand::kDeleteWord);
  switch (byte) {
    case '\r':
    case '\n':
      return of_kind(KeyKind::kEnter);
    case 0x7F:
    case '\b':
      return command(EditCommand::kDeletePrevious);
    case 0x01:
      return command(EditCommand::kHome);
    case 0x02:
      return command(EditCommand::kLeft);
    case 0x05:
      return command(EditCommand::kEnd);
    case 0x06:
      return command(EditCommand::kRight);
    case 0x0B:
      return command(EditCommand::kKillToEnd);
    case 0x0E:
      return command(EditCommand::kNext);
    case 0x10:
      return command(EditCommand::kPrevious);
    case 0x15:
      return command(EditCommand::kKillLine);
    case 0x17:
      return command(EditCommand::kDeleteWord);
    default:
      return of_kind(KeyKind::kNoMeaning);
  }
}

// The key of a cursor key's final letter, in both the CSI and the SS3 forms.
Key cursor_key(char final) {
  switch (final) {
    case 'A':
      return command(EditCommand::kPrevious);
    case 'B':
      return command(EditCommand::kNext);
    case 'C':
      return command(EditCommand::kRight);
    case 'D':
      return command(EditCommand::kLeft);
    case 'H':
      return command(EditCommand::kHome);
    case 'F':
      return command(EditCommand::kEnd);
    default:
      return of_kind(KeyKind::kNoMeaning);
  }
}

// ESC [ parameters final: the cursor keys, and Home, End and Delete as ESC [ n ~. A modifier
// (ESC [ 1 ; 5 D for ^Left) makes another key, which means nothing here.
Key control_sequence(std::string_view parameters, char final) {
  if (final == '~') {
    if (parameters == "1" || parameters == "7") return command(EditCommand::kHome);
    if (parameters == "4" || parameters == "8") return command(EditCommand::kEnd);
    if (parameters == "3") return command(EditCommand::kDeleteNext);
    return of_kind(KeyKind::kNoMeaning);
  }
  if (parameters.empty() || parameters == "1") return cursor_key(final);
  return of_kind(KeyKind::kNoMeaning);
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The UTF-8 character at the start of `bytes`: its length and value. 0 when `bytes` holds only
// a well-formed start of one; a byte that starts none (an overlong form, a surrogate, past
// U+10FFFF) is taken alone, as U+FFFD.
std::size_t utf8_character(std::string_view bytes, char32_t& value) {
  unsigned char lead = static_cast<unsigned char>(bytes[0]);
  value = kReplacement;
  if (lead < 0x80) {
    value = lead;
    return 1;
  }
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0) return 1;
  // The second byte's range, which alone rules out the forms that are not allowed.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  char32_t decoded = lead & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (i == bytes.size()) return 0;
    unsigned char next = static_cast<unsigned char>(bytes[i]);
    if (i == 1 ? next < low || next > high : !is_continuation(next)) return 1;
    decoded = (decoded << 6) | (next & 0x3Fu);
  }
  value = decoded;
  return length;
}

// The key at the start of `bytes`, which begins with ESC: its length, or 0 while it is not
// complete yet.
std::size_t escape_key(std::string_view bytes, Key& key) {
  key = of_kind(KeyKind::kNoMeaning);
  if (bytes.size() < 2) return 0;
  unsigned char second = static_cast<unsigned char>(bytes[1]);
  if (second == '[') {
    std::size_t i = 2;
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F)
      ++i;
    std::size_t parameters_end = i;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F)
      ++i;
    if (i == bytes.size()) return bytes.size() > kLongestSequence ? bytes.size() : 0;
    unsigned char final = static_cast<unsigned char>(bytes[i]);
    // A byte that can end no sequence cuts it short; it is a key of its own.
    if (final < 0x40 || final > 0x7E) return i;
    if (parameters_end == i)
      key = control_sequence(bytes.substr(2, parameters_end - 2), static_cast<char>(final));
    return i + 1;
  }
  if (second == 'O') {
    if (bytes.size() < 3) return 0;
    key = cursor_key(bytes[2]);
    return 3;
  }
  // ESC before a control key is a key of its own, and the control key keeps its meaning;
  // before a character (Alt and the character), it takes the character with it.
  if (second < 0x20 || second == 0x7F) return 1;
  char32_t ignored = 0;
  std::size_t length = utf8_character(bytes.substr(1), ignored);
  return length == 0 ? 0 : 1 + length;
}

}  // namespace

void read_keys(KeyReader& reader, const platform::LineEditing& terminal, std::string_view bytes,
               std::vector<Key>& keys) {
  reader.pending.append(bytes);
  std::string_view rest = reader.pending;
  while (!rest.empty()) {
    unsigned char byte = static_cast<unsigned char>(rest[0]);
    std::size_t length = 1;
    Key key;
    if (rest[0] == kEscape) {
      length = escape_key(rest, key);
    } else if (byte < 0x20 || byte == 0x7F) {
      key = control_key(terminal, byte);
    } else {
      char32_t value = 0;
      length = utf8_character(rest, value);
      // The C1 controls are no characters of a title either.
      key = value >= 0x80 && value < 0xA0 ? of_kind(KeyKind::kNoMeaning) : character(value);
    }
    if (length == 0) break;
    keys.push_back(key);
    rest.remove_prefix(length);
  }
  reader.pending.erase(0, reader.pending.size() - rest.size());
}

}  // namespace utf8
