// The keys in what the user's terminal sends while a line is edited: UTF-8 characters, the
// control keys, and the escape sequences of the arrows, Home, End and Delete. An escape
// sequence is taken whole, however the reads cut it, and is never a character of the line: one
// that means nothing here is a key of its own that rings the bell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/line_editor.h"
#include "platform/terminal.h"

namespace utf8 {

enum class KeyKind {
  kCharacter,   // a character for the line
  kCommand,     // an editing command
  kEnter,       // the line is done
  kEndOfInput,  // the end-of-file key (^D)
  kSignal,      // the interrupt or quit key (^C, ^\), which the program's terminal turns into
                // its signal
  kNoMeaning,   // the bell
};

struct Key {
  KeyKind kind = KeyKind::kNoMeaning;
  // Of a kCharacter, a kCommand and a kSignal (the key itself) alone.
  char32_t character = 0;
  platform::EditCommand command = platform::EditCommand::kLeft;
  unsigned char byte = 0;
};

struct KeyReader {
  std::string pending;  // the start of a key that the last read cut
};

// Appends the keys that `bytes` complete to `keys`. `terminal` tells the user's own keys for
// erase, kill, word erase, interrupt, quit and end of file, which count before the usual ones.
void read_keys(KeyReader& reader, const platform::LineEditing& terminal, std::string_view bytes,
               std::vector<Key>& keys);

}  // namespace utf8
