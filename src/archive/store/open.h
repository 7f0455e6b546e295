// The open of an archive file, for the program and for vekarchive-csv alike: a rewrite in place
// that an interrupted run left finished or refused, the strays of killed saves removed, what the
// name reaches recorded for the save's last look, and the file opened without blocking, checked
// on its descriptor and, for a run that may save it, locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/store/identity.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "platform/result.h"

enum class OpenFor {
  kRead,    // read alone, by a reader that takes no lock: a file part old, part new is refused
  kRun,     // a run that may save it: read and write, or read alone where it cannot be written
  kUpdate,  // a run that will save it: read and write, or not at all
};

struct OpenedArchive {
  platform::File file;   // open where the file could be opened
  bool missing = false;  // no such file: an empty list, and the first save makes it
  // Why the file that exists cannot be read (whole); its records must survive, so nothing may
  // replace it.
  platform::Result unread;
  // kRun: why the file can be read but not written; the save leaves it alone.
  platform::Result read_only;
  Reached loaded;              // what the name reached when it was opened, for the save's last look
  Reached opened;              // what the descriptor is, for a reader's look after its read
  bool another_owner = false;  // the file belongs to another user
  // The rewrite in place that an interrupted run had begun was finished at the open.
  bool finished_rewrite = false;
  // One line for each file at a journal's name that was not used.
  std::vector<std::string> unused_journals;
};

// Opens the archive file `name` for `purpose`. Every failure lands in `unread`, worded for a
// line of its own after the file's name.
void open_archive_file(const std::string& name, OpenFor purpose, OpenedArchive& opened);

// The line that says an interrupted run's rewrite was finished at the open.
inline constexpr const char* kFinishedRewrite =
    tr_noop("the save that an interrupted run had begun was finished");
