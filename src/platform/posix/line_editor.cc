// libedit behind the line editor's face: keys handed in through its character reader, its
// drawing through a stdio stream of our own, its terminal a pseudo-terminal of its own.
#include "platform/line_editor.h"

#include <histedit.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <wchar.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string_view>

#include "platform/file.h"
#include "platform/messages.h"
#include "platform/terminal.h"

namespace platform {

namespace {

// The lines of a run that Up can bring back; a person types far fewer.
constexpr int kRememberedLines = 1000;

// The control character that each command is bound to in the editor's key map. The owner hands
// in commands, never keys, so these bytes are only the editor's own names for them.
constexpr struct {
  EditCommand command;
  char key;
  const char* binding;
} kCommands[] = {
    {EditCommand::kHome, 'A', "ed-move-to-beg"},
    {EditCommand::kLeft, 'B', "ed-prev-char"},
    {EditCommand::kDeleteNext, 'D', "ed-delete-next-char"},
    {EditCommand::kEnd, 'E', "ed-move-to-end"},
    {EditCommand::kRight, 'F', "ed-next-char"},
    {EditCommand::kDeletePrevious, 'H', "em-delete-prev-char"},
    {EditCommand::kKillToEnd, 'K', "ed-kill-line"},
    {EditCommand::kNext, 'N', "ed-next-history"},
    {EditCommand::kPrevious, 'P', "ed-prev-history"},
    {EditCommand::kKillLine, 'U', "em-kill-line"},
    {EditCommand::kDeleteWord, 'W', "ed-delete-prev-word"},
};

wchar_t control(char letter) {
  return static_cast<wchar_t>(letter - '@');
}

}  // namespace

struct EditorParts {
  EditLine* el = nullptr;
  History* history = nullptr;
  FILE* output = nullptr;  // into `screen`
  FILE* input = nullptr;   // never read: the keys come through `pending`
  std::string* screen = nullptr;
  std::deque<wchar_t> pending;  // the characters of the command being handed in
  std::string prompt;
  File terminal;        // the side of its pseudo-terminal that the library takes as its own
  File terminal_other;  // kept open, so that the library's terminal stays usable

