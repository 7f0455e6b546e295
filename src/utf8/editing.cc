// The relay's side of the line editor: keys into commands, lines out to the program, and the
// program's output shown around the line being edited.
#include "utf8/editing.h"

#include <cstddef>
#include <vector>

namespace utf8 {

namespace {

using platform::EditCommand;

// The editor's own moves of the cursor, as every terminal of today takes them (ECMA-48).
std::string cursor_up(std::size_t rows) {
  return rows == 0 ? std::string() : "\x1B[" + std::to_string(rows) + "A";
}

std::string cursor_right(std::size_t columns) {
  return columns == 0 ? std::string() : "\x1B[" + std::to_string(columns) + "C";
}

constexpr std::string_view kClearToEnd = "\x1B[J";

// Keeps `shown_line` as what the screen shows after `out`: what follows its last line end, or
// the line grown by all of it.
void follow(std::string& shown_line, std::string_view out) {
  std::size_t last = out.find_last_of("\r\n");
  if (last == std::string_view::npos) {
    shown_line.append(out);
  } else {
    shown_line.assign(out.substr(last + 1));
  }
}

// From the end of the shown line, where the cursor stands, to its start.
std::string to_line_start(const Editing& editing) {
  std::size_t columns = platform::columns(editing.editor);
  return "\r" + cursor_up(platform::display_width(editing.shown_line) / columns);
}

// Takes what was typed off the screen, from the editor's cursor: the cursor is left right after
// the prompt, where the program's next output would have gone.
std::string take_typed_off(const Editing& editing) {
  std::size_t columns = platform::columns(editing.editor);
  std::size_t prompt = platform::display_width(editing.shown_line);
  std::string_view text = platform::line(editing.editor);
  std::size_t at =
      prompt + platform::display_width(text.substr(0, platform::cursor(editing.editor)));
  std::size_t rows = at / columns - prompt / columns;
  return "\r" + cursor_up(rows) + cursor_right(prompt % columns) + std::string(kClearToEnd);
}

void begin(Editing& editing, std::string& screen) {
  if (editing.in_line) return;
  editing.in_line = true;
  platform::set_prompt(editing.editor, editing.shown_line);
  std::size_t before = screen.size();
  platform::begin_line(editing.editor);
  // The editor starts by drawing its prompt, which the screen already shows: where it draws
  // nothing else, the cursor stands just where that drawing leaves it.
  if (std::string_view(screen).substr(before) == editing.shown_line) {
    screen.resize(before);
    return;
  }
  screen.resize(before);
  screen += to_line_start(editing);
  platform::redraw(editing.editor);
}

// Ends the line being edited, its cursor moved to its end first so that what follows comes
// after all of it.
void end(Editing& editing) {
  if (!editing.in_line) return;
  platform::edit(editing.editor, EditCommand::kEnd);
  platform::end_line(editing.editor);
  editing.in_line = false;
}

void enter(Editing& editing, Converter& to_cp437, std::string& screen, std::string& to_program) {
  std::string text;
  if (editing.in_line) {
    text.assign(platform::line(editing.editor));
    end(editing);
  }
  if (!text.empty()) platform::remember(editing.editor, text);
  screen += "\r\n";
  editing.shown_line.clear();
  convert(to_cp437, text, to_program);
  to_program += '\n';
}

// ^D deletes the character under the cursor, as in a shell; on an empty line it ends the input.
void end_of_file(Editing& editing, std::string& to_program) {
  if (editing.in_line && !platform::line(editing.editor).empty()) {
    platform::edit(editing.editor, EditCommand::kDeleteNext);
    return;
  }
  if (editing.in_line) platform::end_line(editing.editor);
  editing.in_line = false;
  to_program += static_cast<char>(editing.terminal.end_of_file);
}

// As a terminal echoes a control key: ^C for 0x03, ^\ for 0x1C.
std::string echoed(unsigned char key) {
  return {'^', static_cast<char>(key ^ 0x40)};
}

}  // namespace

platform::Result start_editing(Editing& editing, std::string* screen, int terminal_fd,
                               const platform::TerminalModes& modes) {
  if (platform::Result r = platform::open_line_editor(editing.editor, screen); !r.ok()) return r;
  platform::resize(editing.editor, terminal_fd);
  editing.terminal = platform::line_editing(modes);
  editing.on = true;
  return platform::success();
}

void take_keys(Editing& editing, Converter& to_cp437, std::string_view bytes, std::string& screen,
               std::string& to_program) {
  std::vector<Key> keys;
  read_keys(editing.keys, editing.terminal, bytes, keys);
  for (const Key& key : keys) {
    switch (key.kind) {
      case KeyKind::kCharacter:
        begin(editing, screen);
        platform::insert(editing.editor, key.character);
        break;
      case KeyKind::kCommand:
        begin(editing, screen);
        platform::edit(editing.editor, key.command);
        break;
      case KeyKind::kEnter:
        enter(editing, to_cp437, screen, to_program);
        break;
      case KeyKind::kEndOfInput:
        end_of_file(editing, to_program);
        break;
      case KeyKind::kSignal:
        end(editing);
        screen += echoed(key.byte);
        follow(editing.shown_line, echoed(key.byte));
        to_program += static_cast<char>(key.byte);
        break;
      case KeyKind::kNoMeaning:
        screen += '\a';
        break;
    }
  }
}

void show_output(Editing& editing, Screen& shown, Converter& to_utf8, std::string_view bytes,
                 std::string& screen) {
  std::string out;
  show(shown, to_utf8, bytes, out);
  if (out.empty()) return;
  if (editing.in_line) screen += take_typed_off(editing);
  screen += out;
  follow(editing.shown_line, out);
  if (!editing.in_line) return;
  screen += to_line_start(editing);
  platform::set_prompt(editing.editor, editing.shown_line);
  platform::redraw(editing.editor);
}

void draw_again(Editing& editing, std::string& screen) {
  if (!editing.in_line) {
    screen += editing.shown_line;
    return;
  }
  screen += '\r';
  platform::redraw(editing.editor);
}

void leave_line(Editing& editing, std::string& screen) {
  if (!editing.in_line) return;
  screen += take_typed_off(editing);
  platform::end_line(editing.editor);
  editing.in_line = false;
}

void resize_editing(Editing& editing, int terminal_fd) {
  if (editing.on) platform::resize(editing.editor, terminal_fd);
}

}  // namespace utf8
