// The archive files games.dat and prev.dat: their file variables, the load at start and the
// save at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/disk_format.h"
#include "archive/records.h"
#include "archive/store/identity.h"
#include "archive/store/save.h"
#include "platform/file.h"
#include "platform/result.h"

struct ArchiveFile {
  std::string name;
  std::size_t record_length = 0;
  platform::File file;  // open from the open for the load to the end of the load
  // Why the file that exists could not be read whole; its unread records must survive, so the
  // save then leaves it alone.
  platform::Result unread;
  // Why the file can be read but not written; its list is loaded, and the save leaves the
  // file alone.
  platform::Result read_only;
  Reached loaded;  // what the name reached when the file was opened for the load
  // The file's bytes are already what the save would write: whole records, no length above
  // 60, every spare byte zero.
  bool normal_form = true;
  // The rewrite in place that an interrupted run left in its journal was finished at the open.
  bool finished_rewrite = false;
  // What stood beside the file at a journal's name and was not used, one line each.
  std::vector<std::string> distrusted_journals;
  // The file belongs to another user: only a journal or a side file can keep its owner.
  bool another_owner = false;
};
using FGIOCHI = ArchiveFile;
using FPREV = ArchiveFile;

extern FGIOCHI FG;
extern FPREV FP;

void bind(ArchiveFile& file, const char* name, std::size_t record_length);

// Opens the bound file, if it exists, for reading and writing (for reading alone where it
// cannot be written); never creates it. A rewrite that an interrupted run left in its journal
// is finished first. A missing file is the first run and stays silent; the load reports one
// that cannot be opened.
void open_for_load(ArchiveFile& file);

// Loads every whole record left in the file into nodes chained from `link`, in file order.
// Reported on standard error: a file that could not be opened or read; and as warnings, the
// journals beside it that were not used, a rewrite of an interrupted run that was finished, a
// file that no save could reach, and one that can be read but not written.
void CARICAGIOCHI(FGIOCHI& file, PGAME& link);
void CARICAPREV(FPREV& file, PPREV& link);

// Writes the whole list to the bound file, then shows a blank line. A list that the run did
// not change is not written where its file already holds it as the save would write it. The
// file is replaced only when its name still reaches what it reached at the load; otherwise the
// list goes to a new file beside it. A file that could not be saved is reported on standard
// error, and the run's exit status says so.
void SALVAGIOCHI(FGIOCHI& file, PGAME first);
void SALVAPREV(FPREV& file, PPREV first);

// For a run that ends other than by its save, with the list changed: the run's list, whole, in
// a new side file beside the file (made as a save's side file is), which stays exactly as it
// is. The outcome is kKeptBeside, naming the side file in `beside`, or kNotSaved, with the
// name last tried and why no side file could be made.
SaveOutcome keep_list_beside(const FGIOCHI& file, PGAME first);
SaveOutcome keep_list_beside(const FPREV& file, PPREV first);
