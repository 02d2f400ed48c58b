// One-question forms on the terminal: a pick list and a text input. They
// never run without a terminal: they fail with ErrNotInteractive at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/tui/iostreams.h"
#include "internal/tui/tty.h"

namespace zarn::tui {

template <class T>
struct Option {
  std::string Label;
  T Value;
};

template <class T>
struct SelectConfig {
  std::string Title;
  std::string Description;
  std::vector<Option<T>> Options;
  T Default{};
  int Height = 0;  // visible rows; 0 or less: all
};

// The pick list over labels; returns the chosen index. `initial` is the
// index highlighted first (out of range: the first).
Result<size_t> SelectIndex(std::string_view title, std::string_view description,
                           const std::vector<std::string>& labels, size_t initial, int height);

// The chosen value, ErrNotInteractive without a terminal, ErrUserAborted
// when the user aborts.
template <class T>
Result<T> Select(const SelectConfig<T>& config) {
  std::vector<std::string> labels;
  size_t initial = 0;
  bool found = false;
  for (size_t i = 0; i < config.Options.size(); ++i) {
    labels.push_back(config.Options[i].Label);
    if (!found && config.Options[i].Value == config.Default) {
      initial = i;
      found = true;
    }
  }
  auto idx = SelectIndex(config.Title, config.Description, labels, initial, config.Height);
  if (!idx) return Fail(idx.error());
  if (config.Options.empty()) return config.Default;
  return config.Options[*idx].Value;
}

// A one-line text prompt. `validate` (may be empty) keeps the form open with
// its error shown until the text passes. A failed run gives the error.
Result<std::string> Input(std::string_view title, std::string_view description, std::string_view default_value,
                          std::function<Error(const std::string&)> validate = {});

// The two forms as a run asks them: commands get one from the Factory, and
// any other implementation (scripted answers, say) can stand in for it.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // The chosen index of `labels`, as SelectIndex.
  virtual Result<size_t> Select(std::string_view title, std::string_view description,
                                const std::vector<std::string>& labels, size_t initial, int height) = 0;
  // The typed text, as Input.
  virtual Result<std::string> Input(std::string_view title, std::string_view description,
                                    std::string_view default_value,
                                    std::function<Error(const std::string&)> validate = {}) = 0;
};

// The terminal forms on the descriptors of `io`: ErrNotInteractive unless
// its input and output are terminals.
std::shared_ptr<Prompter> NewPrompter(std::shared_ptr<IOStreams> io);

}  // namespace zarn::tui
