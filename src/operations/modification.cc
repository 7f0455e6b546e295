// The modification menu and its twins: a record found by its title, shown, confirmed, and one
// of its fields replaced in place. No node is ever added, removed or moved here.
#include "operations/modification.h"

#include "console/dialogue.h"
#include "console/menu_loop.h"
#include "console/number_reader.h"
#include "operations/search.h"
#include "operations/walk.h"

namespace {

// Rewrites a single field of a record that the user picks by title. The menu loop hands each
// choice to a function that asks for the title, the shared walk yields the first matching node or
// null, and a change function asks for consent before it overwrites the field. Links are left
// alone, so a node with a new month or title keeps its place in the list. A replaced field must be
// followed by mark_changed, which is why each change function tests the field number again after
// its switch.
void change_game(PGAME game) {
  show_line("Il gioco \x8A stato trovato!");
  STAMPA(game);
  show_line("Continuare la procedure di modifica? (s/n)");
  if (read_choice() != 's') return;
  show_line("Cosa si vuole modificare?");
  show_line("1 = Mese.");
  show_line("2 = Anno.");
  show_line("3 = Gioco.");
  show_line("4 = Voto.");
  show_prompt("#");
  std::int32_t field = read_number();
  switch (field) {
    case 1:
      show_prompt("Inserire il nuovo mese:");
      game->MESE = read_text();
      break;
    case 2:
      show_prompt("Inserire il nuovo anno:");
      game->ANNO = read_text();
      break;
    case 3:
      show_prompt("Inserire il nuovo gioco:");
      game->NOME = read_text();
      break;
    case 4:
      show_prompt("Inserire il nuovo voto:");
      game->VOTO = read_text();
      break;
    default:
      break;
  }
  // The range has to match the cases above. An answer of 4 has replaced the score, so the record
  // is marked and shown again; 0 or 5 fell to the default, and only the two blank lines follow.
  if (field >= 1 && field <= 4) {
    mark_changed(*game);
    STAMPA(game);
  }
  show_blank_line();
  show_blank_line();
}

void change_preview(PPREV preview) {
  show_line("La preview \x8A stata trovata!");
  STAMPAPREV(preview);
  show_line("Continuare la procedure di modifica? (s/n)");
  // Leaving here comes before any field is asked for, so a refusal neither alters nor marks the
  // preview.
  if (read_choice() != 's') return;
  show_line("Cosa si vuole modificare?");
  show_line("1 = Mese.");
  show_line("2 = Anno.");
  show_line("3 = Preview.");
  show_prompt("#");
  std::int32_t field = read_number();
  switch (field) {
    case 1:
      show_prompt("Inserire il nuovo mese:");
      preview->MESE = read_text();
      break;
    case 2:
      show_prompt("Inserire il nuovo anno:");
      preview->ANNO = read_text();
      break;
    case 3:
      show_prompt("Inserire la nuova preview:");
      preview->NOME = read_text();
      break;
    default:
      break;
  }
  // A preview has three fields, so 4 falls to the default and marks nothing. Unlike a game, the
  // changed preview is not shown again.
  if (field >= 1 && field <= 3) mark_changed(*preview);
}

// Every step of the game walk opens and closes with a blank line: as many stand before the
// outcome as steps were taken, and as many after it.
void MODIFICA(PGAME& link, NOMI title) {
  // The walk counts the empty link at the end too: a title in the third node gives 3, and a title
  // missing from a list of three gives 4.
  unsigned long long steps = 0;
  // find_title returns the address of a link and never null, so the dereference holds even for an
  // empty list, where it yields null.
  PGAME found = *find_title(link, title, steps);
  show_blank_lines(steps);
  if (found == nullptr)
    show_line("Gioco non in archivio.");
  else
    change_game(found);
  show_blank_lines(steps);
}

void MODIFICA(PPREV& link, NOMI title) {
  PPREV found = *find_title(link, title);
  if (found == nullptr)
    show_line("Preview non in archivio.");
  else
    change_preview(found);
}

void MODIFICAGIOCO(PGAME& head) {
  show_prompt("Inserire nome del gioco da modificare:");
  MODIFICA(head, read_text());
}

void MODIFICAPREV(PPREV& head) {
  show_prompt("Inserire nome della preview da modificare:");
  MODIFICA(head, read_text());
}

}  // namespace

void MENUMODIFICA(PGAME& games, PPREV& previews) {
  menu_loop(
      [] {
        show_blank_line();
        show_line("#  MENU PER LA MODIFICA  #");
        show_blank_line();
        show_line("1 = Modificare dati di un gioco. ");
        show_line("2 = Modificare dati di una preview. ");
        show_line("0 = Esci a menu principale. ");
        show_blank_line();
        show_prompt("# ");
      },
      AfterChoice::kBlankLine,
      [&](char choice) {
        if (choice == '1')
          MODIFICAGIOCO(games);
        else if (choice == '2')
          MODIFICAPREV(previews);
      });
}
