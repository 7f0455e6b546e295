// Recording and comparing what an archive name reaches.
#include "archive/identity.h"

#include <sys/stat.h>

#include "platform/io.h"
#include "platform/paths.h"

Reached reached_by(const std::string& name) {
  Reached reached;
  reached.target = name;
  struct stat info;
  if (!platform::link_status(name, info).ok()) return reached;
  reached.present = true;
  // A chain that cannot be followed to its end is recorded where it stopped; the status below
  // says whether anything is reached from there.
  platform::ignore(platform::follow_links(reached.target), "the status below tells");
  if (!platform::status(reached.target, info).ok()) return reached;
  reached.file = true;
  reached.device = info.st_dev;
  reached.inode = info.st_ino;
  reached.size = info.st_size;
  reached.modified = info.st_mtim;
  reached.changed = info.st_ctim;
  return reached;
}

std::string changed_since(const Reached& loaded, const Reached& now) {
  if (!now.present) return "";
  if (!loaded.present) return "it was not there at start";
  if (!loaded.file) {
    if (now.file || now.target != loaded.target) return "it now leads elsewhere";
    return "";
  }
  if (!now.file) return "it now leads nowhere";
  if (now.device != loaded.device || now.inode != loaded.inode) return "it is now another file";
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (now.size != loaded.size || !same(now.modified, loaded.modified) ||
      !same(now.changed, loaded.changed))
    return "it was changed by another program";
  return "";
}
