// The deletion menu and its twins: a record found by its title, shown, and on confirmation
// unlinked from its list and released. The only place where a node is released.
#include "operations/deletion.h"

#include "archive/nodes.h"
#include "console/dialogue.h"
#include "console/menu_loop.h"
#include "operations/search.h"
#include "operations/walk.h"

namespace {

// The successor is taken before the node is released and stored in the link that led to it:
// the head for the first node, else the NEXT of the node before.
template <typename Node>
void unlink_and_release(Node*& link) {
  Node* node = link;
  Node* next = node->NEXT;
  mark_changed(*node);
  release(node);
  link = next;
}

void ELIMINA(PGAME& link, NOMI title) {
  PGAME* at = find_title(link, title);
  if (*at == nullptr) {
    show_line("Non in archivio");
    return;
  }
  show_line("Il gioco \x8A stato trovato!");
  STAMPA(*at);
  show_line("Continuare la procedura di eliminazione? (s/n)");
  if (read_choice() == 's') unlink_and_release(*at);
}

void ELIMINA(PPREV& link, NOMI title) {
  PPREV* at = find_title(link, title);
  if (*at == nullptr) {
    show_line("Non in archivio");
    return;
  }
  show_line("La preview \x8A stata trovata!");
  STAMPAPREV(*at);
  show_line("Continuare la procedura di eliminazione? (s/n)");
  if (read_choice() == 's') unlink_and_release(*at);
}

void ELIMINAGIOCO(PGAME& head) {
  show_prompt("Inserire nome gioco da eliminare: ");
  ELIMINA(head, read_text());
}

void ELIMINAPREV(PPREV& head) {
  show_prompt("Inserire nome preview da eliminare: ");
  ELIMINA(head, read_text());
}

}  // namespace

void MENUELIMINAZIONE(PGAME& games, PPREV& previews) {
  menu_loop(
      [] {
        show_blank_line();
        show_line("#  MENU PER L' ELIMINAZIONE  #");
        show_blank_line();
        show_line("1 = Eliminare un gioco. ");
        show_line("2 = Eliminare una preview. ");
        show_line("0 = Esci a menu principale. ");
        show_blank_line();
        show_prompt("# ");
      },
      AfterChoice::kBlankLine,
      [&](char choice) {
        if (choice == '1')
          ELIMINAGIOCO(games);
        else if (choice == '2')
          ELIMINAPREV(previews);
      });
}
