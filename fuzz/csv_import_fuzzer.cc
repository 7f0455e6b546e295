// Fuzz target: vekarchive-csv's import of any bytes, for each list, appending and replacing, in
// a scratch directory. A run ends with status 0 or 1. With 1 the archive is byte for byte as it
// was. With 0 it is untouched when there were no rows to add, or else holds the records it kept
// followed by the new ones, and an export of it with each separator, imported again with
// --replace, gives back the same bytes. No temporary file and no open descriptor is left behind.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "archive/store/archive_lock.h"
#include "csv/run.h"
#include "in_process.h"
#include "platform/io.h"

namespace {

// One record of each list with a length byte above 60 and spare bytes set, which the import
// keeps in the form the program's save gives them, and a trailing piece that it drops.
std::string slot(const std::string& text, char length, char spare) {
  std::string bytes(62, '\0');
  bytes[0] = length;
  bytes.replace(1, text.size(), text);
  bytes[61] = spare;
  return bytes;
}

const std::string kGames = slot("3", 1, 0) + slot("1990", 4, 0) + slot("9", 1, 'x') +
                           slot(std::string(60, 't'), 70, 0) + "tail";
const std::string kGamesKept =
    slot("3", 1, 0) + slot("1990", 4, 0) + slot("9", 1, 0) + slot(std::string(60, 't'), 60, 0);
const std::string kPrevs = slot("5", 1, 0) + slot("", 0, 'y') + slot("Quake", 5, 0);
const std::string kPrevsKept = slot("5", 1, 0) + slot("", 0, 0) + slot("Quake", 5, 0);

int null_fd = -1;

int run(std::initializer_list<const char*> words) {
  std::vector<const char*> argv = {"vekarchive-csv"};
  argv.insert(argv.end(), words.begin(), words.end());
  fuzzing::clear(null_fd);
  return csv::run(static_cast<int>(argv.size()), argv.data());
}

std::string file(const char* name) {
  bool exists = false;
  std::string content = fuzzing::file_or_missing(name, exists);
  if (!exists) fuzzing::finding("an archive file went missing");
  return content;
}

void check(const std::string& csv, const char* list, bool replace) {
  bool games = std::string(list) == "games";
  const char* name = games ? "games.dat" : "prev.dat";
  const std::string& before = games ? kGames : kPrevs;
  std::size_t record = games ? 248 : 186;
  fuzzing::clear_current_directory();
  fuzzing::write_file("games.dat", kGames);
  fuzzing::write_file("prev.dat", kPrevs);
  fuzzing::write_file("in.csv", csv);

  int status =
      replace ? run({"import", list, "in.csv", "--replace"}) : run({"import", list, "in.csv"});
  std::string after = file(name);
  if (fuzzing::holds_temporary_file()) fuzzing::finding("a temporary file after an import");
  // The archive's locks are held to the process's end, as a run's are, and go first.
  let_go_of_locks();
  if (fuzzing::descriptors_in_scratch_directory() != 0)
    fuzzing::finding("an import left a descriptor open");
  if (file(games ? "prev.dat" : "games.dat") != (games ? kPrevs : kGames))
    fuzzing::finding("an import touched the other list");
  if (status == 1) {
    if (after != before) fuzzing::finding("a refused import changed the archive");
    return;
  }
  if (status != 0) fuzzing::finding("an import ended with a status other than 0 or 1");
  if (!replace && after == before) {
    // A CSV without rows adds nothing, and leaves the file as it is.
    if (fuzzing::contents(null_fd).find("; nothing was added") == std::string::npos)
      fuzzing::finding("an import said it added rows to a file it left as it was");
    return;
  }
  std::string kept = replace ? "" : (games ? kGamesKept : kPrevsKept);
  if (after.compare(0, kept.size(), kept) != 0 || after.size() < kept.size() ||
      (after.size() - kept.size()) % record != 0)
    fuzzing::finding("an import did not keep the list before its rows");

  for (const char* separator : {",", ";", "tab"}) {
    if (run({"export", list, "out.csv", "--separator", separator}) != 0)
      fuzzing::finding("the export of an import failed");
    if (run({"import", list, "out.csv", "--replace"}) != 0)
      fuzzing::finding("an export could not be imported");
    if (file(name) != after) fuzzing::finding("export and import did not give the same records");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::enter_scratch_directory();
  if (null_fd < 0) null_fd = fuzzing::memory_file("discarded");
  platform::streams = {null_fd, null_fd, null_fd};
  std::string csv(reinterpret_cast<const char*>(data), size);
  for (const char* list : {"games", "previews"})
    for (bool replace : {false, true})
      check(csv, list, replace);
  fuzzing::leave_scratch_directory();
  return 0;
}
