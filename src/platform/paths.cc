// Where links lead and whether two names reach one file, over the I/O layer and each system's
// parts of a path.
#include "platform/paths.h"

#include "platform/io.h"
#include "platform/messages.h"

namespace platform {

namespace {
constexpr int kMaxLinks = 40;
}

Result follow_links(std::string& path) {
  // As the system does, a chain of up to kMaxLinks links is followed to its end.
  for (int hops = 0;; ++hops) {
    FileInfo info;
    if (!name_info(path, Links::kDoNotFollow, info).ok() || info.type != FileType::kLink)
      return success();
    if (hops == kMaxLinks) break;
    std::string target;
    if (Result r = read_link(path, target); !r.ok())
      return told_as(r, fill(translate("cannot read the link {1}"), {path}));
    // A relative target is relative to the directory of the link.
    if (!is_absolute(target)) target = leading_part(path) + target;
    path = target;
  }
  return failure(translate("too many levels of symbolic links"), path, 0);
}

bool same_file(const std::string& name_a, const std::string& name_b) {
  // A link that cannot be followed is taken as it stands.
  std::string a = name_a, b = name_b;
  ignore(follow_links(a), "a link that cannot be followed is compared as it stands");
  ignore(follow_links(b), "a link that cannot be followed is compared as it stands");
  FileInfo ia, ib;
  bool a_exists = name_info(a, Links::kFollow, ia).ok();
  bool b_exists = name_info(b, Links::kFollow, ib).ok();
  if (a_exists || b_exists) return a_exists && b_exists && ia.id == ib.id;
  if (folded_name(base_of(a)) != folded_name(base_of(b))) return false;
  FileInfo da, db;
  return name_info(directory_of(a), Links::kFollow, da).ok() &&
         name_info(directory_of(b), Links::kFollow, db).ok() && da.id == db.id;
}

}  // namespace platform
