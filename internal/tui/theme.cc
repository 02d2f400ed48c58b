/*
 * Builds the form theme by filling the focused field styles and deriving the blurred ones from
 * them.
 */
#include "internal/tui/theme.h"

namespace zarn::tui {

Theme ThemeZarn() {
  Theme t;
  FieldStyles& f = t.focused;
  f.frame = Style{.fg = palette::kBrandBlue};
  f.border = "┃ ";
  // These assignments copy values, so the source style must be complete before it is used here.
  f.card_frame = f.frame;
  f.title = Style{.fg = palette::kBrandBlue, .bold = true};
  f.note_title = f.title;
  f.description = Style{.fg = palette::kGrey};
  f.error_indicator = Style{.fg = palette::kRed};
  f.error_message = Style{.fg = palette::kRed};
  f.select_selector = Style{.fg = palette::kCyan};
  f.next_indicator = f.select_selector;
  f.prev_indicator = f.select_selector;
  f.multi_select_selector = f.select_selector;
  f.option = Style{.fg = palette::kText};
  f.unselected_option = f.option;
  f.selected_option = Style{.fg = palette::kTeal};
  f.selected_prefix = Style{.fg = palette::kTeal};
  f.selected_prefix_text = "✓ ";
  f.unselected_prefix = Style{.fg = palette::kGrey};
  f.unselected_prefix_text = "• ";
  f.focused_button = Style{.fg = palette::kButtonText, .bg = palette::kButton, .bold = true};
  f.blurred_button = Style{.fg = palette::kText, .bg = palette::kQuietButton};
  f.text_input_cursor = Style{.fg = palette::kCyan};
  f.text_input_prompt = Style{.fg = palette::kCyan};
  f.text_input_placeholder = Style{.fg = palette::kGrey};

  // Copies everything set so far; a style given to the focused side below this line would not
  // reach the blurred one.
  t.blurred = f;
  // Two blanks take the same columns as "┃ ", so the two states line up.
  t.blurred.border = "  ";  // a hidden border: every character a blank
  t.blurred.card_frame = t.blurred.frame;
  // An empty style produces no codes, so text rendered with it comes out plain.
  t.blurred.next_indicator = Style{};
  t.blurred.prev_indicator = Style{};

  t.group_title = f.title;
  t.group_description = f.description;
  return t;
}

}  // namespace zarn::tui
