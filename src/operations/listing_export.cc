// The print menu and the monthly listings: every game or preview of one month written, in list
// order, to a text file named on the spot (or to the console, for an empty name).
#include "operations/listing_export.h"

#include <string>
#include <type_traits>

#include "archive/store/kept_names.h"
#include "console/dialogue.h"
#include "console/menu_loop.h"
#include "platform/file.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/printable.h"
#include "platform/writer.h"

namespace {

using platform::keep_first;
using platform::Result;
using platform::told_as;

constexpr std::size_t kListingBufferSize = std::size_t{1} << 20;
char listing_buffer[kListingBufferSize];

// The listing file of one export. Lines wait in the writer's buffer and reach the file in
// large blocks.
struct FSTAMPA {
  std::string name;
  platform::File file;
  bool to_console = false;  // an empty name: the listing goes to standard output
  platform::Writer out;     // to `file`, once it is open
  Result failure;           // the first failure of the open or the close; then nothing is written
};

FSTAMPA FST;

void open_listing(FSTAMPA& file, const NOMI& name) {
  file = FSTAMPA{};
  file.name.assign(view(name));
  if (file.name.empty()) {
    file.to_console = true;
    return;
  }
  if (file.name.find('\0') != std::string::npos) {
    keep_first(
        file.failure,
        platform::failure(tr("cannot be created: the name holds a NUL character"), file.name, 0));
    return;
  }
  file.failure = open_for_output(file.name, tr("a listing"), file.file);
  if (file.failure.ok())
    platform::begin_writing(file.out, file.file, listing_buffer, kListingBufferSize);
}

// What reached the file is in it once it is closed; the export reports what did not.
Result close_listing(FSTAMPA& file) {
  if (file.file.is_open()) {
    if (Result r = platform::flush(file.out); !r.ok())
      keep_first(file.failure, told_as(r, tr("write failed")));
    if (Result r = platform::close(file.file, file.name); !r.ok())
      keep_first(file.failure, told_as(r, tr("close failed")));
  }
  return file.failure;
}

void report_listing(const FSTAMPA& file, const Result& result) {
  if (!result.ok())
    report_failure(platform::fill(tr("listing {1} {2}"), {platform::shown_as_typed(file.name),
                                                          describe_without_file(result)}));
}

// A block of the listing: an empty line, the fields in the order given, an empty line. The
// twins differ in their fields: a game's title comes before its score, the reverse of their
// order in the record, and a preview has no score.
template <typename Record, std::size_t N>
void write_block(FSTAMPA& file, const std::type_identity_t<Record>& record,
                 NOMI Record::*const (&fields)[N]) {
  if (file.to_console) {
    show_line("");
    for (NOMI Record::*field : fields)
      show_line(view(record.*field));
    show_line("");
    return;
  }
  if (!file.file.is_open()) return;
  platform::append(file.out, "\r\n", 2);
  for (NOMI Record::*field : fields) {
    const NOMI& text = record.*field;
    platform::append_text(file.out, text.text, text.length);
    platform::append(file.out, "\r\n", 2);
  }
  platform::append(file.out, "\r\n", 2);
}

constexpr NOMI GAME::*kGameBlock[] = {&GAME::MESE, &GAME::ANNO, &GAME::NOME, &GAME::VOTO};
constexpr NOMI PREV::*kPrevBlock[] = {&PREV::MESE, &PREV::ANNO, &PREV::NOME};

void INSERISCI(FSTAMPA& file, PGAME link, NOMI month) {
  for (PGAME game = link; game != nullptr; game = game->NEXT) {
    fetch_ahead(&game->MESE);
    fetch_ahead(&game->NEXT);
    if (game->MESE == month) write_block(file, *game, kGameBlock);
  }
}

void INSERISCI(FSTAMPA& file, PPREV link, NOMI month) {
  for (PPREV preview = link; preview != nullptr; preview = preview->NEXT) {
    fetch_ahead(&preview->MESE);
    fetch_ahead(&preview->NEXT);
    if (preview->MESE == month) write_block(file, *preview, kPrevBlock);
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
  report_listing(file, close_listing(file));
}

void SCRIVITEXT2(FSTAMPA& file, PPREV previews) {
  show_blank_line();
  show_blank_line();
  show_prompt("Inserire nome per file su cui scrivere i dati da stampare: ");
  open_listing(file, read_text());
  show_prompt("Inserire il mese: ");
  INSERISCI(file, previews, read_text());
  report_listing(file, close_listing(file));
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
      AfterChoice::kBlankLine,
      [&](char choice) {
        if (choice == '1')
          SCRIVITEXT(FST, games);
        else if (choice == '2')
          SCRIVITEXT2(FST, previews);
      });
}
