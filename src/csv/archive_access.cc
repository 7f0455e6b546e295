// The archive files, the lock, the named files and the standard streams of vekarchive-csv, over
// the archive library's record layout and safe replacement and the I/O layer.
#include "csv/archive_access.h"

#include <algorithm>
#include <cerrno>

#include "archive/archive_file.h"
#include "archive/store/archive_lock.h"
#include "archive/store/journal.h"
#include "archive/store/kept_names.h"
#include "archive/store/open.h"
#include "archive/store/safe_replace.h"
#include "archive/store/save.h"
#include "archive/store/side_file.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/printable.h"

namespace csv {

namespace {

using platform::Result;

}  // namespace

// Anything that is not kGames counts as a preview, here and in the helpers below that test the
// kind.
std::size_t slot_count(Kind kind) {
  return kind == Kind::kGames ? kGameSlotCount : kPrevSlotCount;
}

std::size_t record_size(Kind kind) {
  return kind == Kind::kGames ? kGameRecordSize : kPrevRecordSize;
}

// The order of kArchiveNames matters: games first, previews second. journal_lines_said uses the
// same two indexes.
const char* archive_name(Kind kind) {
  return kArchiveNames[kind == Kind::kGames ? 0 : 1];
}

void set_text(NOMI& text, std::string_view bytes) {
  store(text, bytes);
}

// The slot tables hold pointers to members, so a slot number picks a field of the half of `texts`
// that the kind names. The slot is not checked and must be below slot_count(kind): 3 is the last
// one of a game, but past the end for a preview.
const NOMI& text_of(Kind kind, const RecordTexts& texts, std::size_t slot) {
  if (kind == Kind::kPreviews) return texts.prev.*kPrevSlots[slot].field;
  return texts.game.*kGameSlots[slot].field;
}

NOMI& text_of(Kind kind, RecordTexts& texts, std::size_t slot) {
  // The static_cast picks the const overload; without it this function would call itself. The
  // const_cast then takes away only the const added here, since `texts` came in writable.
  return const_cast<NOMI&>(text_of(kind, static_cast<const RecordTexts&>(texts), slot));
}

// Fills only the half of `texts` that the kind names and leaves the other as it was, so text_of
// and encode_record must be given the same kind afterwards. `bytes` must hold record_size(kind)
// bytes.
void decode_record(Kind kind, const unsigned char* bytes, RecordTexts& texts) {
  if (kind == Kind::kGames)
    decode(bytes, texts.game);
  else
    decode(bytes, texts.prev);
}

void encode_record(Kind kind, const RecordTexts& texts, unsigned char* bytes) {
  if (kind == Kind::kGames)
    encode(texts.game, bytes);
  else
    encode(texts.prev, bytes);
}

namespace {

// One flag per kind, kept for the whole process: check --fix opens an irregular file twice, once
// to check and once to mend, and the second open must not repeat the lines.
bool journal_lines_said[2] = {false, false};

void say_distrusted(Kind kind, const std::vector<std::string>& lines) {
  bool& said = journal_lines_said[kind == Kind::kGames ? 0 : 1];
  if (said) return;
  said = true;
  for (const std::string& line : lines)
    report(std::string(archive_name(kind)) + ": " + line);
}

}  // namespace

// Starts the reader afresh, so one used before may be passed in. The name and record size are set
// before the open, and a failed open leaves the reader without a file, so that read_records gives
// 0 on it.
Result open_archive(ArchiveReader& reader, Kind kind, Access access) {
  reader = ArchiveReader{};
  reader.name = archive_name(kind);
  reader.record_size = record_size(kind);
  OpenedArchive opened;
  open_archive_file(reader.name, access == Access::kUpdate ? OpenFor::kUpdate : OpenFor::kRead,
                    opened);
  // Told before the failure is looked at, so that these lines come out even when the open is
  // refused.
  say_distrusted(kind, opened.unused_journals);
  if (opened.finished_rewrite) report(reader.name + ": " + tr(kFinishedRewrite));
  reader.failure = std::move(opened.unread);
  if (!reader.failure.ok()) return reader.failure;
  reader.missing = opened.missing;
  // A missing file is a success that is already at its end: the first read gives 0 records and no
  // failure.
  reader.at_end = opened.missing;
  reader.file = std::move(opened.file);
  reader.loaded = std::move(opened.loaded);  // for a save's last look
  reader.opened = std::move(opened.opened);
  reader.size = static_cast<std::uint64_t>(reader.opened.size);
  return platform::success();
}

// Reads until the block is full or the file ends, since one read may bring less than was asked
// for. With 248-byte records, a file of 500 bytes gives 2 records and then 0; `position` ends at
// 500 and `trailing` at 4. A return of 0 means the end or a failure, so callers look at `failure`
// after their loop.
std::size_t read_records(ArchiveReader& reader, unsigned char* block, std::size_t capacity) {
  if (reader.at_end || !reader.file.is_open()) return 0;
  std::size_t wanted = capacity * reader.record_size;
  std::size_t got = 0;
  while (got < wanted) {
    std::size_t n = 0;
    // At the reader's own offset: the descriptor may share its position with the lock's.
    if (Result r = platform::read_at(reader.file, block + got, wanted - got,
                                     static_cast<platform::Offset>(reader.position + got), n);
        !r.ok()) {
      reader.failure = platform::failure(tr("read failed"), reader.name, r.error);
      reader.at_end = true;
      // Whole records that this call had already read into the block are given up too, and
      // `position` stays where the call began.
      return 0;
    }
    if (n == 0) {
      reader.at_end = true;
      // Earlier calls took whole records only, so the remainder of this block is the remainder of
      // the file. When the file ends exactly with a full block, the next call finds the end and
      // sets 0 here.
      reader.trailing = got % reader.record_size;
      break;
    }
    got += n;
  }
  reader.position += got;
  return got / reader.record_size;
}

// Writes nothing to the reader: the offset comes from `first` (record 3 of the games starts at
// byte 744) and an error goes to the caller's own `failure`. Threads reading at once therefore
// each need a block and a Result of their own.
std::size_t read_records_at(const ArchiveReader& reader, std::uint64_t first, unsigned char* block,
                            std::size_t capacity, Result& failure) {
  if (!reader.file.is_open()) return 0;
  std::size_t wanted = capacity * reader.record_size;
  auto offset = static_cast<platform::Offset>(first * reader.record_size);
  std::size_t got = 0;
  while (got < wanted) {
    std::size_t n = 0;
    Result r = platform::read_at(reader.file, block + got, wanted - got,
                                 offset + static_cast<platform::Offset>(got), n);
    if (!r.ok()) {
      failure = platform::failure(tr("read failed"), reader.name, r.error);
      return 0;
    }
    if (n == 0) break;
    got += n;
  }
  // The division drops a piece of a record at the end of the file.
  return got / reader.record_size;
}

// Must be asked before close_archive, since a reader without an open file counts as unchanged.
Result unchanged_since_opened(const ArchiveReader& reader) {
  if (!reader.file.is_open()) return platform::success();  // nothing was read
  const Reached& opened = reader.opened;
  Reached now = reached_by(reader.file);
  Reached named = reached_by(reader.name);
  // The open file and the name are looked at separately. After a save by rename the descriptor
  // still reaches the old file, and only the name's identity shows the change; a rewrite in place
  // keeps the identity and shows in the size, the change time or the mark.
  bool same = opened.file && now.file && now.id == opened.id && now.size == opened.size &&
              now.changed == opened.changed && named.file && named.id == opened.id &&
              !carries_rewrite_mark(reader.file);
  if (same) return platform::success();
  return platform::failure(tr("changed while it was read"), reader.name, 0);
}

void close_archive(ArchiveReader& reader) {
  // Only the file goes. `failure`, `trailing` and `position` stay, and the check still reads the
  // first two after closing.
  reader.file = platform::File();
}

void normalize_records(Kind kind, const unsigned char* records, std::size_t count,
                       unsigned char* normal) {
  RecordTexts texts;
  std::size_t size = record_size(kind);
  for (std::size_t i = 0; i < count; ++i) {
    decode_record(kind, records + i * size, texts);
    encode_record(kind, texts, normal + i * size);
  }
}

Result read_normal_list(ArchiveReader& reader, Kind kind, std::string& content) {
  constexpr std::size_t kBlockRecords = 4096;
  // About a megabyte (4096 * 248 bytes), static to keep it off the stack, so two threads must not
  // run this function at once. It is sized for a game's record, the larger one, and so holds as
  // many previews.
  static unsigned char block[kBlockRecords * kGameRecordSize];
  for (;;) {
    std::size_t count = read_records(reader, block, kBlockRecords);
    if (count == 0) break;
    std::size_t at = content.size();
    content.resize(at + count * reader.record_size);
    // The address is taken after the resize, which may move the string's bytes.
    normalize_records(kind, block, count, reinterpret_cast<unsigned char*>(&content[at]));
  }
  // The loop ends the same way at the end of the file and on a failure, and this result tells them
  // apart. After a failure `content` still holds the records read before it.
  return reader.failure;
}

namespace {
// The one save that the functions below share. The order is begin_save, save_bytes for each piece,
// then finish_save, with give_up_save when the save is to be dropped.
Save save;

// The save's outcome as the companion reports it: a sentence of its own, or a success.
Result told_failure() {
  const SaveOutcome& end = outcome(save);
  if (!is_failure(end)) return platform::success();
  return platform::failure(told(end), "", 0);
}
}  // namespace

Result begin_save(Kind kind, std::uint64_t size, const ArchiveReader& read) {
  // The companion keeps no list beside a file that it cannot replace: its input is still there.
  ::begin_save(save, archive_name(kind), read.loaded, size, false);
  return told_failure();
}

void save_bytes(const unsigned char* bytes, std::size_t size) {
  append_content(save, bytes, size);
}

// Means something only after begin_save, which settles the way of the save. The answer decides how
// the old file is kept: a hard link shares the file's bytes, so under a rewrite in place the kept
// name would show the new content too.
bool save_renames() {
  return save.open && !save.to_side_file && save.replacement.by == ReplaceBy::kRename;
}

// A failure may stand in the replacement or in the outcome of the save, so both are asked.
// fix_file asks before each block, to stop reading once the save is lost.
bool save_failed() {
  return !save.replacement.failure.ok() || is_failure(outcome(save));
}

// The mend also comes here after a begin_save or a finish_save that failed, not only in the middle
// of a save.
void give_up_save() {
  abandon_save(save);
}

Result finish_save() {
  finish_pass(save);
  return told_failure();
}

bool refused_by_lock() {
  std::vector<std::string> notes;
  Result r = lock_archive(kArchiveNames, kArchiveCount, notes);
  // The notes are told whether or not the lock was had; only the result decides what is returned.
  for (const std::string& note : notes)
    report(note);
  if (r.ok()) return false;
  report(refusal(r));
  return true;
}

Result open_input(Input& input, const std::string& name) {
  input = Input{};
  input.name = name;
  if (name == "-") {
    input.standard = true;
    return platform::success();
  }
  // Opened as it stands, links followed, without waiting: only that open file is looked at and
  // read.
  if (Result r = platform::open(name,
                                platform::OpenOptions::kRead |
                                    platform::OpenOptions::kNoControllingTerminal |
                                    platform::OpenOptions::kNonBlocking,
                                0, input.file);
      !r.ok())
    return platform::failure(tr("cannot be opened"), name, r.error);
  platform::FileInfo info;
  if (Result r = platform::file_info(input.file, info); !r.ok())
    return platform::failure(tr("cannot be read"), name, r.error);
  // Opening a directory for reading can succeed, so it is refused here rather than at the first
  // read.
  if (info.type == platform::FileType::kDirectory)
    return platform::failure(tr("is a directory"), name, 0);
  if (info.type == platform::FileType::kRegular) {
    input.bounded = true;
    // An empty file leaves 0 here, and the first read_input reports the end without reading. The
    // return skips set_blocking, as non-blocking mode makes no difference to a regular file.
    input.left = static_cast<std::uint64_t>(info.size);
    return platform::success();
  }
  if (info.type == platform::FileType::kFifo) {
    // A FIFO without a writer reads as ended at once: refused, as a listing refuses one that
    // nobody reads. One whose writer has not written yet comes back with EAGAIN; from then on
    // it is waited on as a pipe on standard input is.
    input.first.resize(std::size_t{1} << 16);
    std::size_t n = 0;
    Result r = platform::read_some(input.file.fd(), input.first.data(), input.first.size(), n);
    // Cut to what came, or read_input would hand out the zero bytes that the resize above put
    // there. After EAGAIN nothing is left, and reading starts at the descriptor.
    input.first.resize(n);
    if (r.ok() && n == 0) return platform::failure(tr("is a FIFO that nobody writes"), name, 0);
    if (!r.ok() && r.error != EAGAIN) return platform::failure(tr("read failed"), name, r.error);
  }
  // From here on a read waits for data; left non-blocking, read_input would fail with EAGAIN
  // whenever the writer is slower than the reader.
  if (Result r = platform::set_blocking(input.file); !r.ok())
    return platform::failure(tr("cannot be read"), name, r.error);
  return platform::success();
}

Result read_input(Input& input, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  if (input.standard) {
    Result r = platform::read_stream(platform::streams.in, buffer, size, got);
    if (!r.ok()) return platform::failure(tr("read failed"), tr("standard input"), r.error);
    return r;
  }
  // The bytes taken from a FIFO at its opening go out before the descriptor is read again, which
  // keeps the input in order. A small buffer takes them over several calls.
  if (!input.first.empty()) {
    got = std::min(size, input.first.size());
    std::copy_n(input.first.data(), got, buffer);
    input.first.erase(0, got);
    return platform::success();
  }
  if (input.bounded) {
    if (input.left == 0) return platform::success();
    // With 100 bytes left and a buffer of 4096, only 100 are asked for. The smaller value is found
    // in 64 bits, before the cast, so a large `left` is not cut where size_t is narrower.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, input.left));
  }
  if (Result r = platform::read(input.file, buffer, size, got); !r.ok())
    return platform::failure(tr("read failed"), input.name, r.error);
  // A file that was shortened meanwhile ends early: `left` becomes 0, so that the end stays the
  // end even if the file grows again.
  if (input.bounded) input.left = got == 0 ? 0 : input.left - got;
  return platform::success();
}

namespace {

// Standard output's buffer is in static storage, which costs nothing until it is used and
// cannot fail to be had: a report of exhausted memory goes through it.
char standard_room[kOutputBlock];

}  // namespace

// The buffer is made only once the file is open, so a refused name costs none. The writer points
// into `room`, which must live as long as it is written through.
Result open_output_file(Output& output, const std::string& name) {
  output.name = name;
  output.failure = open_for_output(name, tr("an export"), output.file);
  if (!output.failure.ok()) return output.failure;
  output.room.reset(new char[kOutputBlock]);
  platform::begin_writing(output.writer, output.file, output.room.get(), kOutputBlock);
  // A piece of 65536 bytes or more goes past the buffer.
  output.writer.direct = kDirectPiece;
  return platform::success();
}

namespace {

void flush_output(Output& output) {
  platform::ignore(platform::flush(output.writer), platform::kKeptInWriter);
}

}  // namespace

// Failed writes stand in the writer until finish_output copies them over, while a failed open or
// close stands in the output itself, so both are asked.
bool output_failed(const Output& output) {
  return !output.writer.failure.ok() || !output.failure.ok();
}

Result finish_output(Output& output) {
  if (Result r = platform::flush(output.writer); !r.ok())
    platform::keep_first(output.failure,
                         platform::failure(tr("write failed"), output.name, r.error));
  // The file is closed even when the flush failed; keep_first then leaves the write's failure as
  // the one told. Standard output has no file here and is only flushed.
  if (output.file.is_open()) {
    Result r = platform::close(output.file, output.name);
    if (!r.ok())
      platform::keep_first(output.failure,
                           platform::failure(tr("close failed"), output.name, r.error));
  }
  return output.failure;
}

Result take_back(Output& output) {
  // Must come before finish_output, whose flush would otherwise write the waiting bytes into the
  // emptied file.
  output.writer.used = 0;
  if (!output.file.is_open()) return platform::success();
  if (Result r = platform::set_length(output.file, 0); !r.ok())
    return platform::failure(tr("cannot be emptied"), output.name, r.error);
  return platform::success();
}

void clear_failure(Output& output) {
  output.failure = platform::success();
  // Both are cleared: output_failed looks at both, and the writer sends nothing more while its own
  // failure stands.
  output.writer.failure = platform::success();
}

// The descriptor of the moment: a run in-process may have moved standard output.
Output& standard_output() {
  static Output output;
  // A null buffer marks the first call. Later calls must not begin the writer again, since bytes
  // may be waiting in it.
  if (output.writer.buffer == nullptr) {
    platform::begin_writing_stream(output.writer, platform::streams.out, standard_room,
                                   kOutputBlock);
    output.writer.direct = kDirectPiece;
  }
  output.name = tr("standard output");
  output.writer.fd = platform::streams.out;
  return output;
}

// Flushing first keeps the lines in order where both streams reach the same terminal or file.
void report(std::string_view line) {
  flush_output(standard_output());
  std::string text = "vekarchive-csv: ";
  text.append(platform::shown_as_typed(line));
  // Added after the escaping, which would otherwise turn the line end itself into visible text.
  text.append(platform::plain_line_end());
  platform::ignore(platform::write_stream(platform::streams.err, text.data(), text.size()),
                   "where standard error takes nothing, no other stream can");
}

// Copying leaves the archive file as it was, so the reader is const and `loaded` needs no renewal,
// unlike in keep_original_as_found.
Result keep_copy_as_found(const ArchiveReader& reader, KeptCopy kept, std::string& copy) {
  const char* mark = kept == KeptCopy::kBeforeFix ? kBeforeFixMark : kBeforeReplaceMark;
  Result r = keep_copy(reader.file, reader.name, mark, copy);
  if (r.ok()) return r;
  return platform::failure(platform::fill(tr("no copy of the file as it is can be kept ({1} {2})"),
                                          {copy, describe_without_file(r)}),
                           reader.name, 0);
}

}  // namespace csv

