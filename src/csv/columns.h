// The CSV form of the two lists: the separators between the fields, the names of the header row,
// one a slot in the record's order, and what one record of each list is called in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "csv/archive_access.h"
#include "platform/messages.h"

namespace csv {

inline constexpr std::string_view kGameColumns[] = {"mese", "anno", "voto", "titolo"};
inline constexpr std::string_view kPreviewColumns[] = {"mese", "anno", "titolo"};

inline const std::string_view* column_names(Kind kind) {
  return kind == Kind::kGames ? kGameColumns : kPreviewColumns;
}

// The separators that a CSV file may have between its fields: a comma as RFC 4180 has it, the
// semicolon that spreadsheets write in locales whose decimal mark is a comma (Italian among
// them), and a tab.
inline bool is_separator(char c) {
  return c == ',' || c == ';' || c == '\t';
}

// "a comma", "a semicolon", "a tab"
inline std::string_view separator_name(char separator) {
  return separator == ';' ? tr("a semicolon") : separator == '\t' ? tr("a tab") : tr("a comma");
}

// "mese,anno,voto,titolo", or with another separator between the names
inline std::string header_row(Kind kind, char separator = ',') {
  std::string row;
  for (std::size_t i = 0; i < slot_count(kind); ++i) {
    if (i > 0) row += separator;
    row.append(column_names(kind)[i]);
  }
  return row;
}

// "1 game", "3 previews"
inline std::string count_of(Kind kind, std::size_t count) {
  return platform::fill(kind == Kind::kGames ? trn("{1} game", "{1} games", count)
                                             : trn("{1} preview", "{1} previews", count),
                        {std::to_string(count)});
}

// "1 byte", "4 bytes"
inline std::string bytes(std::uint64_t count) {
  return platform::fill(trn("{1} byte", "{1} bytes", count), {std::to_string(count)});
}

}  // namespace csv
