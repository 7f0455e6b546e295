// The search menu, the two searches and the record displays.
#include "operations/search.h"

#include "console/dialogue.h"
#include "console/menu_loop.h"
#include "operations/walk.h"

// Looks up a record by title and prints it. The menu reads the title, the shared walk finds the
// link to the first match, and the record is then displayed or reported as absent; later records
// with the same title are not shown. Both displays read through their pointer at once, so a caller
// has to rule out null first, as the two searches do.
void STAMPA(PGAME game) {
  show_blank_line();
  show_line("Mese  : ", game->MESE);
  show_line("Anno  : ", game->ANNO);
  show_line("Gioco : ", game->NOME);
  show_line("Voto  : ", game->VOTO);
  show_blank_line();
}

void STAMPAPREV(PPREV preview) {
  show_line("Mese    : ", preview->MESE);
  show_line("Anno    : ", preview->ANNO);
  show_line("Preview : ", preview->NOME);
}

namespace {

void RICERCAGIOCO(PGAME link, NOMI title) {
  // The link returned may be this function's own parameter, when the first node matches or the
  // list is empty. It is therefore read at once and its address is not kept.
  PGAME found = *find_title(link, title);
  if (found == nullptr)
    show_line("Il gioco non \x8A in archivio!!!");
  else
    STAMPA(found);
}

void RICERCAPREV(PPREV link, NOMI title) {
  PPREV found = *find_title(link, title);
  if (found == nullptr)
    show_line("La preview non \x8A in archivio!!!");
  else
    STAMPAPREV(found);
}

}  // namespace

void MENURICERCA(PGAME games, PPREV previews) {
  menu_loop(
      [] {
        show_blank_line();
        show_line("#  MENU PER LA RICERCA  #");
        show_blank_line();
        show_line("1 = Cercare e stampare su video un gioco. ");
        show_line("2 = Cercare e stampare su video una preview. ");
        show_line("0 = Esci a menu principale. ");
        show_blank_line();
        show_prompt("# ");
      },
      AfterChoice::kBlankLine,
      [&](char choice) {
        if (choice == '1') {
          show_prompt("Inserire il nome del gioco da cercare: ");
          RICERCAGIOCO(games, read_text());
        } else if (choice == '2') {
          show_prompt("Inserire il nome della preview da cercare: ");
          RICERCAPREV(previews, read_text());
        }
      });
}
