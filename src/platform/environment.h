// What the process finds around it: its working directory, its environment, its terminal and
// locale, and the names of users.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/result.h"

namespace platform {

// Makes `path` the current directory, as -C asks.
Result change_directory(const std::string& path);

// Whether the character set of the locale that the environment names (LC_ALL, LC_CTYPE, LANG)
// is UTF-8. The process's own locale is left as it is.
bool locale_is_utf8();

// The value of an environment variable, or nullptr when it is not set.
const char* environment(const char* name);
// Sets an environment variable for the programs that the process starts; where memory for it
// runs out, it stays as it was.
void set_environment(const char* name, const char* value);

// Whether the process may create a file in the directory (write and search permission, a file
// system that takes writes), by the effective user, as a creation would be checked.
Result may_create_in(const std::string& directory);

// The login name of the user, or "" where the system knows none.
std::string user_name(uid_t user);

}  // namespace platform
