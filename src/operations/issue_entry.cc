// The entry menu and the batches that append the games or the previews of one issue.
#include "operations/issue_entry.h"

#include <cstdint>

#include <cstdio>

#include "archive/nodes.h"
#include "console/dialogue.h"
#include "console/menu_loop.h"
#include "console/number_reader.h"

namespace {

// A node is made before its prompts are shown, and filled and linked into its list after its
// last answer, so a stop in the middle of a batch leaves a well-formed list of whole records,
// which the run's end may keep. A count below 0 adds nothing, like a count of 0: the number
// added starts at 0 and only grows.
void NUOVO(std::int32_t count, std::int32_t added, NOMI month, NOMI year, PGAME& link) {
  PGAME* current = &link;
  while (added < count) {
    if (*current != nullptr) {
      fetch_ahead(&(*current)->NEXT);
      current = &(*current)->NEXT;
      continue;
    }
    PGAME node = new_game_node();
    show_prompt("Inserire il nome del gioco: ");
    NOMI title = read_text();
    show_blank_line();
    show_prompt("Inserire il voto del gioco: ");
    NOMI score = read_text();
    node->ANNO = year;
    node->MESE = month;
    node->NOME = title;
    node->VOTO = score;
    node->NEXT = nullptr;
    *current = node;
    mark_changed(*node);
    ++added;
    current = &node->NEXT;
  }
}

void NUOVA(std::int32_t count, std::int32_t added, NOMI month, NOMI year, PPREV& link) {
  PPREV* current = &link;
  while (added < count) {
    if (*current != nullptr) {
      fetch_ahead(&(*current)->NEXT);
      current = &(*current)->NEXT;
      continue;
    }
    PPREV node = new_prev_node();
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "Inserire il nome della preview n\xF8 %d: ", added + 1);
    show_prompt(prompt);
    NOMI title = read_text();
    show_blank_line();
    node->ANNO = year;
    node->MESE = month;
    node->NOME = title;
    node->NEXT = nullptr;
    *current = node;
    mark_changed(*node);
    ++added;
    current = &node->NEXT;
  }
}

void INSERISCIDATI(PGAME& head) {
  show_line("Inserire il mese e l'anno del giornale: ");
  show_prompt("Mese:# ");
  NOMI month = read_text();
  show_prompt("Anno:# ");
  NOMI year = read_text();
  show_blank_line();
  show_prompt("Inserire quanti giochi si vogliono memorizzare: ");
  std::int32_t count = read_number();
  NUOVO(count, 0, month, year, head);
}

void INSERISCIPREV(PPREV& head) {
  show_line("Inserire il mese e l'anno del giornale: ");
  show_blank_line();
  show_prompt("Mese:# ");
  NOMI month = read_text();
  show_prompt("Anno:# ");
  NOMI year = read_text();
  show_blank_line();
  show_prompt("Inserire quante preview si vogliono memorizzare: ");
  std::int32_t count = read_number();
  NUOVA(count, 0, month, year, head);
}

}  // namespace

void MENUGIORNALE() {
  menu_loop(
      [] {
        show_blank_line();
        show_line("#  MENU INSERIMENTO NUOVI DATI  #");
        show_blank_line();
        show_line("1 = Inserire un nuovo gioco.");
        show_line("2 = Inserire una nuova preview.");
        show_line("0 = Esci a menu principale.");
        show_blank_line();
        show_prompt("# ");
      },
      AfterChoice::kNothing,
      [](char choice) {
        if (choice == '1')
          INSERISCIDATI(LGIOCHI);
        else if (choice == '2')
          INSERISCIPREV(LPREV);
      });
}
