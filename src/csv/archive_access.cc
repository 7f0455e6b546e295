// The archive files, the lock, the named files and the standard streams of vekarchive-csv, over
// the archive library's record layout and safe replacement and the I/O layer.
#include "csv/archive_access.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "archive/archive_file.h"
#include "archive/safe_replace.h"
#include "platform/io.h"
#include "platform/paths.h"

namespace csv {

static_assert(kSlotBytes == kSlotSize && kMaxSlots * kSlotBytes == kGameRecordSize);

namespace {

const char* const kArchiveNames[] = {"games.dat", "prev.dat"};

// Where a name leads once the symbolic links that it is are followed; a link that cannot be
// followed is taken as it stands.
std::string followed(std::string path) {
  std::string ignored;
  platform::follow_links(path, ignored);
  return path;
}

// Whether two names reach one file: the same file where either exists (through any path or
// link), else the same entry of the same directory. The monthly listing asks the same.
bool same_file(const std::string& name_a, const std::string& name_b) {
  std::string a = followed(name_a), b = followed(name_b);
  struct stat sa, sb;
  bool a_exists = ::stat(a.c_str(), &sa) == 0;
  bool b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists || b_exists)
    return a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (platform::base_of(a) != platform::base_of(b)) return false;
  struct stat da, db;
  return ::stat(platform::directory_of(a).c_str(), &da) == 0 &&
         ::stat(platform::directory_of(b).c_str(), &db) == 0 && da.st_dev == db.st_dev &&
         da.st_ino == db.st_ino;
}

}  // namespace

std::size_t slot_count(Kind kind) {
  return kind == Kind::kGames ? 4 : 3;
}

std::size_t record_size(Kind kind) {
  return kind == Kind::kGames ? kGameRecordSize : kPrevRecordSize;
}

const char* archive_name(Kind kind) {
  return kArchiveNames[kind == Kind::kGames ? 0 : 1];
}

void set_text(NOMI& text, std::string_view bytes) {
  store(text, bytes);
}

const NOMI& text_of(Kind kind, const RecordTexts& texts, std::size_t slot) {
  if (kind == Kind::kPreviews)
    return slot == 0 ? texts.prev.MESE : slot == 1 ? texts.prev.ANNO : texts.prev.NOME;
  return slot == 0   ? texts.game.MESE
         : slot == 1 ? texts.game.ANNO
         : slot == 2 ? texts.game.VOTO
                     : texts.game.NOME;
}

NOMI& text_of(Kind kind, RecordTexts& texts, std::size_t slot) {
  return const_cast<NOMI&>(text_of(kind, static_cast<const RecordTexts&>(texts), slot));
}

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

