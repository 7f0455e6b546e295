// Finding, starting and reaping the archive program.
#include "utf8/child.h"

#include "platform/io.h"
#include "platform/messages.h"

namespace utf8 {

std::string program_path(const char* argv0) {
  std::string here;
  if (!platform::read_link("/proc/self/exe", here).ok() || here.empty())
    here = argv0 != nullptr ? argv0 : "";
  std::size_t slash = here.rfind('/');
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/vekarchive";
}

platform::Result start_child(Child& child, const std::string& path,
                             const platform::ChildStreams& streams,
                             const platform::SignalSet& child_mask) {
  platform::Result r = platform::start_program(path, "vekarchive", streams, child_mask, child.pid);
  if (r.ok()) return r;
  // Without the pipe that tells an exec's failure the program is never started at all. The
  // program's name stands in the words, as a shell says it, and not before them.
  return platform::failure(
      platform::fill(r.what == "pipe2" ? tr("cannot start {1}") : tr("cannot run {1}"), {path}), "",
      r.error);
}

void note_end(Child& child, const platform::ChildEnd& end) {
  if (!end.ended) return;
  child.ended = true;
  child.status = end.status;
  child.signal = end.signal;
}

}  // namespace utf8