namespace csv {

void drop_copy(const std::string& copy) {
  platform::ignore(platform::remove(copy),
                   "the old file is whole at its name: a copy left would only mislead");
}

// A hard link moves the file's change time. `loaded` is taken anew for that, but `opened` is not,
// so unchanged_since_opened would call the file changed after this; the mend compares record
// counts instead.
Result keep_original_as_found(ArchiveReader& reader, KeptCopy kept, std::string& copy) {
  const char* mark = kept == KeptCopy::kBeforeFix ? kBeforeFixMark : kBeforeReplaceMark;
  Result r = keep_original(reader.file, reader.name, mark, copy);
  if (r.ok()) {
    // Only the link count and the change time may have moved: anything else is another's doing.
    Reached now = reached_by(reader.name);
    // Identity, size and modification time must match what was loaded, and the change time is left
    // out because the link has just moved it.
    if (now.file && now.id == reader.loaded.id && now.size == reader.loaded.size &&
        now.modified == reader.loaded.modified) {
      reader.loaded = now;
      return r;
    }
    platform::ignore(platform::remove_name_of(reader.file, copy),
                     "the failure is told; the link is ours");
    // Falls through to the return below, so this cause is told in the same sentence as a link that
    // could not be made.
    r = platform::failure(tr("it was changed by another program"), reader.name, 0);
  }
  return platform::failure(platform::fill(tr("no copy of the file as it is can be kept ({1} {2})"),
                                          {copy, describe_without_file(r)}),
                           reader.name, 0);
}

}  // namespace csv
