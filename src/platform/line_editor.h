// The line editor of vekarchive-utf8 (libedit, which only that program links): one line edited
// with the keys and commands it is handed, drawn into a text of its owner's, and the earlier
// lines of the run to go back to.
//
// The library never reads the user's terminal, never changes its modes and never writes to it:
// the owner hands it each key, and writes out what it draws. Its own terminal, whose modes the
// library sets as it likes and whose size it reads, is a pseudo-terminal that nobody else uses,
// given the user's window size. Characters are UTF-8 both ways, whatever the user's locale.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// What the editor can be asked to do with its line, one command of the library each.
enum class EditCommand {
  kLeft,
  kRight,
  kHome,
  kEnd,
  kDeleteNext,      // the character under the cursor; the bell at the end of the line
  kDeletePrevious,  // the character before the cursor, a whole UTF-8 character
  kDeleteWord,      // the word before the cursor
  kKillLine,        // the whole line
  kKillToEnd,       // from the cursor to the end
  kPrevious,        // the run's line before the one shown
  kNext,
};

struct EditorParts;  // the library's state, behind this layer

struct LineEditor {
  std::unique_ptr<EditorParts> parts;

  LineEditor();
  ~LineEditor();
  LineEditor(LineEditor&& other) noexcept;
  LineEditor& operator=(LineEditor&& other) noexcept;
};

// Opens the editor. What it draws is appended to `*screen`, which must outlive it. Fails where
// the C library has no UTF-8 character type, or no pseudo-terminal can be had for it.
Result open_line_editor(LineEditor& editor, std::string* screen);
bool is_open(const LineEditor& editor);

// The text that stands before the line, already on the screen (UTF-8).
void set_prompt(LineEditor& editor, std::string_view prompt);
// A new, empty line: the prompt and the line drawn from the cursor on, which stands at the
// start of the prompt.
void begin_line(LineEditor& editor);
void insert(LineEditor& editor, char32_t character);
void edit(LineEditor& editor, EditCommand command);
// The prompt and the line drawn again from the cursor on, which stands at the start of the
// prompt, wherever the editor believes it had drawn them.
void redraw(LineEditor& editor);
void end_line(LineEditor& editor);

// The line being edited, in UTF-8, and how many of its bytes stand before the cursor.
std::string_view line(const LineEditor& editor);
std::size_t cursor(const LineEditor& editor);
// Keeps `text` among the run's lines for kPrevious and kNext; nothing of it is written anywhere.
void remember(LineEditor& editor, std::string_view text);

// The editor takes the window size of the terminal `terminal_fd`.
void resize(LineEditor& editor, int terminal_fd);
// The columns of the window, as the editor knows them (at least 1).
std::size_t columns(const LineEditor& editor);
// The columns that UTF-8 text takes on the screen; a character the C library cannot tell
// the width of takes none.
std::size_t display_width(std::string_view text);

}  // namespace platform
