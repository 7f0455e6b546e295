// The program's run from the banner to the exit status, and the main menu.
#pragma once

// The whole run: lock, banner, load, main menu, save. Uses the streams of platform::streams and
// the files of the current directory. Returns the exit status:
//   0    all went well (warnings may have been given);
//   1    a failure was said on standard error: the archive is in use by another run or cannot
//        be locked, or games.dat and prev.dat are one file (nothing was loaded or changed); an
//        archive file could not be read at start, or the save that an interrupted run had begun
//        could not be finished (the file is then left as it is); a listing could not be
//        written; standard input ended or could not be read where an answer was due (nothing
//        was saved); an archive file was not saved, or was saved but may not survive a crash,
//        or was left as it is with the run's list beside it or without it, memory that ran out
//        during its save included;
//   203  memory ran out anywhere else (the run-time error; nothing was saved).
// A signal that ends the run ends the process by that signal instead. The command line's own
// statuses are command_line.h's.
int run();
