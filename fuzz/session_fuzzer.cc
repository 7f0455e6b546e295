// Fuzz target: a whole run in-process, arbitrary bytes on standard input driven through every
// menu, with the archive files in a scratch directory. Every run must end by the answer "0"
// (status 0, both files holding exactly the lists as they stand) or by the end of the input
// (status 1, one line on standard error, both files as they were); it never crashes or hangs,
// leaves no pile of open descriptors, no temporary file behind, and every line end it shows is CR
// LF.
//
// Input: one byte choosing the archive at start, then the bytes of standard input.
// Bits 0-2: how many of the sample games games.dat holds; bit 3: no games.dat at all;
// bits 4-6 and 7: the same for prev.dat. A "/" on input becomes "_", so that a listing name
// can only name a file of the scratch directory.
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/archive_file.h"
#include "archive/nodes.h"
#include "archive/store/archive_lock.h"
#include "console/dialogue.h"
#include "console/main_menu.h"
#include "in_process.h"
#include "platform/io.h"

namespace {

struct Sample {
  const char* mese;
  const char* anno;
  const char* voto;
  const char* nome;
};

// Titles repeat and months are shared, so that search, modification, deletion and export
// find something; one record has empty texts.
const Sample kSamples[] = {
    {"3", "1990", "9", "Zelda"},    {"3", "1990", "8", "Doom"},
    {"12", "1991", "7", "Myst"},    {"", "", "", ""},
    {"3", "1992", "10", "Zelda"},   {"1", "1993", "6", "Elite"},
    {"Marzo", "1994", "5", "Pong"},
};

void put_slot(std::string& out, const char* text) {
  std::string slot(62, '\0');
  std::size_t n = std::strlen(text);
  slot[0] = static_cast<char>(n);
  std::memcpy(&slot[1], text, n);
  out += slot;
}

std::string sample_archive(unsigned count, bool game) {
  std::string out;
  for (unsigned i = 0; i < count && i < sizeof kSamples / sizeof kSamples[0]; ++i) {
    put_slot(out, kSamples[i].mese);
    put_slot(out, kSamples[i].anno);
    if (game) put_slot(out, kSamples[i].voto);
    put_slot(out, kSamples[i].nome);
  }
  return out;
}

// The file the save must have written from a list.
template <typename Node>
std::string encoded(const Node* head, std::size_t record) {
  std::string out;
  unsigned char bytes[kGameRecordSize];
  for (const Node* node = head; node != nullptr; node = node->NEXT) {
    encode(*node, bytes);
    out.append(reinterpret_cast<const char*>(bytes), record);
  }
  return out;
}

struct Start {
  bool games_exists, prev_exists;
  std::string games, prev;
};

void expect_unchanged(const char* name, bool existed, const std::string& content) {
  bool exists = false;
  std::string now = fuzzing::file_or_missing(name, exists);
  if (exists != existed || now != content) fuzzing::finding("an archive changed without a save");
}

void expect_saved(const char* name, const std::string& content) {
  bool exists = false;
  std::string now = fuzzing::file_or_missing(name, exists);
  if (!exists || now != content) fuzzing::finding("a saved archive differs from its list");
}

int input_fd = -1, out_fd = -1, err_fd = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzzing::enter_scratch_directory();
  if (input_fd < 0) {
    input_fd = fuzzing::memory_file("stdin");
    out_fd = fuzzing::memory_file("stdout");
    err_fd = fuzzing::memory_file("stderr");
  }
  fuzzing::clear_current_directory();
  Start start;
  start.games_exists = (data[0] & 0x08) == 0;
  start.prev_exists = (data[0] & 0x80) == 0;
  start.games = start.games_exists ? sample_archive(data[0] & 7, true) : "";
  start.prev = start.prev_exists ? sample_archive((data[0] >> 4) & 7, false) : "";
  if (start.games_exists) fuzzing::write_file("games.dat", start.games);
  if (start.prev_exists) fuzzing::write_file("prev.dat", start.prev);

  std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  for (char& c : in)
    if (c == '/') c = '_';
  fuzzing::refill(input_fd, in.data(), in.size());
  fuzzing::clear(out_fd);
  fuzzing::clear(err_fd);
  platform::streams = {input_fd, out_fd, err_fd};
  reset_console();

  int status = run();

  std::string out = fuzzing::contents(out_fd);
  std::string err = fuzzing::contents(err_fd);
  if (out.rfind("WELCOME TO VEK ARCHIVE\r\n", 0) != 0) fuzzing::finding("no banner");
  for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1))
    if (at == 0 || out[at - 1] != '\r') fuzzing::finding("a line end on the screen without CR");
  // Standard error: whole lines of the program's own, the listings' troubles among them, each
  // maybe after the line end that ends a prompt's line.
  for (std::size_t at = 0; at < err.size();) {
    if (err.compare(at, 2, "\r\n") == 0) at += 2;
    std::size_t end = err.find("\r\n", at);
    if (end == std::string::npos || err.compare(at, 12, "vekarchive: ") != 0)
      fuzzing::finding("a stray write to standard error");
    at = end + 2;
  }
  // The end of the input, after which come only the lines that name the side files where the
  // changed lists were kept.
  const std::string stopped = "vekarchive: end of input; stopping without saving\r\n";
  std::size_t stop_at = err.rfind(stopped);
  bool ended_by_input = stop_at != std::string::npos;
  for (std::size_t at = ended_by_input ? stop_at + stopped.size() : err.size(); at < err.size();) {
    std::size_t end = err.find("\r\n", at);
    bool kept = err.compare(at, 31, "vekarchive: games.dat is as it ") == 0 ||
                err.compare(at, 30, "vekarchive: prev.dat is as it ") == 0;
    if (!kept) fuzzing::finding("a line after the end of the input that names no kept list");
    at = end == std::string::npos ? err.size() : end + 2;
  }
  if (status == 0 || (status == kStatusTrouble && !ended_by_input)) {
    if (ended_by_input) fuzzing::finding("status 0 after the end of the input");
    // Status 1 with a save: a trouble reported on the way, which only a listing can have here.
    if (status != 0 && err.find("vekarchive: listing ") == std::string::npos)
      fuzzing::finding("status 1 without a reported trouble");
    if (status == 0 && !err.empty()) fuzzing::finding("status 0 with a trouble reported");
    expect_saved("games.dat", encoded(LGIOCHI, kGameRecordSize));
    expect_saved("prev.dat", encoded(LPREV, kPrevRecordSize));
    if (fuzzing::holds_temporary_file()) fuzzing::finding("a temporary file after a save");
  } else if (status == kStatusTrouble) {
    expect_unchanged("games.dat", start.games_exists, start.games);
    expect_unchanged("prev.dat", start.prev_exists, start.prev);
  } else {
    fuzzing::finding("an exit status other than 0 or 1");
  }
  // A run stopped between the export's two questions leaves its listing open, for the next
  // export to close: one descriptor at most, never a pile. The archive's locks are held to the
  // process's end, as a run's are, and go first.
  let_go_of_locks();
  if (fuzzing::descriptors_in_scratch_directory() > 1) fuzzing::finding("descriptors piling up");

  release_list(LGIOCHI);
  release_list(LPREV);
  reset_console();
  fuzzing::leave_scratch_directory();
  return 0;
}
