// A file's attributes for the new file that takes its place: on Windows the replacement itself
// keeps the old file's security descriptor and attributes (ReplaceFileW), and there is nothing
// to copy beforehand.
#include "platform/attribute_copy.h"

#include "platform/io.h"

namespace platform {

Result open_original(const std::string& path, File& file) {
  return open(path, OpenOptions::kRead | OpenOptions::kNoFollow, 0, file);
}

Result copy_attributes(const File& /*from*/, const File& /*to*/) {
  return success();
}

}  // namespace platform
