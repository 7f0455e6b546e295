// The patterns of the names kept for the program's own files, matched on the last part of a
// path alone, so that the directory a file is named in changes nothing.
#include "archive/store/kept_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "archive/disk_format.h"
#include "platform/file_info.h"
#include "platform/io.h"
#include "platform/paths.h"
#include "platform/printable.h"

namespace {

// Wider than the names the save makes: any hidden name holding a mark, whatever stands around
// it, so that no later form of those names can reach a file that a user has named. Names are
// compared as the system compares them (in either case on Windows).
const char* kept_base(std::string_view given) {
  const std::string base = platform::folded_name(given);
  const auto holds = [&](const char* mark) {
    return base.find(platform::folded_name(mark)) != std::string::npos;
  };
  if (base.starts_with(".")) {
    if (holds(kTemporaryMark)) return "a temporary file of a save";
    if (holds(kJournalMark)) return "the journal of a save";
  }
  for (std::string_view archive_name : kArchiveNames) {
    const std::string archive = platform::folded_name(archive_name);
    if (!base.starts_with(archive)) continue;
    std::string_view rest = std::string_view(base).substr(archive.size());
    if (rest.starts_with(platform::folded_name(kSideFileMark)))
      return "a file where a save kept its list";
    if (rest.starts_with(platform::folded_name(kBeforeFixMark)))
      return "the copy that a check --fix kept of a file";
    if (rest.starts_with(platform::folded_name(kBeforeReplaceMark)))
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

std::string temporary_prefix(const std::string& target) {
  return hidden_name(target, kTemporaryMark, 6);
}

std::string temporary_template(const std::string& target) {
  return platform::directory_of(target) + "/" + temporary_prefix(target) + "XXXXXX";
}

std::string journal_path(const std::string& target, const platform::FileId& id) {
  char binding[48];
  std::snprintf(binding, sizeof binding, "%s.%llx-%llx", kJournalMark,
                static_cast<unsigned long long>(id.device),
                static_cast<unsigned long long>(id.inode));
  // The device and inode keep the names of two files apart; the file's name is only for
  // people, and is cut short where the whole would not fit, with room left for a random part.
  return platform::directory_of(target) + "/" + hidden_name(target, binding, kJournalRandomPart);
}

std::string side_file_name(const std::string& name, const char* mark, const std::string& stamp,
                           const std::string& random_part) {
  return name + mark + stamp + "-" + random_part;
}

const char* kept_name(const std::string& path) {
  if (const char* kept = kept_base(platform::base_of(path))) return kept;
  std::string target = path;
  if (!platform::follow_links(target).ok()) return nullptr;
  return kept_base(platform::base_of(target));
}

namespace {

using platform::Result;

Result refused_as_archive(const std::string& name, const char* archive, const char* writer) {
  return platform::failure(
      std::string("is the archive file ") + archive + ", which " + writer + " may not overwrite",
      name, 0);
}

// The last part of `reached`, the name a link of `name` leads to or `name` itself, is one that
// the program keeps: one that the save keeps for itself could be removed or copied over an
// archive by it.
Result refused_by_name(const std::string& name, const std::string& reached, const char* writer) {
  const char* kept = kept_base(platform::base_of(reached));
  if (kept == nullptr) return platform::success();
  return platform::failure(
      std::string("is named like ") + kept + ", a name that " + writer + " may not take", name, 0);
}

// A missing file at `reached` would be made where an archive file is missing, or where a link
// that is an archive's name leads: the entry that creating it would make is compared.
Result refused_where_missing(const std::string& name, const std::string& reached,
                             const char* writer) {
  for (const char* archive : kArchiveNames)
    if (platform::same_file(reached, archive)) return refused_as_archive(name, archive, writer);
  return platform::success();
}

// The directories where the program keeps its files: the archive's, and where its names lead.
std::vector<std::string> kept_directories() {
  std::vector<std::string> directories = {"."};
  for (const char* archive : kArchiveNames) {
    std::string target = archive;
    platform::ignore(platform::follow_links(target), "a link that cannot be read leads nowhere");
    std::string directory = platform::directory_of(target);
    if (std::find(directories.begin(), directories.end(), directory) == directories.end())
      directories.push_back(directory);
  }
  return directories;
}

// How many times a name that keeps changing (a file, a link, none) is looked at again before
// the open gives up; each look acts on what it finds, so a change only costs another look.
constexpr int kMaxTries = 64;
constexpr int kMaxLinks = 40;  // as the system follows them

}  // namespace

Result refused_for_output(const platform::File& file, const std::string& name, const char* writer) {
  platform::FileInfo opened;
  if (Result r = platform::file_info(file, opened); !r.ok())
    return platform::failure("cannot be examined", name, r.error);
  for (const char* archive : kArchiveNames) {
    platform::FileInfo info;
    if (platform::name_info(archive, platform::Links::kFollow, info).ok() && info.id == opened.id)
      return refused_as_archive(name, archive, writer);
  }
  for (const std::string& directory : kept_directories()) {
    std::vector<std::string> entries;
    if (!platform::list_directory(directory, entries).ok()) continue;
    for (const std::string& entry : entries) {
      const char* kept = kept_base(entry);
      if (kept == nullptr) continue;
      std::string path = directory == "." ? entry : directory + "/" + entry;
      platform::FileInfo info;
      if (platform::name_info(path, platform::Links::kDoNotFollow, info).ok() &&
          info.id == opened.id)
        return platform::failure(std::string("is ") + kept + " (" + platform::shown_as_typed(path) +
                                     "), which " + writer + " may not overwrite",
                                 name, 0);
    }
  }
  return platform::success();
}

Result open_for_output(const std::string& name, const char* writer, platform::File& file) {
  using platform::OpenOptions;
  // Non-blocking, so that a FIFO that nobody reads cannot hold the run: its open fails at once
  // instead. Writes wait as usual once the file is checked.
  constexpr OpenOptions kOpen = OpenOptions::kWrite | OpenOptions::kNoFollow |
                                OpenOptions::kNonBlocking | OpenOptions::kNoControllingTerminal;
  file = platform::File();
  std::string reached = name;
  bool made = false;
  int links = 0;
  for (int tries = 0;; ++tries) {
    if (Result r = refused_by_name(name, reached, writer); !r.ok()) return r;
    // The kernel's own names of this process's descriptors (/dev/stdout leads there) are links
    // that nobody else can put or swap, and lead to a pipe as often as to a file: followed.
    const bool descriptor = reached.starts_with("/proc/self/fd/") ||
                            reached.starts_with("/proc/thread-self/fd/") ||
                            reached.starts_with("/dev/fd/");
    Result r = platform::open(reached,
                              descriptor ? OpenOptions::kWrite | OpenOptions::kNonBlocking |
                                               OpenOptions::kNoControllingTerminal
                                         : kOpen,
                              0, file);
    if (!r.ok() && r.error == ENOENT) {
      if (Result refused = refused_where_missing(name, reached, writer); !refused.ok())
        return refused;
      // Exclusive: a link or a file put there meanwhile is not opened by this call, but looked
      // at again.
      r = platform::open(reached, kOpen | OpenOptions::kCreate | OpenOptions::kExclusive, 0666,
                         file);
      made = r.ok();
      if (!r.ok() && r.error == EEXIST && tries < kMaxTries) continue;
    }
    if (!r.ok() && r.error == ELOOP && tries < kMaxTries) {
      // The name is a link: its target is opened in its turn, under the same rules. One that is
      // no link any more (it was swapped back) is looked at again.
      std::string target;
      if (Result link = platform::read_link(reached, target); !link.ok()) {
        if (link.error == EINVAL) continue;
        return platform::failure("cannot be created", name, link.error);
      }
      if (++links > kMaxLinks) return platform::failure("cannot be created", name, ELOOP);
      // A relative target is relative to the directory of the link.
      if (target.empty() || target[0] != '/')
        target = (reached.find('/') == std::string::npos ? std::string()
                                                         : platform::directory_of(reached) + "/") +
                 target;
      reached = target;
      continue;
    }
    if (!r.ok() && r.error == ENXIO)
      return platform::failure("is a FIFO that nobody reads", name, 0);
    if (!r.ok()) return platform::failure("cannot be created", name, r.error);
    break;
  }
  Result fault = refused_for_output(file, name, writer);
  platform::FileInfo info;
  if (fault.ok())
    if (Result r = platform::file_info(file, info); !r.ok())
      fault = platform::failure("cannot be examined", name, r.error);
  // A file made just now is empty already; a FIFO or a device has nothing to empty.
  if (fault.ok() && !made && info.type == platform::FileType::kRegular)
    if (Result r = platform::set_length(file, 0); !r.ok())
      fault = platform::failure("cannot be emptied", name, r.error);
  if (fault.ok())
    if (Result r = platform::set_blocking(file); !r.ok())
      fault = platform::failure("cannot be written", name, r.error);
  if (!fault.ok()) file = platform::File();
  return fault;
}
