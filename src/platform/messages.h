// The messages of the three programs in the user's language: the catalogue found and chosen
// once at the start, each English text turned into its translation where it is shown, the
// pieces of a message put in their places, and the end of a line that no dialogue shapes.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// Finds the catalogue from where the executable is installed (its directory as the system
// names it, `argv0` where that cannot be read) and chooses the language from the environment,
// as every program that speaks gettext does (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), English
// otherwise. Messages come out in the character set of the locale, or in code page 437 where
// `code_page_437`; nothing else of the process's locale changes, so that bytes are classified,
// numbers written and texts compared as before. Called once, before any message.
void start_messages(const char* argv0, bool code_page_437);

// The text in the user's language, or `english` itself where the catalogue has no
// translation (or none was started). The result lives as long as the process.
const char* translate(const char* english);

// The one of the two that fits `count` in the user's language ("{1} game", "{1} games").
const char* translate_plural(const char* one, const char* many, unsigned long long count);

// The pattern with each "{1}" to "{9}" replaced by the value of that number, so that a
// translation can put the pieces of a sentence in its own order; "{{" stands for "{".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

// The end of a line of output that no dialogue shapes: --help, --version, the usage errors,
// the companions' reports. The dialogue, the listing and the run-time error report end
// theirs with CR LF, whatever the system.
const char* plain_line_end();
// The text with each of its "\n" made such a line end.
std::string plain_lines(std::string_view text);

}  // namespace platform

// The short forms at every message: tr("cannot be read") where it is shown, trn() for a count.
// xgettext finds the texts by these names and tr_noop's (po/update.sh).
inline const char* tr(const char* english) {
  return platform::translate(english);
}
inline const char* trn(const char* one, const char* many, unsigned long long count) {
  return platform::translate_plural(one, many, count);
}
// A text kept in a constant and translated where it is shown, by tr(constant).
constexpr const char* tr_noop(const char* english) {
  return english;
}
