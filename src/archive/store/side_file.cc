// The names of the side files and their exclusive creation; the copy of a file as it was.
#include "archive/store/side_file.h"

#include "archive/store/kept_names.h"

#include <array>
#include <cerrno>
#include <cstddef>

#include "archive/store/journal.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

using platform::Result;

// 8 characters of 32 letters and digits: 40 bits, where even a directory full of guesses holds
// a vanishing share of the names; a taken name is passed over all the same.
constexpr std::size_t kRandomLength = 8;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr int kAttempts = 16;

constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
unsigned char copy_block[kCopyBlock];

Result random_part(std::string& part) {
  std::array<unsigned char, kRandomLength> bytes{};
  if (Result r = platform::random_bytes(bytes.data(), bytes.size()); !r.ok())
    return platform::told_as(r, tr("cannot be named: no random bytes to be had"));
  part.clear();
  for (unsigned char byte : bytes)
    part += kAlphabet[byte % 32];
  return platform::success();
}

Result copy_bytes(const platform::File& original, const std::string& name,
                  Replacement& replacement) {
  platform::Offset at = 0;
  for (;;) {
    std::size_t got = 0;
    if (Result r = platform::read_at(original, copy_block, kCopyBlock, at, got); !r.ok())
      return platform::told_as(
          r, platform::fill(tr("cannot be written: the read of {1} failed"), {name}));
    if (got == 0) return platform::success();
    append(replacement, copy_block, got);
    at += static_cast<platform::Offset>(got);
  }
}

}  // namespace

Result begin_side_file(Replacement& replacement, const std::string& name, const char* mark) {
  const std::string stamp = platform::time_stamp();
  replacement = Replacement{};
  replacement.target = side_file_name(name, mark, stamp, "");
  Result result;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string part;
    result = random_part(part);
    if (!result.ok()) return result;
    result = begin_new_file(replacement, side_file_name(name, mark, stamp, part));
    if (result.ok() || result.error != EEXIST) break;
  }
  return result;
}

Result keep_copy(const platform::File& original, const std::string& name, const char* mark,
                 std::string& copy) {
  Replacement replacement;
  platform::FileInfo info;
  Result result = platform::file_info(original, info);
  if (result.ok()) result = begin_side_file(replacement, name, mark);
  copy = replacement.target;
  if (!result.ok()) return result;
  // The copy's group would read it as the original's group does: a group that the copy cannot
  // have gets nothing.
  platform::Permissions mode = info.permissions & 0777;
  platform::FileInfo made;
  if (!platform::file_info(replacement.file, made).ok() ||
      (made.group != info.group &&
       !platform::set_owner(replacement.file, platform::kSameUser, info.group).ok()))
    mode &= ~platform::Permissions{070};
  result = platform::told_as(platform::set_mode(replacement.file, mode),
                             tr("cannot set the permissions"));
  if (result.ok()) result = copy_bytes(original, name, replacement);
  if (!result.ok()) {
    abandon_replacement(replacement);
    return result;
  }
  result = finish_replacement(replacement);
  // A copy whose directory did not take its name durably is no copy to count on.
  if (!result.ok() && replacement.new_content_in_place)
    platform::ignore(platform::remove(replacement.target),
                     "the failure is told; a copy that stays takes nothing from the original");
  return result;
}

Result keep_original(const platform::File& original, const std::string& name, const char* mark,
                     std::string& kept) {
  const std::string stamp = platform::time_stamp();
  std::string target = name;
  if (Result r = platform::follow_links(target); !r.ok()) return r;
  Result result;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string part;
    result = random_part(part);
    if (!result.ok()) return result;
    kept = side_file_name(target, mark, stamp, part);
    result = platform::link_open_file(original, kept);
    if (result.ok() || result.error != EEXIST) break;
  }
  if (!result.ok()) return result;
  // A name that its directory did not take durably is no copy to count on.
  const std::size_t slash = kept.rfind('/');
  result = sync_directory(slash == std::string::npos ? std::string(".") : kept.substr(0, slash));
  if (!result.ok())
    platform::ignore(platform::remove_name_of(original, kept),
                     "the failure is told; the link takes nothing from the original");
  return result;
}
