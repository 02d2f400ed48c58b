/*
 * Tests the prompts, the spinner, the styles and the theme. The prompt and spinner cases run a
 * helper program with the step as its argument, on a pseudo-terminal or without one, and look for
 * its RESULT: line. The style and theme cases call the functions directly in the test process.
 * Tests that type first wait for text on the screen, so that the keys reach a form that is already
 * drawn.
 */
#include <gtest/gtest.h>

#include "internal/tui/prompt.h"
#include "internal/tui/style.h"
#include "internal/tui/theme.h"
#include "tests/e2e/pty_runner.h"
#include "tests/e2e/runner.h"

namespace zarn::tui {
namespace {

namespace keys = e2e::keys;

// COLORTERM settles the profile on true colour, so that tests can compare exact codes, such as
// 22;100;255 for #1664FF.
e2e::PtyOptions Helper(std::string step) {
  return {.args = {std::move(step)}, .env = {{"COLORTERM", "truecolor"}}, .program = ZARN_PROMPT_HELPER};
}

e2e::RunResult Headless(std::string step) {
  return e2e::RunProcess(
      {.args = {std::move(step)}, .time_limit = std::chrono::seconds(20), .program = ZARN_PROMPT_HELPER});
}

TEST(Select, ArrowKeysMoveFromTheDefault) {
  e2e::PtyRunner pty(Helper("select"));
  ASSERT_TRUE(pty.WaitFor("Pick a number")) << pty.Output(true);
  // The highlight starts on the default, not on the first option.
  ASSERT_TRUE(pty.WaitFor("> two")) << pty.Output(true);
  pty.Type(keys::kDown);
  ASSERT_TRUE(pty.WaitFor("> three")) << pty.Output(true);
  pty.Type(keys::kDown);  // stays on the last option
  // From "three" two steps up reach "one". Had the extra Down wrapped round to the top, the same
  // keys would end elsewhere and the result would not be 1.
  pty.Type(keys::kUp);
  pty.Type(keys::kUp);
  ASSERT_TRUE(pty.WaitFor("> one")) << pty.Output(true);
  pty.Type(keys::kEnter);
  auto r = pty.Wait();
  EXPECT_NE(e2e::StripAnsi(r.out).find("RESULT:1"), std::string::npos) << r;
  // Drawn in the theme's colours: the brand-blue border.
  EXPECT_NE(r.out.find("\x1b[38;2;22;100;255m┃ "), std::string::npos);
}

TEST(Select, CtrlCAborts) {
  e2e::PtyRunner pty(Helper("select"));
  ASSERT_TRUE(pty.WaitFor("> two")) << pty.Output(true);
  pty.Type(keys::kCtrlC);
  auto r = pty.Wait();
  EXPECT_NE(r.out.find("RESULT:aborted"), std::string::npos) << r;
}

TEST(Input, EditsValidatesAndSubmits) {
  e2e::PtyRunner pty(Helper("input"));
  ASSERT_TRUE(pty.WaitFor("Name")) << pty.Output(true);
  // Three backspaces remove the default "def" before "bad" is typed, which the validator refuses.
  pty.Type(std::string(keys::kBackspace) + std::string(keys::kBackspace) + std::string(keys::kBackspace) + "bad" +
           std::string(keys::kEnter));
  ASSERT_TRUE(pty.WaitFor("name may not be bad")) << pty.Output(true);
  // \x15 is Ctrl+U and clears the refused text. Left then steps back over one whole character, not
  // one byte, so "!" lands between 名 and 字.
  pty.Type("\x15ok 名字" + std::string(keys::kLeft) + "!" + std::string(keys::kEnter));
  auto r = pty.Wait();
  EXPECT_NE(e2e::StripAnsi(r.out).find("RESULT:[ok 名!字]"), std::string::npos) << r;
}

TEST(Input, TakesTheDefault) {
  e2e::PtyRunner pty(Helper("input"));
  ASSERT_TRUE(pty.WaitFor("Name")) << pty.Output(true);
  pty.Type(keys::kEnter);
  auto r = pty.Wait();
  EXPECT_NE(e2e::StripAnsi(r.out).find("RESULT:[def]"), std::string::npos) << r;
}

TEST(Spin, TurnsOnATerminalAndClearsItsLine) {
  e2e::PtyRunner pty(Helper("spin"));
  auto r = pty.Wait();
  EXPECT_NE(r.out.find("\r\x1b[38;2;22;100;255m⠋\x1b[0m Working"), std::string::npos) << r;
  auto inside = r.out.find("INSIDE");
  ASSERT_NE(inside, std::string::npos) << r;
  // Searching from INSIDE onwards proves that the line is cleared after the function has run.
  EXPECT_NE(r.out.find("\r\x1b[K", inside), std::string::npos) << r;
  EXPECT_NE(r.out.find("RESULT:done"), std::string::npos) << r;
}

TEST(Prompts, WithoutATerminal) {
  const std::string msg = "RESULT:not-interactive 非交互式终端:请用命令行参数 / 标志提供输入,或在终端中重试";
  for (const char* step : {"select", "input"}) {
    auto r = Headless(step);
    EXPECT_NE(r.out.find(msg), std::string::npos) << step << "\n" << r;
    EXPECT_EQ(r.err, "");
  }
  auto r = Headless("spin");
  // The exact match shows that no frames or escape codes are written without a terminal.
  EXPECT_EQ(r.err, "▸ Working\n");
  EXPECT_NE(r.out.find("INSIDE\n\nRESULT:done"), std::string::npos) << r;
}

TEST(Style, FieldPadsTheLabel) {
  // Standard output of a test run is normally not a terminal: plain texts.
  if (DetectedProfile() != ColorProfile::kNone) GTEST_SKIP() << "standard output is a colour terminal";
  EXPECT_EQ(Field("Plan", "pro"), "   Plan:   pro");
  EXPECT_EQ(Field("Account", "x"), "   Account:x");
  // "区域:" is three characters but seven bytes: padding by characters adds five blanks, by bytes it
  // would add just one.
  EXPECT_EQ(Field("区域", "cn"), "   区域:     cn");
  EXPECT_EQ(Step("go"), "▸ go");
  EXPECT_EQ(Success("ok"), "✓ ok");
  EXPECT_EQ(Title("t"), "t");
}

TEST(Style, RendersForEachProfile) {
  Style s{.fg = palette::kTeal, .bold = true};
  // Profile and background are passed in, so these results do not depend on where the tests run.
  EXPECT_EQ(s.Render("x", ColorProfile::kTrueColor, true), "\x1b[1;38;2;15;184;189mx\x1b[0m");
  EXPECT_EQ(s.Render("x", ColorProfile::kANSI256, true), "\x1b[1;38;5;37mx\x1b[0m");
  EXPECT_EQ(s.Render("x", ColorProfile::kNone, true), "x");
  Style text{.fg = palette::kText};
  // The light value #1D2129 gives 29;33;41, the dark value #E8E8E8 below gives 232 three times.
  EXPECT_EQ(text.Render("x", ColorProfile::kTrueColor, false), "\x1b[38;2;29;33;41mx\x1b[0m");
  EXPECT_EQ(text.Render("x", ColorProfile::kTrueColor, true), "\x1b[38;2;232;232;232mx\x1b[0m");
}

TEST(Theme, FocusedAndBlurred) {
  Theme t = ThemeZarn();
  EXPECT_EQ(t.focused.border, "┃ ");
  EXPECT_EQ(t.blurred.border, "  ");
  EXPECT_EQ(t.focused.selected_prefix_text, "✓ ");
  EXPECT_EQ(t.focused.unselected_prefix_text, "• ");
  EXPECT_EQ(t.focused.focused_button.bg.dark, "#FF8800");
  EXPECT_TRUE(t.blurred.next_indicator.fg.dark.empty());
}

}  // namespace
}  // namespace zarn::tui
