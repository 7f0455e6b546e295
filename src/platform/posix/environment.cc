// The process's surroundings, through the C library and the system.
#include "platform/environment.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/messages.h"
#include "platform/printable.h"

namespace platform {

void take_arguments(int& /*argc*/, char**& /*argv*/) {}

Result change_directory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return failure("chdir", path, errno);
  return success();
}

namespace {

bool is_utf8_name(std::string_view codeset) {
  std::string lower;
  for (char c : codeset)
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "utf-8" || lower == "utf8";
}

// The codeset that the environment's name of the locale asks for: in "it_IT.UTF-8@euro" the
// part after the '.' and before any '@'. The name is the first of LC_ALL, LC_CTYPE and LANG that
// is set and not empty, as the C library takes it.
std::string_view named_codeset() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view locale = value;
    locale = locale.substr(0, locale.find('@'));
    std::size_t dot = locale.find('.');
    return dot == locale.npos ? std::string_view() : locale.substr(dot + 1);
  }
  return {};
}

}  // namespace

bool locale_is_utf8() {
  // A locale of its own rather than setlocale(), which would change how the whole process
  // classifies bytes.
  locale_t named = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  // A locale that is not installed here (one named by the user's machine, over ssh) still
  // tells the codeset of the terminal by its name.
  if (named == static_cast<locale_t>(nullptr)) return is_utf8_name(named_codeset());
  const char* codeset = ::nl_langinfo_l(CODESET, named);
  bool utf8 = codeset != nullptr && is_utf8_name(codeset);
  ::freelocale(named);
  return utf8;
}

const char* environment(const char* name) {
  return std::getenv(name);
}

void set_environment(const char* name, const char* value) {
  ::setenv(name, value, 1);
}

Result may_create_in(const std::string& directory) {
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return failure("access", directory, errno);
  return success();
}

std::string user_name(UserId user) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> room(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int error = ::getpwuid_r(user, &entry, room.data(), room.size(), &found);
    if (error == ERANGE && room.size() < (std::size_t{1} << 20)) {
      room.resize(room.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_name == nullptr) return "";
    return found->pw_name;
  }
}

}  // namespace platform
