// Colours and text styles in the program's palette. Codes are written only
// when standard output is a terminal that shows colour; elsewhere texts come
// out plain.
#pragma once

#include <string>
#include <string_view>

namespace zarn::tui {

// A colour with one value for light and one for dark backgrounds ("" = none).
struct Color {
  std::string_view light;
  std::string_view dark;
  static constexpr Color Fixed(std::string_view hex) { return {hex, hex}; }
};

namespace palette {
inline constexpr Color kBrandBlue = Color::Fixed("#1664FF");
inline constexpr Color kCyan = Color::Fixed("#11C7C7");
inline constexpr Color kTeal = Color::Fixed("#0FB8BD");
inline constexpr Color kRed = Color::Fixed("#F53F3F");
inline constexpr Color kGrey{"#86909C", "#86909C"};
inline constexpr Color kText{"#1D2129", "#E8E8E8"};
inline constexpr Color kButtonText = Color::Fixed("#FFFFFF");
inline constexpr Color kButton = Color::Fixed("#FF8800");
inline constexpr Color kQuietButton{"#E8F0FF", "#23314F"};
inline constexpr Color kFieldValue = Color::Fixed("#9AFF2E");
}  // namespace palette

enum class ColorProfile { kNone, kANSI, kANSI256, kTrueColor };

struct Style {
  Color fg;
  Color bg;
  bool bold = false;
  bool underline = false;
  bool reverse = false;

  // The text with this style's codes for the detected profile.
  std::string Render(std::string_view text) const;
  std::string Render(std::string_view text, ColorProfile profile, bool dark) const;
};

// The profile of standard output, detected once: none when it is not a
// terminal, when NO_COLOR is set or TERM is "dumb"; true colour when
// COLORTERM says so; 256 colours when TERM names them; else 16.
ColorProfile DetectedProfile();
// Whether the terminal's background is dark (COLORFGBG; dark when unknown).
bool DarkBackground();

std::string Title(std::string_view text);
std::string Section(std::string_view text);
std::string Subtle(std::string_view text);
// "▸ " and the text.
std::string Step(std::string_view text);
// "✓ " and the text.
std::string Success(std::string_view text);
// "   %-8s" of "label:" in the subtle style, then the value in the
// field-value style; no line break.
std::string Field(std::string_view label, std::string_view value);

const Style& StepStyle();

}  // namespace zarn::tui
