// The menu loop that the main menu and every sub-menu run: the screen, a choice, the action,
// again and again until the choice "0".
#pragma once

#include "console/dialogue.h"

// `show_screen()` shows the menu's screen (ending with its prompt); `act(choice)` runs the
// action of an option character and ignores any other.
template <typename Screen, typename Action>
void menu_loop(Screen show_screen, bool blank_line_after_answer, Action act) {
  for (;;) {
    show_screen();
    char choice = read_choice();
    if (blank_line_after_answer) show_blank_line();
    if (choice == '0') return;
    act(choice);
  }
}
