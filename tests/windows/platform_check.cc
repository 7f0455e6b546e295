// The Windows half of the platform layer on a real Windows (or wine): names in code page 437
// and in either case, paths with drives, the locks between two handles, the save's replacement.
// A program of its own, without a test framework, which says what failed and ends 1.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/io.h"
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/result.h"

namespace {

// Raised by check and check_windows. A failed check does not stop the run, so the groups after it
// still go ahead, and main turns the total into the exit status.
int failures = 0;

// Wine, which lacks a few things of Windows' own (the attributes that ReplaceFileW keeps):
// what it lacks is told as a note, not as a failure of the layer.
bool under_wine() {
  // Wine's own ntdll exports this function and Windows' does not. Looking it up at run time lets
  // the same program start on both.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine is asked about only once a check has failed, so a check that passes is silent on both
// systems.
void check_windows(bool ok, const char* what) {
  if (!ok && under_wine()) {
    std::fprintf(stderr, "note: not under wine: %s\n", what);
    return;
  }
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what);
  }
}

// The detail is built by the caller before the call, so it is made even when the check passes.
void check(bool ok, const char* what, const std::string& detail = "") {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "FAILED: %s %s\n", what, detail.c_str());
}

using platform::File;
using platform::OpenOptions;

// Makes a new directory and steps into it, so the checks can use bare names. Only the last part of
// the path is returned, which is enough for main once it has stepped back to the parent.
std::string make_directory() {
  wchar_t temp[MAX_PATH];
  DWORD n = ::GetTempPathW(MAX_PATH, temp);
  unsigned char draw[4];
  platform::ignore(platform::random_bytes(draw, sizeof draw), "a name drawn again is taken");
  char name[32];
  std::snprintf(name, sizeof name, "vekcheck-%02x%02x%02x%02x", draw[0], draw[1], draw[2], draw[3]);
  // GetTempPathW gives the length without the closing null, and its path ends in a backslash, so
  // the name can follow directly.
  std::wstring path(temp, n);
  for (const char* c = name; *c != '\0'; ++c)
    path += static_cast<wchar_t>(*c);
  ::CreateDirectoryW(path.c_str(), nullptr);
  ::SetCurrentDirectoryW(path.c_str());
  return name;
}

