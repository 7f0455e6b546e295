// The program's output as the screen may show it: glyphs for its control bytes, its CR LF and
// the echo of the keys as they are.
#include "utf8/screen.h"

namespace utf8 {

namespace {

// The backspaces with which the echo takes one character off the screen, at most: a tab's
// widest step back (a control shown as ^X takes four).
constexpr std::size_t kMostBackspaces = 8;

constexpr std::string_view kLineEnd = "\r\n";

bool is(unsigned char byte, int key) {
  return key >= 0 && byte == static_cast<unsigned char>(key);
}

// A line end has reached the screen: whatever the editing of the line before it echoed has
// come ahead of it.
void line_ended(Echo& echo) {
  echo.backspaces = 0;
  echo.tabs = 0;
}

// A control byte of the output: let through as what the echo sends, or shown as its glyph.
void show_control(Echo& echo, unsigned char byte, std::string& out) {
  std::size_t* budget = byte == '\n'   ? &echo.newlines
                        : byte == '\b' ? &echo.backspaces
                        : byte == '\t' ? &echo.tabs
                                       : nullptr;
  if (budget == nullptr || *budget == 0) {
    out += control_glyph(byte);
    return;
  }
  --*budget;
  if (byte == '\n') {
    out += kLineEnd;  // the echo of a typed line end, which the screen takes as CR LF
    line_ended(echo);
  } else {
    out += static_cast<char>(byte);
  }
}

}  // namespace

void note_typed(Echo& echo, std::string_view keys) {
  const platform::LineEditing& editing = echo.editing;
  for (char key : keys) {
    unsigned char byte = static_cast<unsigned char>(key);
    if (byte == '\n' || (byte == '\r' && editing.cr_ends_line)) {
      if (editing.newline_echoed) ++echo.newlines;
      echo.line = 0;
    } else if (is(byte, editing.interrupt) || is(byte, editing.quit) ||
               is(byte, editing.end_of_file)) {
      echo.line = 0;
    } else if (!editing.echo) {
      ++echo.line;
    } else if (is(byte, editing.erase)) {
      if (echo.line > 0 && editing.erase_by_backspace) echo.backspaces += kMostBackspaces;
      if (echo.line > 0) --echo.line;
    } else if (is(byte, editing.word_erase) || is(byte, editing.kill)) {
      bool by_backspace =
          is(byte, editing.kill) ? editing.kill_by_backspace : editing.erase_by_backspace;
      if (by_backspace) echo.backspaces += kMostBackspaces * echo.line;
      if (is(byte, editing.kill) && editing.kill_echoes_newline) ++echo.newlines;
      echo.line = 0;
    } else if (is(byte, editing.reprint)) {
      ++echo.newlines;  // the line is shown again on a line of its own
    } else {
      if (byte == '\t') ++echo.tabs;
      ++echo.line;
    }
  }
}

void show(Screen& screen, Converter& converter, std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  if (screen.held_cr && !bytes.empty()) {
    screen.held_cr = false;
    if (bytes[0] == '\n') {
      out += kLineEnd;
      line_ended(screen.echo);
      i = 1;
    } else {
      out += control_glyph('\r');
    }
  }
  std::size_t text = i;  // where the run of characters to convert begins
  for (; i < bytes.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    if (!is_control(byte)) continue;
    convert(converter, bytes.substr(text, i - text), out);
    text = i + 1;
    if (byte != '\r') {
      show_control(screen.echo, byte, out);
    } else if (i + 1 == bytes.size()) {
      screen.held_cr = true;
    } else if (bytes[i + 1] == '\n') {
      out += kLineEnd;
      line_ended(screen.echo);
      text = ++i + 1;
    } else {
      out += control_glyph(byte);
    }
  }
  convert(converter, bytes.substr(text), out);
}

void finish_showing(Screen& screen, Converter& converter, std::string& out) {
  if (screen.held_cr) out += control_glyph('\r');
  screen.held_cr = false;
  finish(converter, out);
}

}  // namespace utf8
