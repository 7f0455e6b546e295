// The names of the files that the program keeps beside the archive files for itself: the
// temporary files and journals of a save, the side files where a save keeps a list, the copies
// that a check keeps before it mends a file and an import before it replaces a list. A file that a
// user names for an output may not take one, nor be an archive file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"
#include "platform/file_info.h"
#include "platform/result.h"

// Within a hidden name: a save's temporary file (".games.dat.vektmp.XXXXXX"), its journal
// (".games.dat.vekjournal.<device>-<inode>").
inline constexpr const char* kTemporaryMark = ".vektmp.";
inline constexpr const char* kJournalMark = ".vekjournal";
// After "games.dat" or "prev.dat": the side file of a save, the copy kept before a mend, the
// copy kept before an import puts other records in the list's place.
inline constexpr const char* kSideFileMark = ".unsaved-";
inline constexpr const char* kBeforeFixMark = ".before-fix-";
inline constexpr const char* kBeforeReplaceMark = ".before-replace-";

inline constexpr std::size_t kNameMax = 255;  // bytes in one name of a directory

// "." + the last part of `target` + `mark`, that part cut short where the whole would not fit
// in a name of the directory with `room` bytes more: the form of the hidden names above.
std::string hidden_name(const std::string& target, const char* mark, std::size_t room);

// The names the program makes, each in the directory of `target`, the name where an archive
// name's links end:
// a temporary file beside it, as a template for make_temporary ("….vektmp.XXXXXX"), and the
// part of it before the six random characters;
std::string temporary_template(const std::string& target);
std::string temporary_prefix(const std::string& target);
// its journal, bound to the file `id` ("….vekjournal.<device>-<inode>"), with room left for a
// random part ("." and six characters) where something else stands at that name;
inline constexpr std::size_t kJournalRandomPart = 7;
std::string journal_path(const std::string& target, const platform::FileId& id);
// a side file of `name` for `mark` (kSideFileMark, kBeforeFixMark, kBeforeReplaceMark), dated
// by `stamp` and told apart by `random_part`: "games.dat.unsaved-20261223-134501-k2m7xqaf".
std::string side_file_name(const std::string& name, const char* mark, const std::string& stamp,
                           const std::string& random_part);

// What the program keeps at a name like the last part of `path`, or of the name its links
// lead to ("a temporary file of a save"); nullptr when it keeps nothing there. A name like a
// temporary is one that the cleanup after a killed save removes, one like a journal one that
// the next start copies over an archive, one like a side file or a copy one that holds a list.
const char* kept_name(const std::string& path);

// Why the file open in `file`, which `name` reached, may not take what `writer` ("an export",
// "a listing") writes: it is one of the archive files, under any name or link, or a file that
// the program keeps beside them for itself. Decided on the open file by its identity, so that
// no name changed meanwhile can slip another file in. A success where it may.
platform::Result refused_for_output(const platform::File& file, const std::string& name,
                                    const char* writer);

// Opens the file `name` for `writer` to write, without waiting: an existing file is opened as it
// stands and a missing one made, never through a symbolic link that could be swapped between a
// look and the open (each link is read and its target opened, itself without following links),
// and never at a name the program keeps or where an archive file would be made. The open file
// is then checked (refused_for_output) and, a regular file, emptied. A FIFO that nobody reads
// is refused at once. The failures name `name`; on one, `file` is left closed.
platform::Result open_for_output(const std::string& name, const char* writer, platform::File& file);
