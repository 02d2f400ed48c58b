// The form theme in the program's palette: how a focused and a blurred
// field look.
#pragma once

#include <string>

#include "internal/tui/style.h"

namespace zarn::tui {

struct FieldStyles {
  Style frame;  // the field's left border
  std::string border;  // the border's text ("┃ ", or blanks when hidden)
  Style card_frame;
  Style title;
  Style note_title;
  Style description;
  Style error_indicator;
  Style error_message;
  Style select_selector;
  Style next_indicator;
  Style prev_indicator;
  Style multi_select_selector;
  Style option;
  Style unselected_option;
  Style selected_option;
  Style selected_prefix;
  std::string selected_prefix_text = "✓ ";
  Style unselected_prefix;
  std::string unselected_prefix_text = "• ";
  Style focused_button;
  Style blurred_button;
  Style text_input_cursor;
  Style text_input_prompt;
  Style text_input_placeholder;
};

struct Theme {
  FieldStyles focused;
  FieldStyles blurred;
  Style group_title;
  Style group_description;
};

// A new theme on every call.
Theme ThemeZarn();

}  // namespace zarn::tui
