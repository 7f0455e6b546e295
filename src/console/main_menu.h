// The program's run from the banner to the exit status, and the main menu.
#pragma once

// The whole run: banner, load, main menu, save. Returns the exit status: 0 when all went well,
// 1 when an archive file could not be read or saved or the input ended, 203 on exhausted
// memory. Uses the streams of platform::streams and the files of the current directory.
int run();