// Widens byte by byte, which is right for ASCII only; a code page 437 name would need a real
// conversion.
std::wstring platform_name(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// An existing file is emptied first. The first failing step is the result, the close included.
platform::Result write_file(const std::string& name, const std::string& content) {
  File file;
  if (platform::Result r = platform::open(
          name, OpenOptions::kWrite | OpenOptions::kCreate | OpenOptions::kTruncate, 0666, file);
      !r.ok())
    return r;
  if (platform::Result r = platform::write_all(file, content.data(), content.size()); !r.ok())
    return r;
  return platform::close(file, name);
}

// The two marks in angle brackets match no content the checks write, so a failed open or read also
// fails the comparison.
std::string read_file(const std::string& name) {
  File file;
  if (!platform::open(name, OpenOptions::kRead, 0, file).ok()) return "<none>";
  std::string content;
  char piece[4096];
  for (;;) {
    std::size_t got = 0;
    if (!platform::read(file, piece, sizeof piece, got).ok()) return "<unread>";
    if (got == 0) return content;
    content.append(piece, got);
  }
}

// Compares the bytes exactly, so case and trailing blanks count.
bool listed(const std::string& name) {
  std::vector<std::string> names;
  if (!platform::list_directory(".", names).ok()) return false;
  for (const std::string& each : names)
    if (each == name) return true;
  return false;
}

void parts() {
  struct {
    const char* path;
    const char* directory;
    const char* base;
  } cases[] = {
      {"games.dat", ".", "games.dat"},
      {"D:\\rivista\\games.dat", "D:\\rivista", "games.dat"},
      {"D:\\games.dat", "D:\\", "games.dat"},
      {"D:games.dat", "D:.", "games.dat"},
      {"\\games.dat", "\\", "games.dat"},
      {"liste/lista.txt", "liste", "lista.txt"},
  };
  for (const auto& c : cases) {
    check(platform::directory_of(c.path) == c.directory, "directory_of", c.path);
    check(platform::base_of(c.path) == c.base, "base_of", c.path);
  }
  check(platform::folded_name("GAMES.DAT") == platform::folded_name("games.dat"), "folded case");
  // In code page 437 these are the capital and the small c with a cedilla, so folding must reach
  // beyond ASCII.
  check(platform::folded_name("\x80") == platform::folded_name("\x87"), "folded \\x80 \\x87");
  check(platform::folded_name("games.dat ") != platform::folded_name("games.dat"), "folded blank");
}

// Leaves games.dat behind with the content "old", which locks reads and replacement replaces.
void names() {
  check(write_file("games.dat", "old").ok(), "write games.dat");
  platform::FileInfo lower, upper;
  check(platform::name_info("games.dat", platform::Links::kFollow, lower).ok() &&
            platform::name_info("GAMES.DAT", platform::Links::kFollow, upper).ok() &&
            lower.id == upper.id,
        "GAMES.DAT is games.dat");
  check(platform::same_file("GAMES.DAT", ".\\games.dat"), "same_file in either case");
  // Nothing has made prev.dat yet, so there is no file identity to compare and the names must
  // decide.
  check(platform::same_file("Prev.Dat", "prev.dat"), "same_file of a missing name in either case");
  // A trailing blank is part of the name, and a name of code page 437 comes back as it went.
  check(write_file("lista ", "x").ok(), "write 'lista '");
  check(listed("lista ") && !listed("lista"), "trailing blank kept");
  check(write_file("caff\x8A", "x").ok(), "write caff\\x8A");
  check(listed("caff\x8A"), "code page 437 name listed");
  WIN32_FIND_DATAW found;
  // Asks Windows directly: a conversion wrong in the same way in both directions would still pass
  // the listing check above.
  HANDLE search = ::FindFirstFileW(L"caff\u00e8", &found);
  check(search != INVALID_HANDLE_VALUE, "caff\\x8A is caff\\u00e8 in UTF-16");
  if (search != INVALID_HANDLE_VALUE) ::FindClose(search);
  File stream;
  // On NTFS a colon after a file's name leads to an alternate data stream, which would not appear
  // as a file of its own in a listing.
  platform::Result r = platform::open(
      "games.dat:x", OpenOptions::kWrite | OpenOptions::kCreate | OpenOptions::kExclusive, 0666,
      stream);
  check(!r.ok() && r.error == EINVAL, "a stream's name is refused", platform::describe(r));
  // A device's name is a file's name like any other.
  check(write_file("NUL", "x").ok() && read_file("NUL") == "x", "NUL is a file here");
  platform::ignore(platform::remove("NUL"), "the directory is left behind in any case");
}

void locks() {
  File a, b;
  check(platform::open("games.dat", OpenOptions::kReadWrite, 0, a).ok(), "open a");
  check(platform::open("games.dat", OpenOptions::kReadWrite, 0, b).ok(), "open b");
  check(platform::lock_for_writing(a).ok(), "lock through a");
  // Both handles belong to this one thread, so a call that waited for the lock would never return.
  platform::Result refused = platform::lock_for_writing(b);
  check(!refused.ok() && refused.error == EWOULDBLOCK, "b refused", platform::describe(refused));
  char bytes[3] = {};
  std::size_t got = 0;
  // Windows enforces its byte range locks on reads too, so a lock that covered the content would
  // make these reads fail.
  check(platform::read_at(b, bytes, 3, 0, got).ok() && got == 3, "b reads under a's lock");
  check(read_file("games.dat") == "old", "another open reads under the lock");
  File copy;
  check(platform::duplicate(a, copy).ok(), "duplicate a");
  // Assigning an empty File lets go of the handle. The lock must outlast a while copy is open, and
  // end with copy.
  a = File();
  check(!platform::lock_for_writing(b).ok(), "the duplicate holds the lock");
  copy = File();
  check(platform::lock_for_writing(b).ok(), "the lock goes with the last handle");
}

// The first handle stays open and locked to the end of the function, so the replacement happens
// while the old file is in use.
void replacement() {
  File held;
  check(platform::open("games.dat", OpenOptions::kReadWrite, 0, held).ok() &&
            platform::lock_for_writing(held).ok(),
        "games.dat held and locked");
  ::SetFileAttributesW(L"games.dat", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN);
  // The same string is the pattern for make_temporary and then the file's name in the calls below.
  std::string temporary = "games.dat.XXXXXX";
  File made;
  check(platform::make_temporary(temporary, made).ok(), "make_temporary");
  // The content is synced and the handle closed before the rename, so the name never moves to a
  // file still being written.
  check(platform::write_all(made, "new", 3).ok() && platform::sync(made).ok() &&
            platform::close(made, temporary).ok(),
        "temporary written");
  platform::Result r = platform::replace(temporary, "games.dat");
  check(r.ok(), "replace over a held file", platform::describe(r));
  check(read_file("games.dat") == "new", "the new content in place");
  check(!listed(temporary), "the temporary gone");
  DWORD attributes = ::GetFileAttributesW(L"games.dat");
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would pass
  // as hidden.
  check_windows(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0,
                "the old file's attributes kept by the replacement");
  // ReplaceFileW needs an existing target, so a first save to prev.dat has to work without one.
  check(write_file("new.tmp", "first").ok() && platform::replace("new.tmp", "prev.dat").ok() &&
            read_file("prev.dat") == "first",
        "replace where nothing stood");
}

void removal() {
  check(write_file("in-use.dat", "x").ok(), "write in-use.dat");
  {
    File held;
    check(platform::open("in-use.dat", OpenOptions::kRead, 0, held).ok(), "hold in-use.dat");
    platform::Result r = platform::remove("in-use.dat");
    // The listing is checked too, since a refusal must also leave the name in place.
    check(!r.ok() && r.error == EBUSY && listed("in-use.dat"), "a file in use stays",
          platform::describe(r));
  }
  check(platform::remove("in-use.dat").ok() && !listed("in-use.dat"), "a file let go goes");
  // A second name that the run gave a file it holds goes all the same, while it is held; a
  // name that reaches another file does not.
  check(write_file("held.dat", "x").ok() && write_file("other.dat", "y").ok(), "write held.dat");
  {
    File held;
    check(platform::open("held.dat", OpenOptions::kRead, 0, held).ok(), "hold held.dat");
    check(platform::link_open_file(held, "held.dat.kept").ok(), "a second name of held.dat");
    // The name is the second file's, not one of held's, so it must be refused although nothing has
    // other.dat open.
    platform::Result r = platform::remove_name_of(held, "other.dat");
    check(!r.ok() && r.error == EBUSY && listed("other.dat"), "another file at the name stays",
          platform::describe(r));
    r = platform::remove_name_of(held, "held.dat.kept");
    check(r.ok() && listed("held.dat"), "the second name of a held file removed",
          platform::describe(r));
    // Windows can keep a deleted name until the last handle closes, so this is asked while held is
    // still open.
    check_windows(!listed("held.dat.kept"), "the second name gone while the file is held");
  }
  // With the handle closed the name must be gone under wine as well, and the content must have
  // survived the loss of one name.
  check(!listed("held.dat.kept") && read_file("held.dat") == "x", "held.dat whole, one name");
}

void reasons() {
  check(platform::reason(EWOULDBLOCK) == "Resource temporarily unavailable", "EWOULDBLOCK words");
  // ERROR_SHARING_VIOLATION is 32, so the words must carry "(32)". Adding kSystemCode marks the
  // number as a Windows code, not an errno value.
  check(platform::reason(platform::kSystemCode + ERROR_SHARING_VIOLATION).find("(32)") !=
            std::string::npos,
        "a Windows code in words", platform::reason(platform::kSystemCode + 32));
  std::string stamp = platform::time_stamp();
  // Eight characters, a dash at index 8, then six more make 15.
  check(stamp.size() == 15 && stamp[8] == '-', "time stamp", stamp);
}

}  // namespace

// The order matters: names writes the games.dat that locks expects to hold "old", and replacement
// then changes it to "new".
int main() {
  std::string directory = make_directory();
  parts();
  names();
  locks();
  replacement();
  removal();
  reasons();
  // What the checks made goes, the directory last; a handle still open would keep a file.
  std::vector<std::string> left;
  // Windows removes only an empty directory, and not one that is a process's current directory,
  // hence the step to the parent after this loop.
  if (platform::list_directory(".", left).ok())
    for (const std::string& name : left)
      platform::ignore(platform::remove(name),
                       "a file left is only a file in the temporary folder");
  ::SetCurrentDirectoryW(L"..");
  ::RemoveDirectoryW(platform_name(directory).c_str());
  std::printf("%s: %d failed\n", directory.c_str(), failures);
  return failures == 0 ? 0 : 1;
}
