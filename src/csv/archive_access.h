// What vekarchive-csv does with files, through the archive library and the platform layer: the
// archive files read and saved as the program reads and saves them, the lock on the archive's
// directory, and the files and standard streams that the companion reads and writes. The rest of
// the companion goes through here, but for its run's start (-C, the process's preparation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archive/disk_format.h"
#include "archive/nomi.h"
#include "archive/records.h"
#include "archive/store/identity.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "platform/result.h"
#include "platform/writer.h"

namespace csv {

enum class Kind { kGames, kPreviews };

inline constexpr std::size_t kMaxSlots = kGameSlotCount;
inline constexpr std::size_t kTextCapacity = kNomiCapacity;  // characters of one field

std::size_t slot_count(Kind kind);   // 4 for a game, 3 for a preview
std::size_t record_size(Kind kind);  // 248, 186
const char* archive_name(Kind kind);

// One record's texts: a game's or a preview's, as the kind says.
struct RecordTexts {
  GAME game;
  PREV prev;
};
// The text of a slot, in the order of the record, which is also the order of the CSV columns.
NOMI& text_of(Kind kind, RecordTexts& texts, std::size_t slot);
const NOMI& text_of(Kind kind, const RecordTexts& texts, std::size_t slot);

// At most 60 bytes of code page 437; the caller has checked the length.
void set_text(NOMI& text, std::string_view bytes);
// A record as the program's load reads it: a length byte above 60 keeps 60 characters.
void decode_record(Kind kind, const unsigned char* bytes, RecordTexts& texts);
// A record as the program's save writes it: spare bytes zero.
void encode_record(Kind kind, const RecordTexts& texts, unsigned char* bytes);

// An archive file read front to back in blocks of whole records.
struct ArchiveReader {
  std::string name;
  std::size_t record_size = 0;
  platform::File file;
  bool missing = false;        // no such file: an empty list, as for the program
  std::uint64_t size = 0;      // of the file when it was opened
  std::uint64_t trailing = 0;  // bytes after the last whole record, known once the end is read
  bool at_end = false;
  std::uint64_t position = 0;  // bytes read so far, from the first
  platform::Result failure;    // the first failure of the open or of a read
  Reached loaded;              // what the name reached when it was opened, for the save's last look
  Reached opened;              // the file opened: identity, size and change time, at the open
};

// kUpdate opens the file for reading and writing, as the program's load does before a save, so
// a file that the program would leave alone is left alone here too; it is for the holder of
// the lock, and first finishes a rewrite in place that an interrupted run left in its journal,
// saying so. kRead refuses a file whose journal still waits to be copied in: it is part old,
// part new. Journals that are not used are said once, and do not stop either.
enum class Access { kRead, kUpdate };
platform::Result open_archive(ArchiveReader& reader, Kind kind, Access access);
// Fills `block` with up to `capacity` whole records and returns how many; 0 at the end or on a
// failure, which sets `failure`.
std::size_t read_records(ArchiveReader& reader, unsigned char* block, std::size_t capacity);
// Reads up to `capacity` whole records from record `first` on, without moving the reader, so
// that several threads may read at once; returns how many, fewer at the end of the file. A
// failure sets `failure`.
std::size_t read_records_at(const ArchiveReader& reader, std::uint64_t first, unsigned char* block,
                            std::size_t capacity, platform::Result& failure);
void close_archive(ArchiveReader& reader);

// Readers take no lock: after reading, before the reader is closed, they ask whether what they
// read is one version of the file. It is when the file is still the one opened (its name
// reaches it, its size and change time are as they were) and carries no mark of a rewrite in
// place begun. Otherwise a save changed it while it was read, and what was read may be part
// old, part new: the failure says so, naming the file.
platform::Result unchanged_since_opened(const ArchiveReader& reader);

// A record as the program's load and save give it back: decode_record, then encode_record.
void normalize_records(Kind kind, const unsigned char* records, std::size_t count,
                       unsigned char* normal);

// The rest of the list as the program's load has it, in the form its save writes, appended to
// `content`. It is read whole before a save begins, since a save that must rewrite the file in
// place would overwrite what is still to be read. Fails when the file could not be read whole.
platform::Result read_normal_list(ArchiveReader& reader, Kind kind, std::string& content);

// The save of an archive file, one at a time, by the ways of safe_replace.h: the new content,
// `size` bytes (the room that a rewrite in place reserves first), goes piece after piece to a
// temporary file beside it or to a journal, and finish_save puts it in place once the name is
// seen to reach still what `read` opened. A failure is told in a sentence of its own, which
// says what became of the old file.
platform::Result begin_save(Kind kind, std::uint64_t size, const ArchiveReader& read);
void save_bytes(const unsigned char* bytes, std::size_t size);
platform::Result finish_save();

// Takes the archive's lock, the one that every vekarchive run holds until it ends; when it
// cannot, reports why and that nothing was changed, and returns true.
bool refused_by_lock();

// A file named on the command line (or "-", standard input), read piece by piece. It is opened
// without blocking, so that a FIFO that nobody writes is refused at once rather than waited on,
// and a regular file is read up to the size it had when opened: what is appended to it meanwhile
// is not part of the input, which therefore always ends.
struct Input {
  std::string name;  // as given, for messages
  platform::File file;
  bool standard = false;   // standard input
  bool bounded = false;    // a regular file: `left` is what remains of it
  std::uint64_t left = 0;  // bytes still to be read of a regular file
  std::string first;       // a FIFO's first bytes, read when it was opened
};
platform::Result open_input(Input& input, const std::string& name);
// Reads up to `size` bytes; `got` is 0 at the end.
platform::Result read_input(Input& input, char* buffer, std::size_t size, std::size_t& got);

// Keeps a copy of the open archive file, as it is, beside it (`copy` names it), before a mend
// or an import writes it anew ("games.dat.before-fix-…", "games.dat.before-replace-…"). On
// failure no copy is left.
enum class KeptCopy { kBeforeFix, kBeforeReplace };
platform::Result keep_copy_as_found(const ArchiveReader& reader, KeptCopy kept, std::string& copy);

// Keeps the open archive file itself beside it, under the name of its copy (a hard link), for a
// save that replaces it by a rename; `copy` names it. What the name reaches is taken again for
// the save's last look, since the new link changes the file's status. On failure nothing stays.
platform::Result keep_original_as_found(ArchiveReader& reader, KeptCopy kept, std::string& copy);
// Removes a copy that keep_*_as_found made, where the file it was kept for stayed whole.
void drop_copy(const std::string& copy);
// Whether the save begun replaces the file by a rename of a new file over it, so that the old
// file itself can be kept; where it rewrites it in place, a copy must be made before.
bool save_renames();
// Whether the save begun has failed already: what is still given to it goes nowhere.
bool save_failed();
// Gives up the save begun: what it made is removed.
void give_up_save();

// A written stream: standard output, or a file named on the command line. Bytes wait in the
// writer's buffer and go out in large blocks; after the first failure nothing more is written.
struct Output {
  std::string name;              // for messages
  platform::File file;           // a file of ours, closed at the end
  std::unique_ptr<char[]> room;  // a file's buffer
  platform::Writer writer;       // to standard output or to `file`, through `room`
  platform::Result failure;  // of the open or the close, or a write's once finish_output tells it
};
inline constexpr std::size_t kOutputBlock = std::size_t{1} << 20;
// A piece this large goes out as it is, after what waits, saving a copy.
inline constexpr std::size_t kDirectPiece = kOutputBlock / 16;

// Creates or empties the file with the monthly listing's rules (open_for_output): never an
// archive file, under any name or link, nor a file or a name that the program keeps for its own
// files, and never a wait on a FIFO that nobody reads.
platform::Result open_output_file(Output& output, const std::string& name);
inline void put(Output& output, std::string_view bytes) {
  platform::append(output.writer, bytes.data(), bytes.size());
}
// A line of a report on the output, with the plain line end (platform/messages.h).
inline void put_line(Output& output, std::string_view line) {
  put(output, line);
  put(output, platform::plain_line_end());
}
// Whether anything put so far has failed to go out.
bool output_failed(const Output& output);
// Flushes and, for a file, closes; returns the first failure of the output.
platform::Result finish_output(Output& output);
// Takes back what a torn export put: what still waits in the buffer is dropped, and a file of
// ours is emptied, so that no whole-looking copy of a torn read is left; what standard output
// has taken already is out of reach.
platform::Result take_back(Output& output);
// Forgets the failure of the output once it is reported: what is put from then on goes out again.
void clear_failure(Output& output);

// The companion's standard output, buffered; report() flushes it before it writes a line to
// standard error, with every control byte shown as \xNN (platform::shown_as_typed), so that no
// name in it can break the line or work on the terminal.
Output& standard_output();
void report(std::string_view line);

}  // namespace csv
