// The messages through gettext, in the C library: the catalogue beside the installed program
// or in the build tree, LC_MESSAGES alone taken from the environment (the POSIX half).
#include "platform/messages.h"

#include <langinfo.h>
#include <libintl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform {

namespace {

constexpr const char* kDomain = "vekarchive";
// The C library's own domain, which gives the system's reasons (strerror).
constexpr const char* kSystemDomain = "libc";

bool started = false;

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// As the system names the executable, or as it was started where the system does not say.
std::string executable_directory(const char* argv0) {
  char link[4096];
  ssize_t n = ::readlink("/proc/self/exe", link, sizeof link);
  std::string here = n > 0 && static_cast<std::size_t>(n) < sizeof link
                         ? std::string(link, static_cast<std::size_t>(n))
                         : std::string(argv0 != nullptr ? argv0 : "");
  std::size_t slash = here.rfind('/');
  return slash == std::string::npos ? std::string(".") : here.substr(0, slash);
}

// Installed, the catalogue is under share/locale of the prefix the executable is in (a
// --prefix "$HOME/.local" install as much as /usr); in the build tree, in locale/ beside the
// executables. Whoever can write either can replace the executable itself.
std::string catalogue_directory(const char* argv0) {
  std::string here = executable_directory(argv0);
  std::string installed = here + "/" VEKARCHIVE_LOCALE_FROM_BINARY;
  if (is_directory(installed)) return installed;
  return here + "/locale";
}

// The codeset of the locale that the environment names, without making it the process's:
// LC_CTYPE stays "C", so that <cctype> and the conversions classify code page 437 bytes as
// they always have.
std::string environment_codeset() {
  locale_t named = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (named == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
  const char* codeset = ::nl_langinfo_l(CODESET, named);
  std::string result = codeset != nullptr && *codeset != '\0' ? codeset : "ANSI_X3.4-1968";
  ::freelocale(named);
  return result;
}

}  // namespace

void start_messages(const char* argv0, bool code_page_437) {
  // A locale that is not installed leaves the messages in English.
  if (::setlocale(LC_MESSAGES, "") == nullptr) return;
  // The system's reasons come in the same language from now on, and in the same characters.
  std::string codeset = code_page_437 ? "CP437" : environment_codeset();
  static_cast<void>(::bind_textdomain_codeset(kSystemDomain, codeset.c_str()));
  std::string directory = catalogue_directory(argv0);
  // A directory named relative to the current one, where the system does not name the
  // executable, could be the archive's, which -C enters and others may write: no catalogue
  // that a stranger can put there decides what the messages say.
  if (directory.empty() || directory[0] != '/') return;
  if (::bindtextdomain(kDomain, directory.c_str()) == nullptr) return;
  if (::bind_textdomain_codeset(kDomain, codeset.c_str()) == nullptr) return;
  started = true;
  // The catalogue is read now rather than at the first message, which may come when memory
  // has run out.
  static_cast<void>(::dgettext(kDomain, "end of input; stopping without saving"));
}

const char* translate(const char* english) {
  if (!started || *english == '\0') return english;
  return ::dgettext(kDomain, english);
}

const char* translate_plural(const char* one, const char* many, unsigned long long count) {
  if (!started) return count == 1 ? one : many;
  static_assert(sizeof(unsigned long) == sizeof count, "the count is taken whole");
  return ::dngettext(kDomain, one, many, static_cast<unsigned long>(count));
}

const char* plain_line_end() {
  return "\n";
}

}  // namespace platform
