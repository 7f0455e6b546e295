// The menu loop that the main menu and every sub-menu run: the screen, a choice, the action,
// again and again until the choice "0".
#pragma once

#include "console/dialogue.h"

// What the menu shows once the choice is read, before it acts on it (the choice "0" included).
enum class AfterChoice {
  kNothing,
  kBlankLine,
};

// `show_screen()` shows the menu's screen (ending with its prompt); `act(choice)` runs the
// action of an option character and ignores any other.
template <typename Screen, typename Action>
void menu_loop(Screen show_screen, AfterChoice after_choice, Action act) {
  for (;;) {
    show_screen();
    char choice = read_choice();
    if (after_choice == AfterChoice::kBlankLine) show_blank_line();
    if (choice == '0') return;
    act(choice);
  }
}
