// The run and the main menu.
#include "console/main_menu.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/disk_format.h"
#include "archive/records.h"
#include "archive/store/archive_lock.h"
#include "archive/store/save.h"
#include "console/dialogue.h"
#include "console/menu_loop.h"
#include "console/progress.h"
#include "console/run_time_error.h"
#include "operations/deletion.h"
#include "operations/issue_entry.h"
#include "operations/listing_export.h"
#include "operations/modification.h"
#include "operations/search.h"
#include "platform/environment.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/printable.h"
#include "platform/terminal.h"

namespace {

void MAIN() {
  menu_loop(
      [] {
        show_blank_line();
        show_blank_line();
        show_line("#  MENU PRINCIPALE  #");
        show_blank_line();
        show_line("#Scegliere una delle opzioni.#");
        show_blank_line();
        show_line("1 = Menu inserimento dati.");
        show_line("2 = Menu di ricerca. ");
        show_line("3 = Menu di stampa. ");
        show_line("4 = Menu di modifica.");
        show_line("5 = Menu d' eliminazione.");
        show_line("0 = Esci. ");
        show_blank_line();
        show_prompt("# ");
      },
      AfterChoice::kNothing,
      [](char choice) {
        switch (choice) {
          case '1':
            MENUGIORNALE();
            break;
          case '2':
            MENURICERCA(LGIOCHI, LPREV);
            break;
          case '3':
            MENUSTAMPA(LGIOCHI, LPREV);
            break;
          case '4':
            MENUMODIFICA(LGIOCHI, LPREV);
            break;
          case '5':
            MENUELIMINAZIONE(LGIOCHI, LPREV);
            break;
          default:
            break;
        }
      });
}

// Whether the run may go on with the archive of the current directory: it is no other run's,
// and its two names are two files. Says why not on standard error, having shown nothing.
bool archive_is_ours() {
  std::vector<std::string> notes;
  platform::Result lock = lock_archive(kArchiveNames, kArchiveCount, notes);
  if (!lock.ok()) {
    report_failure(platform::shown_as_typed(refusal(lock)));  // it names who holds it
    return false;
  }
  for (const std::string& note : notes)
    report_warning(platform::shown_as_typed(note));
  if (platform::same_file(kArchiveNames[0], kArchiveNames[1])) {
    report_failure(tr("games.dat and prev.dat are the same file; nothing was loaded or changed"));
    return false;
  }
  return true;
}

// A user at a UTF-8 terminal who runs the program itself sees "\x8A" as a stray byte, and what
// they type outside ASCII reaches the archive as UTF-8 bytes, which no later run or companion
// reads back as typed. vekarchive-utf8 converts both ways, and says so in VEKARCHIVE_UTF8.
void warn_of_a_utf8_terminal() {
  if (!platform::is_terminal(platform::streams.in) || !platform::is_terminal(platform::streams.out))
    return;
  if (platform::environment("VEKARCHIVE_UTF8") != nullptr || !platform::locale_is_utf8()) return;
  report_warning(
      tr("this terminal is UTF-8, but vekarchive reads and writes code page 437: use "
         "vekarchive-utf8 here"));
}

// Under a umask that takes the owner's read permission, every file the run makes (an archive
// file that was missing, a listing, a side file) could not be read back, by the next run either.
void warn_of_a_umask_that_hides_new_files() {
  platform::Permissions mask = platform::creation_mask();
  if ((mask & 0400) == 0) return;
  char octal[16];
  std::snprintf(octal, sizeof octal, "%04o", mask);
  report_warning(platform::fill(
      tr("the umask is {1}, which leaves new files unreadable even to their owner: a file that "
         "this run makes could not be read back; a umask such as 0022 keeps them readable"),
      {octal}));
}

// The end of a run that stopped before its save, by the end of its input or by a signal: each
// list it changed goes whole to a side file beside its archive file, which stays as it was.
// Signals are held meanwhile, so that the copy is never cut short.
void keep_changes(int signal) {
  platform::hold_interrupts();
  bool games = changed_mark(LGIOCHI);
  bool previews = changed_mark(LPREV);
  if (signal != 0)
    report_failure(games || previews ? tr("interrupted; stopping without saving")
                                     : tr("interrupted; nothing was saved"));
  try {
    if (games) report_failure(told_kept(keep_list_beside(FG, LGIOCHI)));
    if (previews) report_failure(told_kept(keep_list_beside(FP, LPREV)));
  } catch (const std::bad_alloc&) {
    report_failure(tr("memory ran out; this run's changes could not be kept"));
  }
}

}  // namespace

int run() {
  platform::prepare_process();
  prepare_run_time_error();
  int status = 0;
  try {
    // Where the environment's values are converted (Windows), reading one takes memory.
    choose_progress_sink();
    if (!archive_is_ours()) {
      flush_output();
      return kStatusTrouble;
    }
    watch_for_interrupts();
    warn_of_a_utf8_terminal();
    warn_of_a_umask_that_hides_new_files();
    show_line("WELCOME TO VEK ARCHIVE");
    show_blank_line();
    show_line("BY ZEMPLORAX");
    show_blank_line();
    show_blank_line();
    // A signal during the load ends the run at once, after the banner.
    flush_output();
    bind(FG, kArchiveNames[0], kGameRecordSize);
    bind(FP, kArchiveNames[1], kPrevRecordSize);
    open_for_load(FG);
    open_for_load(FP);
    CARICAGIOCHI(FG, LGIOCHI);
    CARICAPREV(FP, LPREV);
    show_blank_line();
    heed_interrupts();
    MAIN();
    // A signal from here on waits for both saves to end, so that each file is old or new.
    platform::hold_interrupts();
    heed_interrupt();
    unsigned failures_before = failure_count();
    SALVAGIOCHI(FG, LGIOCHI);
    SALVAPREV(FP, LPREV);
    if (platform::held_interrupt() != 0)
      report_warning(failure_count() == failures_before
                         ? tr("interrupted during the save, which was finished first: both "
                              "files are saved")
                         : tr("interrupted during the save, which was finished first, but not "
                              "everything was saved (see above)"));
    if (failure_reported()) status = kStatusTrouble;
  } catch (const Stop& stop) {
    status = stop.status;
    // The stop on exhausted memory has said all: the memory to keep anything is gone.
    if (stop.signal != 0 || stop.status == kStatusTrouble) keep_changes(stop.signal);
  } catch (const std::bad_alloc&) {
    // Memory ran out outside a node allocation (a message being put together): the same stop.
    try {
      stop_on_exhausted_memory(__builtin_return_address(0));
    } catch (const Stop& stop) {
      status = stop.status;
    }
  }
  flush_output();
  // The signal that stopped the run, or one held back during the save, ends it now.
  platform::end_watching();
  return status;
}
