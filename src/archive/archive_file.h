// The archive files games.dat and prev.dat: their file variables, the load at start and the
// save at the end.
#pragma once

#include <cstddef>
#include <string>

#include "archive/records.h"

inline constexpr std::size_t kSlotSize = 62;
inline constexpr std::size_t kGameRecordSize = 4 * kSlotSize;  // 248
inline constexpr std::size_t kPrevRecordSize = 3 * kSlotSize;  // 186

struct ArchiveFile {
  std::string name;
  std::size_t record_length = 0;
  int fd = -1;  // open from the open for the load to the end of the load
  // The file exists but could not be read whole: its unread records must survive, so the save
  // leaves it alone.
  bool unread = false;
  std::string problem;  // why it could not be read
  bool failed = false;  // trouble that the run's exit status reports
};
using FGIOCHI = ArchiveFile;
using FPREV = ArchiveFile;

extern FGIOCHI FG;
extern FPREV FP;

void bind(ArchiveFile& file, const char* name, std::size_t record_length);

// Opens the bound file, if it exists, for reading and writing; never creates it. A missing
// file is the first run and stays silent; one that exists but cannot be opened is reported.
void open_for_load(ArchiveFile& file);

// Loads every whole record left in the file into nodes chained from `link`, in file order.
void CARICAGIOCHI(FGIOCHI& file, PGAME& link);
void CARICAPREV(FPREV& file, PPREV& link);

// Writes the whole list to the bound file, then shows a blank line.
void SALVAGIOCHI(FGIOCHI& file, PGAME first);
void SALVAPREV(FPREV& file, PPREV first);

// The byte layout of one record, for the load, the save and the tools that build archives.
void encode(const GAME& record, unsigned char* bytes);
void encode(const PREV& record, unsigned char* bytes);
void decode(const unsigned char* bytes, GAME& record);
void decode(const unsigned char* bytes, PREV& record);
