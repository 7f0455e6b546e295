// The print menu and the monthly listings: every game or preview of one month written, in list
// order, to a text file named on the spot (or to the console, for an empty name).
#include "operations/listing_export.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/dialogue.h"
#include "console/menu_loop.h"
#include "platform/io.h"
#include "platform/paths.h"

namespace {

constexpr std::size_t kListingBufferSize = std::size_t{1} << 20;
char listing_buffer[kListingBufferSize];

// The listing file of one export. Lines wait in the buffer and reach the file in large blocks.
struct FSTAMPA {
  std::string name;
  int fd = -1;
  bool to_console = false;  // an empty name: the listing goes to standard output
  std::size_t buffered = 0;
  std::string failure;  // the first failure; from then on nothing more is written
};

FSTAMPA FST;

const char* const kArchiveNames[] = {"games.dat", "prev.dat"};

using platform::base_of;
using platform::directory_of;

// Where a name leads once the symbolic links that it is are followed, so that a link to a file
// not made yet is known by the entry that creating it would make. A link that cannot be
// followed is taken as it stands.
std::string followed(std::string path) {
  std::string ignored;
  platform::follow_links(path, ignored);
  return path;
}

// Whether two names reach one file: the same file where the name exists (through any path or
// link), else the same entry of the same directory.
bool same_file(const std::string& name_a, const std::string& name_b) {
  std::string a = followed(name_a), b = followed(name_b);
  struct stat sa, sb;
  bool a_exists = ::stat(a.c_str(), &sa) == 0;
  bool b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists || b_exists)
    return a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (base_of(a) != base_of(b)) return false;
  struct stat da, db;
  return ::stat(directory_of(a).c_str(), &da) == 0 && ::stat(directory_of(b).c_str(), &db) == 0 &&
         da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}

void fail(FSTAMPA& file, const std::string& what) {
  if (file.failure.empty()) file.failure = what;
}

void open_listing(FSTAMPA& file, const NOMI& name) {
  // A run stopped between the two questions left the file open; the process's end closes it,
  // but a driver that runs the program again in the same process would pile them up.
  if (file.fd >= 0) platform::close(file.fd);
  file = FSTAMPA{};
  file.name.assign(view(name));
  if (file.name.empty()) {
    file.to_console = true;
    return;
  }
  if (file.name.find('\0') != std::string::npos) {
    fail(file, "cannot be created: the name holds a NUL character");
    return;
  }
  for (const char* archive : kArchiveNames) {
    if (same_file(file.name, archive)) {
      fail(file,
           std::string("is the archive file ") + archive + ", which a listing may not overwrite");
      return;
    }
  }
  file.fd = platform::open(file.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
  if (file.fd < 0) fail(file, "cannot be created: " + platform::reason(errno));
}

void flush_listing(FSTAMPA& file) {
  if (file.buffered > 0 && file.failure.empty() &&
      !platform::write_all(file.fd, listing_buffer, file.buffered))
    fail(file, "write failed: " + platform::reason(errno));
  file.buffered = 0;
}

void write_line(FSTAMPA& file, std::string_view text) {
  if (file.to_console) {
    show_line(text);
    return;
  }
  if (!file.failure.empty()) return;
  if (file.buffered + text.size() + 2 > kListingBufferSize) {
    flush_listing(file);
    if (text.size() + 2 > kListingBufferSize) return;  // no field comes near this size
  }
  std::memcpy(listing_buffer + file.buffered, text.data(), text.size());
  file.buffered += text.size();
  listing_buffer[file.buffered++] = '\r';
  listing_buffer[file.buffered++] = '\n';
}

void close_listing(FSTAMPA& file) {
  if (file.to_console) return;
  if (file.fd >= 0) {
    flush_listing(file);
    if (platform::close(file.fd) != 0) fail(file, "close failed: " + platform::reason(errno));
    file.fd = -1;
  }
  if (!file.failure.empty()) report_error("listing " + file.name + " " + file.failure);
}

void INSERISCI(FSTAMPA& file, PGAME link, NOMI month) {
  for (PGAME game = link; game != nullptr; game = game->NEXT) {
    if (!(game->MESE == month)) continue;
    write_line(file, "");
    write_line(file, view(game->MESE));
    write_line(file, view(game->ANNO));
    write_line(file, view(game->NOME));
    write_line(file, view(game->VOTO));
    write_line(file, "");
  }
}

void INSERISCI(FSTAMPA& file, PPREV link, NOMI month) {
  for (PPREV preview = link; preview != nullptr; preview = preview->NEXT) {
    if (!(preview->MESE == month)) continue;
    write_line(file, "");
    write_line(file, view(preview->MESE));
    write_line(file, view(preview->ANNO));
    write_line(file, view(preview->NOME));
    write_line(file, "");
  }
}

void SCRIVITEXT(FSTAMPA& file, PGAME games) {
  show_blank_line();
  show_blank_line();
  show_line("Inserire nome per file su cui scrivere i dati da stampare");
  show_prompt("(max 8 lettere): ");
  // The file is made (or emptied) as soon as its name is known, before the month is asked:
  // from then on it stands, empty, whatever the month turns out to be.
  open_listing(file, read_text());
  show_prompt("Inserire il mese: ");
  INSERISCI(file, games, read_text());
  close_listing(file);
}

void SCRIVITEXT2(FSTAMPA& file, PPREV previews) {
  show_blank_line();
  show_blank_line();
  show_prompt("Inserire nome per file su cui scrivere i dati da stampare: ");
  open_listing(file, read_text());
  show_prompt("Inserire il mese: ");
  INSERISCI(file, previews, read_text());
  close_listing(file);
}

}  // namespace

void MENUSTAMPA(PGAME games, PPREV previews) {
  menu_loop(
      [] {
        show_blank_line();
        show_line("#  MENU PER LA STAMPA  #");
        show_blank_line();
        show_line("1 = Stampare su un file tutti i giochi di un mese. ");
        show_line("2 = Stampare su un file tutte le preview di un mese.");
        show_line("0 = Esci a menu principale. ");
        show_blank_line();
        show_prompt("# ");
      },
      true,
      [&](char choice) {
        if (choice == '1')
          SCRIVITEXT(FST, games);
        else if (choice == '2')
          SCRIVITEXT2(FST, previews);
      });
}
