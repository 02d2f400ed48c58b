/*
 * Turns palette colours and text attributes into terminal escape sequences. Style::Render gathers
 * the codes of one style, joins them with semicolons and wraps the text in them. Each colour goes
 * through ColorCode, which writes it in the form the given profile can show. The short Render
 * takes profile and background from values worked out on first use and then kept for the whole
 * process, so later changes to the environment have no effect.
 */
#include "internal/tui/style.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/text/utf8.h"

namespace zarn::tui {

namespace {

struct RGB {
  int r = 0, g = 0, b = 0;
};

bool ParseHex(std::string_view hex, RGB& out) {
  if (hex.size() != 7 || hex[0] != '#') return false;
  auto v = std::strtol(std::string(hex.substr(1)).c_str(), nullptr, 16);
  // #1664FF splits into 0x16, 0x64 and 0xFF, that is 22, 100 and 255.
  out = {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)};
  return true;
}

// Maps each channel to a level from 0 to 5 and indexes the 6x6x6 colour cube, which starts at 16.
// For #0FB8BD (15, 184, 189) the levels are 0, 3 and 3, giving 16 + 0 + 18 + 3 = 37.
int To256(RGB c) {
  auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  int r = level(c.r), g = level(c.g), b = level(c.b);
  return 16 + 36 * r + 6 * g + b;
}

// The bits follow the ANSI order: red 1, green 2, blue 4. #0FB8BD averages 129, so it is not
// bright and gives 6; white gives 7 + 8 = 15.
int To16(RGB c) {
  int bright = (c.r + c.g + c.b) / 3 > 170 ? 8 : 0;
  int idx = (c.r > 127 ? 1 : 0) | (c.g > 127 ? 2 : 0) | (c.b > 127 ? 4 : 0);
  return idx + bright;
}

std::string ColorCode(std::string_view hex, bool background, ColorProfile p) {
  RGB c;
  if (hex.empty() || !ParseHex(hex, c)) return {};
  switch (p) {
    case ColorProfile::kTrueColor:
      return std::string(background ? "48" : "38") + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" +
             std::to_string(c.b);
    case ColorProfile::kANSI256:
      return std::string(background ? "48" : "38") + ";5;" + std::to_string(To256(c));
    case ColorProfile::kANSI: {
      int i = To16(c);
      // Bright colours have their own code range, so the 8 moves into the base and is masked off
      // below: 15 becomes 97 as foreground, 107 as background.
      int base = i < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      return std::to_string(base + (i & 7));
    }
    case ColorProfile::kNone:
      break;
  }
  return {};
}

// An unset variable and an empty one look the same to callers, so an empty NO_COLOR does not turn
// colour off.
std::string_view Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

ColorProfile DetectedProfile() {
  static const ColorProfile p = [] {
    // The test is on descriptor 1, so styled text sent to standard error follows standard output
    // too.
    if (::isatty(1) != 1 || !Getenv("NO_COLOR").empty()) return ColorProfile::kNone;
    auto term = Getenv("TERM");
    if (term.empty() || term == "dumb") return ColorProfile::kNone;
    auto ct = Getenv("COLORTERM");
    if (ct == "truecolor" || ct == "24bit") return ColorProfile::kTrueColor;
    if (term.find("256color") != std::string_view::npos) return ColorProfile::kANSI256;
    return ColorProfile::kANSI;
  }();
  return p;
}

bool DarkBackground() {
  static const bool dark = [] {
    auto v = Getenv("COLORFGBG");
    auto semi = v.rfind(';');
    if (semi == std::string_view::npos) return true;
    int bg = std::atoi(std::string(v.substr(semi + 1)).c_str());
    // "0;15" has background 15 and counts as light; "15;0" counts as dark, as does a last field
    // that is no number, which reads as 0.
    return !(bg == 7 || bg == 15);
  }();
  return dark;
}

std::string Style::Render(std::string_view text) const { return Render(text, DetectedProfile(), DarkBackground()); }

std::string Style::Render(std::string_view text, ColorProfile profile, bool dark) const {
  if (profile == ColorProfile::kNone || text.empty()) return std::string(text);
  std::string codes;
  auto add = [&](const std::string& c) {
    // A colour that is "" gives no code; skipping it keeps stray semicolons out of the sequence.
    if (c.empty()) return;
    if (!codes.empty()) codes += ';';
    codes += c;
  };
  if (bold) add("1");
  if (underline) add("4");
  if (reverse) add("7");
  add(ColorCode(dark ? fg.dark : fg.light, false, profile));
  add(ColorCode(dark ? bg.dark : bg.light, true, profile));
  if (codes.empty()) return std::string(text);
  return "\x1b[" + codes + "m" + std::string(text) + "\x1b[0m";
}

namespace {
// Built once at start-up, read only afterwards.
const Style kTitleStyle{.fg = palette::kCyan, .bold = true, .underline = true};
const Style kSectionStyle{.fg = palette::kCyan, .bold = true};
const Style kStepStyle{.fg = palette::kBrandBlue};
const Style kSubtleStyle{.fg = palette::kGrey};
const Style kSuccessStyle{.fg = palette::kTeal, .bold = true};
const Style kFieldValueStyle{.fg = palette::kFieldValue, .bold = true};
}  // namespace

const Style& StepStyle() { return kStepStyle; }

std::string Title(std::string_view text) { return kTitleStyle.Render(text); }
std::string Section(std::string_view text) { return kSectionStyle.Render(text); }
std::string Subtle(std::string_view text) { return kSubtleStyle.Render(text); }
std::string Step(std::string_view text) { return kStepStyle.Render("▸ " + std::string(text)); }
std::string Success(std::string_view text) { return kSuccessStyle.Render("✓ " + std::string(text)); }

std::string Field(std::string_view label, std::string_view value) {
  std::string l = std::string(label) + ":";
  // %-8s pads by characters, not bytes.
  size_t chars = text::RuneCount(l);
  // The colon counts towards the eight: "Plan:" gets three blanks, while "Account:" already fills
  // the width and the value follows directly.
  if (chars < 8) l.append(8 - chars, ' ');
  return kSubtleStyle.Render("   " + l) + kFieldValueStyle.Render(value);
}

}  // namespace zarn::tui
