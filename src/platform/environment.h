// What the process finds around it: its working directory, its environment, its terminal and
// locale, and the names of users.
#pragma once

#include <string>
#include <vector>

#include "platform/file_info.h"
#include "platform/result.h"

namespace platform {

// The program's arguments as the user typed them: as they are on POSIX; on Windows in code page
// 437, taken from the command line itself, since the C library gives them in the ANSI code page,
// where a directory's name in code page 437 would be other letters. A character that code page
// 437 lacks is a '?', which names no directory.
void take_arguments(int& argc, char**& argv);

// Makes `path` the current directory, as -C asks.
Result change_directory(const std::string& path);

// The directory of the -C DIRECTORY (or -CDIRECTORY) at argv[i], which the caller has seen to
// begin "-C", added to `directories`, with `i` moved past what it took; false for a -C with
// nothing after it. The three programs take the option alike.
bool take_directory(int argc, const char* const* argv, int& i,
                    std::vector<std::string>& directories);
// Enters each of `directories` in turn. The failure names the one that could not be entered,
// as it was typed but for its control bytes, in the words all three programs tell it in.
Result enter_directories(const std::vector<std::string>& directories);

// Whether the character set of the locale that the environment names (LC_ALL, LC_CTYPE, LANG)
// is UTF-8; where that locale is not installed, whether its name says so (".UTF-8", ".utf8").
// The process's own locale is left as it is.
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
std::string user_name(UserId user);

}  // namespace platform
