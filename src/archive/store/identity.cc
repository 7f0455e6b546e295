// Recording and comparing what an archive name reaches.
#include "archive/store/identity.h"

#include "platform/io.h"
#include "platform/messages.h"
#include "platform/paths.h"

namespace {

// Sets `file` together with the identity, so the identity fields mean something only where `file`
// is true; `present` and `target` are left to the caller.
void take(const platform::FileInfo& info, Reached& reached) {
  reached.file = true;
  reached.id = info.id;
  reached.size = info.size;
  reached.modified = info.modified;
  reached.changed = info.changed;
}

}  // namespace

Reached reached_by(const std::string& name) {
  Reached reached;
  reached.target = name;
  platform::FileInfo info;
  if (!platform::name_info(name, platform::Links::kDoNotFollow, info).ok()) return reached;
  reached.present = true;
  if (info.type != platform::FileType::kLink) {
    take(info, reached);
    return reached;
  }
  // A chain that cannot be followed to its end is recorded where it stopped; the status below
  // says whether anything is reached from there.
  platform::ignore(platform::follow_links(reached.target), "the status below tells");
  // Failing here leaves `present` true and `file` false, the state of a link that leads nowhere
  // yet.
  if (!platform::name_info(reached.target, platform::Links::kFollow, info).ok()) return reached;
  take(info, reached);
  return reached;
}

Reached reached_by(const platform::File& file) {
  Reached reached;
  reached.target = file.name();
  platform::FileInfo info;
  if (!platform::file_info(file, info).ok()) return reached;
  reached.present = true;
  take(info, reached);
  return reached;
}

std::string changed_since(const Reached& loaded, const Reached& now) {
  // Tested first: a name that is gone, or whose status could not be read, counts as unchanged
  // whatever was loaded.
  if (!now.present) return "";
  if (!loaded.present) return tr("it was not there at start");
  if (!loaded.file) {
    // A link that led nowhere must still do so, at the same target; a file made there since counts
    // as a change.
    if (now.file || now.target != loaded.target) return tr("it now leads elsewhere");
    return "";
  }
  if (!now.file) return tr("it now leads nowhere");
  if (now.id != loaded.id) return tr("it is now another file");
  // A rewrite of equal length with its modification time put back still shows in `changed`.
  if (now.size != loaded.size || now.modified != loaded.modified || now.changed != loaded.changed)
    return tr("it was changed by another program");
  return "";
}
