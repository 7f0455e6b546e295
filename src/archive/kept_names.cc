// The patterns of the names kept for the program's own files, matched on the last part of a
// path alone, so that the directory a file is named in changes nothing.
#include "archive/kept_names.h"

#include <cstring>
#include <string_view>

#include "archive/disk_format.h"
#include "platform/paths.h"

namespace {

// Wider than the names the save makes: any hidden name holding a mark, whatever stands around
// it, so that no later form of those names can reach a file that a user has named.
const char* kept_base(std::string_view base) {
  if (base.starts_with(".")) {
    if (base.find(kTemporaryMark) != std::string_view::npos) return "a temporary file of a save";
    if (base.find(kJournalMark) != std::string_view::npos) return "the journal of a save";
  }
  for (std::string_view archive : kArchiveNames) {
    if (!base.starts_with(archive)) continue;
    std::string_view rest = base.substr(archive.size());
    if (rest.starts_with(kSideFileMark)) return "a file where a save kept its list";
    if (rest.starts_with(kBeforeFixMark)) return "the copy that a check --fix kept of a file";
    if (rest.starts_with(kBeforeReplaceMark))
      return "the copy that an import --replace kept of a file";
  }
  return nullptr;
}

}  // namespace

std::string hidden_name(const std::string& target, const char* mark, std::size_t room) {
  std::string base = platform::base_of(target);
  std::size_t fixed = 1 + std::strlen(mark) + room;
  if (base.size() + fixed > kNameMax) base.resize(kNameMax - fixed);
  return "." + base + mark;
}

const char* kept_name(const std::string& path) {
  if (const char* kept = kept_base(platform::base_of(path))) return kept;
  std::string target = path;
  if (!platform::follow_links(target).ok()) return nullptr;
  return kept_base(platform::base_of(target));
}

platform::Result refused_for_output(const std::string& path, const char* writer) {
  for (const char* archive : kArchiveNames) {
    if (platform::same_file(path, archive))
      return platform::failure(std::string("is the archive file ") + archive + ", which " + writer +
                                   " may not overwrite",
                               path, 0);
  }
  // One that the save keeps for itself could be removed or copied over an archive by it.
  if (const char* kept = kept_name(path))
    return platform::failure(
        std::string("is named like ") + kept + ", a name that " + writer + " may not take", path,
        0);
  return platform::success();
}
