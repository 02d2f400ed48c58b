// Plain-text confirmations and lettered choices on the error stream, read
// from the input stream: the run's IO streams, or in the forms without them
// the process's standard error (or a given writer) and standard input. They
// work in any terminal and fail in a predictable, machine-readable way when
// there is none.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/tui/iostreams.h"

namespace zarn::confirm {

struct Choice {
  std::string Key;  // what the user types; "" for the one default choice
  std::vector<std::string> Aliases;
  std::string Label;
  std::string Value;
};

// True only when both standard input and standard output are terminals.
bool IsInteractive();

// `writer` null means standard error. Yes answers at once without a
// terminal; without one and without yes: exit error 2 "requires_confirmation".
Result<bool> Confirm(std::string_view question, std::string_view detail, std::ostream* writer, bool yes);
// Confirm, with a no turned into exit error 1 "cancelled".
Error MustConfirm(std::string_view question, std::string_view detail, std::ostream* writer, bool yes);
// On a terminal: MustConfirm. Without one only the variable allows the
// operation ("1" or "true"), whatever yes says.
Error HeadlessConfirm(std::string_view question, std::string_view detail, std::ostream* writer,
                      std::string_view env_var, bool yes, const Env& env);
// Whether `env_var` of `env` is "1" or "true".
bool HeadlessEnvAllowed(std::string_view env_var, const Env& env);
// A lettered choice; the default choice is taken without a terminal.
Result<std::string> Choose(std::string_view question, const std::vector<Choice>& choices, std::ostream* writer,
                           std::string_view note);

// The same questions over a run's streams: written to io.ErrOut(), answered
// on io.In(), a terminal when io.IsInteractive().
Result<bool> Confirm(const tui::IOStreams& io, std::string_view question, std::string_view detail, bool yes);
Error MustConfirm(const tui::IOStreams& io, std::string_view question, std::string_view detail, bool yes);
Error HeadlessConfirm(const tui::IOStreams& io, std::string_view question, std::string_view detail,
                      std::string_view env_var, bool yes, const Env& env);
Result<std::string> Choose(const tui::IOStreams& io, std::string_view question, const std::vector<Choice>& choices,
                           std::string_view note);

}  // namespace zarn::confirm
