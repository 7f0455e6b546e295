// Path helpers over the I/O layer.
#include "platform/paths.h"

#include "platform/io.h"

namespace platform {

namespace {
constexpr int kMaxLinks = 40;
}

std::string folded_name(std::string_view name) {
  return std::string(name);
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
      return told_as(r, "cannot read the link " + path);
    // A relative target is relative to the directory of the link.
    if (target.empty() || target[0] != '/')
      target =
          (path.find('/') == std::string::npos ? std::string() : directory_of(path) + "/") + target;
    path = target;
  }
  return failure("too many levels of symbolic links", path, 0);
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
  if (base_of(a) != base_of(b)) return false;
  FileInfo da, db;
  return name_info(directory_of(a), Links::kFollow, da).ok() &&
         name_info(directory_of(b), Links::kFollow, db).ok() && da.id == db.id;
}

}  // namespace platform
