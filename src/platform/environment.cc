// What the three programs do alike with -C on every system: the directories taken from the
// command line, then entered in turn.
#include "platform/environment.h"

#include <string_view>

#include "platform/messages.h"
#include "platform/printable.h"

namespace platform {

bool take_directory(int argc, const char* const* argv, int& i,
                    std::vector<std::string>& directories) {
  std::string_view argument = argv[i];
  // "-Cdata" yields "data" and leaves i alone; a bare "-C" takes the next argument and leaves i on
  // it, so the caller's own step moves past both.
  if (argument.size() > 2) {
    directories.emplace_back(argument.substr(2));
  } else if (i + 1 < argc) {
    directories.emplace_back(argv[++i]);
  } else {
    return false;
  }
  return true;
}

Result enter_directories(const std::vector<std::string>& directories) {
  for (const std::string& directory : directories) {
    Result r = change_directory(directory);
    if (!r.ok())
      return failure(
          fill(translate("cannot enter the directory '{1}'"), {shown_as_typed(directory)}), "",
          r.error);
  }
  return success();
}

}  // namespace platform
