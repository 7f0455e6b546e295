// Load and save of the archive files, in large blocks, with the save going through a
// replacement so that a failure never costs the old file.
#include "archive/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "archive/nodes.h"
#include "archive/safe_replace.h"
#include "console/dialogue.h"
#include "platform/io.h"

FGIOCHI FG;
FPREV FP;

namespace {

// Records per block of the load and of the save.
constexpr std::size_t kRecordsPerBlock = 4096;
unsigned char load_buffer[kRecordsPerBlock * kGameRecordSize];
unsigned char save_block[kRecordsPerBlock * kGameRecordSize];

void encode_slot(const NOMI& nomi, unsigned char* slot) {
  slot[0] = nomi.length;
  std::memcpy(slot + 1, nomi.text, kNomiCapacity);  // beyond the length, zeros
  slot[kSlotSize - 1] = 0;
}

// kKeepMask + 60 - n starts with n bytes of 0xFF and goes on with zeros.
constexpr auto kKeepMask = [] {
  std::array<unsigned char, 2 * kNomiCapacity> mask{};
  for (std::size_t i = 0; i < kNomiCapacity; ++i)
    mask[i] = 0xFF;
  return mask;
}();

// A length above 60, which this program never writes, keeps the first 60 characters, so a
// text never runs past its slot. The characters go through a mask of fixed size rather than
// a copy and a clearing of variable sizes: the bytes beyond the length come out zero whatever
// the file holds there.
void decode_slot(const unsigned char* slot, NOMI& nomi) {
  std::size_t length = slot[0] <= kNomiCapacity ? slot[0] : kNomiCapacity;
  nomi.length = static_cast<unsigned char>(length);
  const unsigned char* __restrict keep = kKeepMask.data() + kNomiCapacity - length;
  const unsigned char* __restrict from = slot + 1;
  auto* __restrict to = reinterpret_cast<unsigned char*>(nomi.text);
  for (std::size_t i = 0; i < kNomiCapacity; ++i)
    to[i] = from[i] & keep[i];
}

void mark_unread(ArchiveFile& file, const std::string& problem) {
  file.unread = true;
  file.failed = true;
  file.problem = problem;
  report_error(file.name + ": " + problem + "; the file will be left as it is");
}

// Fills the buffer with whole records; returns how many, 0 at the end of the file or on a
// failure (which marks the file unread, keeping what was read before).
std::size_t read_records(ArchiveFile& file, std::size_t record_length) {
  std::size_t wanted = kRecordsPerBlock * record_length;
  std::size_t got = 0;
  while (got < wanted) {
    ssize_t n = platform::read(file.fd, load_buffer + got, wanted - got);
    if (n < 0) {
      mark_unread(file, "read failed: " + platform::reason(errno));
      return 0;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got / record_length;  // a trailing piece shorter than a record is never loaded
}

// The cached pages of what was read go as the load goes: the records will live in the nodes,
// and memory given back now is memory that the nodes of this very load can take, already in
// use by the machine, rather than fresh memory that the system must first find and clear.
// The system keeps a file's cache in pieces of up to 2 MiB and gives back only whole pieces,
// so the pages go in whole spans of that size.
constexpr off_t kForgetSpan = off_t{2} << 20;

void forget_read(const ArchiveFile& file, off_t loaded, off_t& forgotten) {
  off_t upto = loaded / kForgetSpan * kForgetSpan;
  if (upto <= forgotten) return;
  platform::forget_cached(file.fd, forgotten, upto - forgotten);
  forgotten = upto;
}

template <typename Node>
void load(ArchiveFile& file, Node*& link, Node* (*new_node)()) {
  if (file.fd < 0) return;
  Node** tail = &link;
  off_t loaded = 0;  // bytes of whole records
  off_t forgotten = 0;
  for (;;) {
    std::size_t count = read_records(file, file.record_length);
    loaded += static_cast<off_t>(count * file.record_length);
    forget_read(file, loaded, forgotten);
    for (std::size_t i = 0; i < count; ++i) {
      Node* node = new_node();
      decode(load_buffer + i * file.record_length, *node);
      *tail = node;
      tail = &node->NEXT;
    }
    if (count < kRecordsPerBlock) break;
  }
  platform::forget_cached(file.fd, forgotten, 0);  // the rest, to the end of the file
  platform::close(file.fd);
  file.fd = -1;
}

template <typename Node>
void save(ArchiveFile& file, const Node* first) {
  if (file.unread) {
    report_error(file.name + " was not saved: it could not be read at start (" + file.problem +
                 "), so its records are kept as they are");
    file.failed = true;
    return;
  }
  Replacement replacement;
  if (begin_replacement(replacement, file.name.c_str())) {
    std::size_t in_block = 0;
    for (const Node* node = first; node != nullptr; node = node->NEXT) {
      encode(*node, save_block + in_block * file.record_length);
      if (++in_block == kRecordsPerBlock) {
        append(replacement, save_block, in_block * file.record_length);
        in_block = 0;
      }
    }
    append(replacement, save_block, in_block * file.record_length);
    if (finish_replacement(replacement)) return;
    if (replacement.renamed) {
      report_error(file.name + " was saved, but may not survive a crash: " + replacement.failure);
      file.failed = true;
      return;
    }
    if (replacement.temporary.empty())
      replacement.failure += " (it was rewritten in place and may be incomplete)";
  }
  report_error(file.name + " was not saved: " + replacement.failure);
  file.failed = true;
}

}  // namespace

void encode(const GAME& record, unsigned char* bytes) {
  encode_slot(record.MESE, bytes);
  encode_slot(record.ANNO, bytes + kSlotSize);
  encode_slot(record.VOTO, bytes + 2 * kSlotSize);
  encode_slot(record.NOME, bytes + 3 * kSlotSize);
}

void encode(const PREV& record, unsigned char* bytes) {
  encode_slot(record.MESE, bytes);
  encode_slot(record.ANNO, bytes + kSlotSize);
  encode_slot(record.NOME, bytes + 2 * kSlotSize);
}

void decode(const unsigned char* bytes, GAME& record) {
  decode_slot(bytes, record.MESE);
  decode_slot(bytes + kSlotSize, record.ANNO);
  decode_slot(bytes + 2 * kSlotSize, record.VOTO);
  decode_slot(bytes + 3 * kSlotSize, record.NOME);
}

void decode(const unsigned char* bytes, PREV& record) {
  decode_slot(bytes, record.MESE);
  decode_slot(bytes + kSlotSize, record.ANNO);
  decode_slot(bytes + 2 * kSlotSize, record.NOME);
}

void bind(ArchiveFile& file, const char* name, std::size_t record_length) {
  file = ArchiveFile{};
  file.name = name;
  file.record_length = record_length;
}

void open_for_load(ArchiveFile& file) {
  // Non-blocking, so that a FIFO of that name cannot hang the start.
  int fd = platform::open(file.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT)
      mark_unread(file, "cannot be opened for reading and writing: " + platform::reason(errno));
    return;
  }
  struct stat info;
  if (platform::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    platform::close(fd);
    mark_unread(file, "is not a regular file");
    return;
  }
  file.fd = fd;
}

void CARICAGIOCHI(FGIOCHI& file, PGAME& link) {
  load(file, link, new_game_node);
}
void CARICAPREV(FPREV& file, PPREV& link) {
  load(file, link, new_prev_node);
}

void SALVAGIOCHI(FGIOCHI& file, PGAME first) {
  save(file, first);
  show_blank_line();
}

void SALVAPREV(FPREV& file, PPREV first) {
  save(file, first);
  show_blank_line();
}
