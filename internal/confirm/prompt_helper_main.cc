// A small program that runs one prompt and prints what it returned, so that
// tests can drive the prompts through a real terminal (or through none).
//   zarn_prompt_helper confirm|must|headless <env>|choose|select|input|spin|interactive
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "internal/confirm/confirm.h"
#include "internal/output/exit.h"
#include "internal/tui/prompt.h"
#include "internal/tui/spinner.h"
#include "internal/tui/style.h"

using namespace zarn;

namespace {
// Prints an error as RESULT: text and returns 0, so main can return the call directly and tests
// read the outcome from the output, not the exit status. A no to `must` gives "RESULT:exit 1
// cancelled | operation cancelled | ", the last field being the empty hint. The leading line break
// moves the result off the prompt's line.
int Report(const Error& err) {
  if (const auto* x = AsError<output::ExitError>(err)) {
    // An ExitError without a Detail prints its code alone.
    std::cout << "\nRESULT:exit " << x->Code << " " << (x->Detail ? x->Detail->Type + " | " + x->Detail->Message + " | " + x->Detail->Hint : "") << "\n";
  } else if (IsError(err, tui::ErrNotInteractive())) {
    std::cout << "\nRESULT:not-interactive " << err.Text() << "\n";
  } else if (IsError(err, tui::ErrUserAborted())) {
    std::cout << "\nRESULT:aborted\n";
  } else {
    std::cout << "\nRESULT:error " << err.Text() << "\n";
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  // --yes counts only as the second argument. `headless` reads its variable name from the third,
  // so a run without --yes still needs a placeholder such as "" in between.
  bool yes = argc > 2 && std::string_view(argv[2]) == "--yes";
  if (cmd == "interactive") {
    std::cout << "RESULT:" << (confirm::IsInteractive() ? "yes" : "no") << "\n";
  } else if (cmd == "confirm") {
    // A null writer sends the question to standard error, which keeps it apart from the RESULT:
    // text on standard output.
    auto r = confirm::Confirm("确认删除最后一个 profile?", "这会删除本地配置", nullptr, yes);
    if (!r) return Report(r.error());
    std::cout << "\nRESULT:" << (*r ? "yes" : "no") << "\n";
  } else if (cmd == "must") {
    Error err = confirm::MustConfirm("Continue? ", "", nullptr, yes);
    if (err) return Report(err);
    std::cout << "\nRESULT:go\n";
  } else if (cmd == "headless") {
    // A program of its own: it reads its environment once, as the tool does.
    Error err = confirm::HeadlessConfirm("Delete endpoint?", "", nullptr,
                                         argc > 3 ? argv[3] : "ZARNCLI_ALLOW_HEADLESS_DELETE", yes,
                                         Env::FromProcess());
    if (err) return Report(err);
    std::cout << "\nRESULT:go\n";
  } else if (cmd == "choose") {
    // Without a terminal this returns "summary" and writes the note with its outer blanks removed.
    auto r = confirm::Choose("Show which part?", {{"", {}, "summary", "summary"}, {"f", {"full"}, "full", "full"}},
                             nullptr, "  showing the summary  ");
    if (!r) return Report(r.error());
    std::cout << "\nRESULT:" << *r << "\n";
  } else if (cmd == "select") {
    tui::SelectConfig<int> cfg{.Title = "Pick a number", .Description = "arrows move",
                               .Options = {{"one", 1}, {"two", 2}, {"three", 3}}, .Default = 2};
    auto r = tui::Select(cfg);
    if (!r) return Report(r.error());
    std::cout << "\nRESULT:" << *r << "\n";
  } else if (cmd == "input") {
    // The check returns an empty Error to accept the text; "bad" is the one value it refuses.
    auto r = tui::Input("Name", "", "def", [](const std::string& s) {
      return s == "bad" ? Error::New("name may not be bad") : Error();
    });
    if (!r) return Report(r.error());
    std::cout << "\nRESULT:[" << *r << "]\n";
  } else if (cmd == "spin") {
    // The flush pushes INSIDE out while the work is still running; otherwise it could sit in the
    // buffer until after the spinner.
    Error err = tui::Spin("Working", [] {
      std::cout << "INSIDE\n" << std::flush;
      return Error();
    });
    std::cout << "\nRESULT:" << (err ? err.Text() : "done") << "\n";
  } else {
    // An unknown or absent command is the one case in which main returns something other than 0.
    std::cerr << "unknown step\n";
    return 2;
  }
  return 0;
}
