// A text from outside (an argument, a name) as one line of a message can show it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with each control byte (a line end, an escape) written as \xNN, which would otherwise
// break the line or work on the terminal.
std::string shown_as_typed(std::string_view text);

}  // namespace platform
