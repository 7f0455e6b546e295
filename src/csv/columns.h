// The CSV form of the two lists: the names of the header row, one a slot in the record's order,
// and what one record of each list is called in messages.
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

// "mese,anno,voto,titolo"
inline std::string header_row(Kind kind) {
  std::string row;
  for (std::size_t i = 0; i < slot_count(kind); ++i) {
    if (i > 0) row += ',';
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
