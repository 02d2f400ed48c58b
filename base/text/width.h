// Display width of text in a terminal or a fixed-width table: East Asian
// wide and full-width characters take two cells, combining marks none.
#pragma once

#include <string>
#include <string_view>

namespace zarn::text {

// Cells the text takes on a terminal; invalid bytes count one each.
int DisplayWidth(std::string_view s);

// `s` followed by spaces up to `width` cells (unchanged when already wider).
std::string PadRight(std::string_view s, int width);

}  // namespace zarn::text
