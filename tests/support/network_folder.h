// Two machines on one network folder, on one machine: views of one directory, each a mount of
// the forwarding file system (forwarding_fs.cc) in a mount namespace and under a host name of
// its own, so that record locks taken in one view meet those of the other at the files
// themselves, as a file server's lock manager makes them meet.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/harness.h"

namespace harness {

// The forwarding file system's executable, "" where it was not built (no libfuse3).
inline const char* const kForwardingFs = VEKARCHIVE_FORWARDING_FS;

// Why views cannot be made here ("" when they can): they need the forwarding file system,
// root, /dev/fuse and fusermount3.
std::string views_unavailable();

// One machine's view: the directory `shared` mounted at `mountpoint` by a forwarding file system
// in namespaces of its own, made by the constructor (which throws where the mount does not come)
// and gone with the object. The mount exists only in the view's mount namespace, which dies with
// its last process; the file system ends with the test process too, so no mount outlives a test,
// however it ends.
class FolderView {
 public:
  FolderView(const std::string& shared, const std::string& mountpoint, const std::string& host);
  ~FolderView();
  FolderView(const FolderView&) = delete;
  FolderView& operator=(const FolderView&) = delete;

  // The process whose namespaces a run on this machine enters (RunOptions::namespaces_of).
  pid_t machine() const { return server_; }
  // Options that run the program on this machine.
  RunOptions options() const;

 private:
  pid_t server_ = -1;
};

// Whether no lock is held on the server's file at `path` any more, waiting a few seconds at
// most. FUSE tells its file system of a file's last close only after the close has returned, so
// the locks of an open file description (F_OFD_SETLK) go a moment after their holder ends: a
// test waits here before it counts on them being gone.
bool unlocked_on_server(const std::string& path);

// A network folder that two machines, "macchina-a" and "macchina-b", mount at the same path
// (`mountpoint`, an empty directory here): `shared.path` is what the server holds.
struct NetworkFolder {
  TempDir shared, mount;
  std::string mountpoint = mount.path;
  FolderView a{shared.path, mountpoint, "macchina-a"};
  FolderView b{shared.path, mountpoint, "macchina-b"};
};

}  // namespace harness