bool open_archive(ArchiveReader& reader, Kind kind, Access access) {
  reader = ArchiveReader{};
  reader.name = archive_name(kind);
  reader.record_size = record_size(kind);
  // Non-blocking, so that a FIFO of that name cannot hang the run.
  int flags = (access == Access::kUpdate ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK;
  reader.fd = platform::open(reader.name.c_str(), flags);
  if (reader.fd < 0) {
    if (errno == ENOENT) {
      reader.missing = true;
      reader.at_end = true;
      return true;
    }
    reader.failure = reader.name + ": cannot be opened" +
                     (access == Access::kUpdate ? " for reading and writing: " : ": ") +
                     platform::reason(errno);
    return false;
  }
  struct stat info;
  if (platform::fstat(reader.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close_archive(reader);
    reader.failure = reader.name + ": is not a regular file";
    return false;
  }
  reader.size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

std::size_t read_records(ArchiveReader& reader, unsigned char* block, std::size_t capacity) {
  if (reader.at_end || reader.fd < 0) return 0;
  std::size_t wanted = capacity * reader.record_size;
  std::size_t got = 0;
  while (got < wanted) {
    ssize_t n = platform::read(reader.fd, block + got, wanted - got);
    if (n < 0) {
      reader.failure = reader.name + ": read failed: " + platform::reason(errno);
      reader.at_end = true;
      return 0;
    }
    if (n == 0) {
      reader.at_end = true;
      reader.trailing = got % reader.record_size;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got / reader.record_size;
}

std::size_t read_records_at(const ArchiveReader& reader, std::uint64_t first, unsigned char* block,
                            std::size_t capacity, std::uint64_t& trailing, std::string& failure) {
  if (reader.fd < 0) return 0;
  std::size_t wanted = capacity * reader.record_size;
  auto offset = static_cast<off_t>(first * reader.record_size);
  std::size_t got = 0;
  while (got < wanted) {
    ssize_t n =
        platform::pread(reader.fd, block + got, wanted - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      failure = reader.name + ": read failed: " + platform::reason(errno);
      return 0;
    }
    if (n == 0) {
      trailing = got % reader.record_size;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got / reader.record_size;
}

void close_archive(ArchiveReader& reader) {
  if (reader.fd >= 0) platform::close(reader.fd);
  reader.fd = -1;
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

namespace {
Replacement save;
const char* saving = nullptr;
}  // namespace

bool begin_save(Kind kind, std::string& failure) {
  saving = archive_name(kind);
  if (begin_replacement(save, saving)) return true;
  failure = std::string(saving) + " was not saved: " + save.failure;
  return false;
}

void save_bytes(const unsigned char* bytes, std::size_t size) {
  append(save, bytes, size);
}

bool finish_save(std::string& failure) {
  if (finish_replacement(save)) return true;
  if (save.renamed) {
    failure = std::string(saving) + " was saved, but may not survive a crash: " + save.failure;
    return false;
  }
  if (save.temporary.empty()) save.failure += " (it was rewritten in place and may be incomplete)";
  failure = std::string(saving) + " was not saved: " + save.failure;
  return false;
}

Lock take_archive_lock(std::string& failure) {
  // Held by this descriptor until the process ends; a second call in the same process (an
  // in-process driver) finds it taken already.
  static int held = -1;
  if (held >= 0) return Lock::kTaken;
  int fd = platform::open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    failure = "cannot open the current directory to lock the archive: " + platform::reason(errno);
    return Lock::kFailed;
  }
  int rc;
  do
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    held = fd;
    return Lock::kTaken;
  }
  int error = errno;
  platform::close(fd);
  if (error == EWOULDBLOCK) return Lock::kBusy;
  if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL)
    return Lock::kTaken;
  failure = "cannot lock the archive: " + platform::reason(error);
  return Lock::kFailed;
}

bool refused_by_lock() {
  std::string failure;
  switch (take_archive_lock(failure)) {
    case Lock::kTaken:
      return false;
    case Lock::kBusy:
      report("the archive in this directory is in use by another run; nothing was changed");
      return true;
    case Lock::kFailed:
      report(failure + "; nothing was changed");
      return true;
  }
  return true;
}

bool read_whole_file(const std::string& name, std::string& bytes, std::string& failure) {
  bytes.clear();
  int fd = platform::open(name.c_str(), O_RDONLY | O_NOCTTY);
  if (fd < 0) {
    failure = name + ": cannot be opened: " + platform::reason(errno);
    return false;
  }
  struct stat info;
  bool known = platform::fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    platform::close(fd);
    failure = name + ": is a directory";
    return false;
  }
  // A regular file is read into room of its size (and a byte more, to see its end); a pipe or
  // a file that grows into room that doubles.
  std::size_t piece = known && S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1
                                                     : std::size_t{1} << 16;
  for (;;) {
    std::size_t at = bytes.size();
    bytes.resize(at + piece);
    ssize_t n = platform::read(fd, bytes.data() + at, piece);
    if (n <= 0) {
      bytes.resize(at);
      if (n == 0) break;
      failure = name + ": read failed: " + platform::reason(errno);
      platform::close(fd);
      return false;
    }
    bytes.resize(at + static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) == piece) piece = std::max(piece, bytes.size());
  }
  platform::close(fd);
  return true;
}

bool open_output_file(Output& output, const std::string& name) {
  output.buffer.reserve(kOutputBlock + 4096);
  output.name = name;
  for (const char* archive : kArchiveNames) {
    if (same_file(name, archive)) {
      output.failure =
          name + ": is the archive file " + archive + ", which an export may not overwrite";
      return false;
    }
  }
  output.fd = platform::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
  if (output.fd < 0) {
    output.failure = name + ": cannot be created: " + platform::reason(errno);
    return false;
  }
  output.owned = true;
  return true;
}

void put(Output& output, std::string_view bytes) {
  // A large piece goes out as it is, saving a copy.
  if (bytes.size() >= kOutputBlock / 16) {
    flush_output(output);
    if (output.failure.empty() && !platform::write_all(output.fd, bytes.data(), bytes.size()))
      output.failure = output.name + ": write failed: " + platform::reason(errno);
    return;
  }
  output.buffer.append(bytes);
  if (output.buffer.size() >= kOutputBlock) flush_output(output);
}

void flush_output(Output& output) {
  if (output.buffer.empty()) return;
  if (output.failure.empty() &&
      !platform::write_all(output.fd, output.buffer.data(), output.buffer.size()))
    output.failure = output.name + ": write failed: " + platform::reason(errno);
  output.buffer.clear();
}

bool finish_output(Output& output) {
  flush_output(output);
  if (output.owned) {
    if (platform::close(output.fd) != 0 && output.failure.empty())
      output.failure = output.name + ": close failed: " + platform::reason(errno);
    output.owned = false;
    output.fd = -1;
  }
  return output.failure.empty();
}

Output& standard_output() {
  static Output output;
  output.name = "standard output";
  output.fd = platform::streams.out;
  return output;
}

void report(std::string_view line) {
  flush_output(standard_output());
  std::string text = "vekarchive-csv: ";
  text.append(line);
  text.append("\r\n");
  platform::write_all(platform::streams.err, text.data(), text.size());
}

}  // namespace csv
