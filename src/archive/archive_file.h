// The archive files games.dat and prev.dat: their file variables, the load at start and the
// save at the end.
#pragma once

#include <cstddef>
#include <string>

#include "archive/records.h"
#include "platform/file.h"
#include "platform/result.h"

struct ArchiveFile {
  std::string name;
  std::size_t record_length = 0;
  platform::File file;  // open from the open for the load to the end of the load
  // Why the file that exists could not be read whole; its unread records must survive, so the
  // save then leaves it alone.
  platform::Result unread;
};
using FGIOCHI = ArchiveFile;
using FPREV = ArchiveFile;

extern FGIOCHI FG;
extern FPREV FP;

void bind(ArchiveFile& file, const char* name, std::size_t record_length);

// Opens the bound file, if it exists, for reading and writing; never creates it. A missing
// file is the first run and stays silent; the load reports one that cannot be opened.
void open_for_load(ArchiveFile& file);

// Loads every whole record left in the file into nodes chained from `link`, in file order.
// A file that could not be opened or read is reported on standard error.
void CARICAGIOCHI(FGIOCHI& file, PGAME& link);
void CARICAPREV(FPREV& file, PPREV& link);

// Writes the whole list to the bound file, then shows a blank line. A file that could not be
// saved is reported on standard error, and the run's exit status says so.
void SALVAGIOCHI(FGIOCHI& file, PGAME first);
void SALVAPREV(FPREV& file, PPREV first);

// The byte layout of one record, for the load, the save and the tools that build archives.
void encode(const GAME& record, unsigned char* bytes);
void encode(const PREV& record, unsigned char* bytes);
void decode(const unsigned char* bytes, GAME& record);
void decode(const unsigned char* bytes, PREV& record);