  ~EditorParts() {
    if (el != nullptr) ::el_end(el);
    if (history != nullptr) ::history_end(history);
    if (output != nullptr) ::fclose(output);
    if (input != nullptr) ::fclose(input);
  }
};

namespace {

// The library moves down a line with an LF, counting on the terminal to put a CR before it; the
// user's terminal is in raw mode, which puts none, so this does.
ssize_t draw(void* cookie, const char* bytes, size_t size) {
  auto* parts = static_cast<EditorParts*>(cookie);
  if (parts->screen == nullptr) return static_cast<ssize_t>(size);
  for (std::string_view rest(bytes, size); !rest.empty();) {
    std::size_t end = rest.find('\n');
    parts->screen->append(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    parts->screen->append("\r\n");
    rest.remove_prefix(end + 1);
  }
  return static_cast<ssize_t>(size);
}

ssize_t read_nothing(void* /*cookie*/, char* /*bytes*/, size_t /*size*/) {
  return 0;
}

// The library's character reader: the next character of the command being handed in. Each
// command handed in is one character that needs no other, so the library never asks for more;
// were it to, the end of input that it gets ends only that command.
int next_character(EditLine* el, wchar_t* character) {
  void* data = nullptr;
  ::el_get(el, EL_CLIENTDATA, &data);
  auto* parts = static_cast<EditorParts*>(data);
  if (parts == nullptr || parts->pending.empty()) return 0;
  *character = parts->pending.front();
  parts->pending.pop_front();
  return 1;
}

char* prompt_of(EditLine* el) {
  void* data = nullptr;
  ::el_get(el, EL_CLIENTDATA, &data);
  return static_cast<EditorParts*>(data)->prompt.data();
}

// Characters are UTF-8 for the library, which reads the C library's character type: it takes
// the user's locale where that is UTF-8, else C.UTF-8, else none.
bool utf8_characters() {
  auto is_utf8 = [] {
    const char* codeset = ::nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  };
  if (::setlocale(LC_CTYPE, "") != nullptr && is_utf8()) return true;
  return ::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && is_utf8();
}

void bind(EditLine* el, const char* key, const char* binding) {
  ::el_set(el, EL_BIND, key, binding, nullptr);
}

// Only the commands handed in have a binding: every other control character is unbound, so
// that nothing but a character handed in can enter the line.
void bind_commands(EditLine* el) {
  for (char letter = '@'; letter <= '_'; ++letter) {
    const char key[] = {'^', letter, '\0'};
    bind(el, key, "ed-unassigned");
  }
  bind(el, "^?", "ed-unassigned");
  for (const auto& entry : kCommands) {
    const char key[] = {'^', entry.key, '\0'};
    bind(el, key, entry.binding);
  }
}

void hand_in(EditorParts& parts, wchar_t character) {
  parts.pending.assign(1, character);
  int count = 0;
  ::el_wgets(parts.el, &count);
  parts.pending.clear();
}

}  // namespace

LineEditor::LineEditor() = default;
LineEditor::~LineEditor() = default;
LineEditor::LineEditor(LineEditor&&) noexcept = default;
LineEditor& LineEditor::operator=(LineEditor&&) noexcept = default;

Result open_line_editor(LineEditor& editor, std::string* screen) {
  if (!utf8_characters()) return failure(tr("no UTF-8 character type"), "", 0);
  auto parts = std::make_unique<EditorParts>();
  if (Result r = open_pseudo_terminal(parts->terminal_other, parts->terminal); !r.ok())
    return told_as(r, tr("cannot open a pseudo-terminal"));
  const cookie_io_functions_t drawing = {nullptr, draw, nullptr, nullptr};
  const cookie_io_functions_t no_input = {read_nothing, nullptr, nullptr, nullptr};
  parts->output = ::fopencookie(parts.get(), "w", drawing);
  parts->input = ::fopencookie(parts.get(), "r", no_input);
  if (parts->output == nullptr || parts->input == nullptr) return failure("fopencookie", "", errno);
  ::setvbuf(parts->output, nullptr, _IONBF, 0);
  int fd = parts->terminal.fd();
  // What the library says while it starts (a terminal type it does not know) is dropped: the
  // screen is handed to it only afterwards.
  parts->el =
      ::el_init_fd("vekarchive-utf8", parts->input, parts->output, parts->output, fd, fd, fd);
  if (parts->el == nullptr) return failure("el_init", "", errno);
  parts->history = ::history_init();
  if (parts->history == nullptr) return failure("history_init", "", errno);
  HistEvent event;
  ::history(parts->history, &event, H_SETSIZE, kRememberedLines);
  ::history(parts->history, &event, H_SETUNIQUE, 1);
  ::el_set(parts->el, EL_CLIENTDATA, parts.get());
  ::el_set(parts->el, EL_EDITOR, "emacs");
  ::el_set(parts->el, EL_GETCFN, next_character);
  ::el_set(parts->el, EL_PROMPT, prompt_of);
  ::el_set(parts->el, EL_HIST, history, parts->history);
  bind_commands(parts->el);
  parts->screen = screen;
  editor.parts = std::move(parts);
  return success();
}

bool is_open(const LineEditor& editor) {
  return editor.parts != nullptr;
}

void set_prompt(LineEditor& editor, std::string_view prompt) {
  editor.parts->prompt.assign(prompt);
}

void begin_line(LineEditor& editor) {
  // Unbuffered, each command handed in is done at once and the line stays open after it; its
  // start readies a new line and draws the prompt.
  ::el_set(editor.parts->el, EL_UNBUFFERED, 1);
}

void insert(LineEditor& editor, char32_t character) {
  hand_in(*editor.parts, static_cast<wchar_t>(character));
}

void edit(LineEditor& editor, EditCommand command) {
  for (const auto& entry : kCommands)
    if (entry.command == command) hand_in(*editor.parts, control(entry.key));
}

void redraw(LineEditor& editor) {
  ::el_set(editor.parts->el, EL_REFRESH);
}

void end_line(LineEditor& editor) {
  ::el_set(editor.parts->el, EL_UNBUFFERED, 0);
}

std::string_view line(const LineEditor& editor) {
  const LineInfo* info = ::el_line(editor.parts->el);
  return {info->buffer, static_cast<std::size_t>(info->lastchar - info->buffer)};
}

std::size_t cursor(const LineEditor& editor) {
  const LineInfo* info = ::el_line(editor.parts->el);
  return static_cast<std::size_t>(info->cursor - info->buffer);
}

void remember(LineEditor& editor, std::string_view text) {
  HistEvent event;
  std::string copy(text);
  ::history(editor.parts->history, &event, H_ENTER, copy.c_str());
}

void resize(LineEditor& editor, int terminal_fd) {
  ignore(pass_window_size(terminal_fd, editor.parts->terminal.fd()),
         "the editor keeps the size it had, as the program's terminal does");
  ::el_resize(editor.parts->el);
}

std::size_t columns(const LineEditor& editor) {
  int count = 0;
  if (::el_get(editor.parts->el, EL_GETTC, "co", &count) != 0 || count < 1) return 80;
  return static_cast<std::size_t>(count);
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  mbstate_t state{};
  while (!text.empty()) {
    wchar_t character = 0;
    std::size_t length = ::mbrtowc(&character, text.data(), text.size(), &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      state = mbstate_t{};
      length = 1;
    } else {
      int cells = ::wcwidth(character);
      if (cells > 0) width += static_cast<std::size_t>(cells);
      if (length == 0) length = 1;
    }
    text.remove_prefix(length);
  }
  return width;
}

}  // namespace platform
