// The questions of profile building (Prompter) and their terminal form
// (TTYPrompter): each question is one pick list or text prompt, titled with
// a running step number and described by a breadcrumb of the answers so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/tui/prompt.h"

namespace zarn::profile {

// A choice of the project question.
struct ProjectOption {
  std::string Name;
  std::string DisplayName;  // may be empty
};

// A choice of the type question.
struct TypeOption {
  std::string Value;    // the profile type
  std::string Display;  // the line shown
  bool Disabled = false;
  std::string Reason;  // why it is disabled
};

// A choice of the API-key question.
struct APIKeyOption {
  int64_t KeyID = 0;
  std::string Masked;  // the key as shown
  std::string ProjectName;
};

// The questions of profile building. A returned error means the question
// was cancelled or could not be asked; the caller wraps it.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual Result<std::string> ConfirmName(const std::string& proposed) = 0;
  virtual Result<int> SelectAPIKey(const std::vector<APIKeyOption>& options, int default_index) = 0;
  virtual Result<std::string> SelectProject(const std::vector<ProjectOption>& options,
                                            const std::string& default_project) = 0;
  virtual Result<std::string> SelectRegion(const std::vector<std::string>& regions,
                                           const std::string& default_region) = 0;
  virtual Result<std::string> SelectType(const std::vector<TypeOption>& options, const std::string& default_type) = 0;
};

// The terminal prompter: one per building run. Its step count and
// breadcrumb grow with every answered question and are never reset.
class TTYPrompter : public Prompter {
 public:
  // The two forms it asks through; tests put their own in place of the
  // terminal's. `select` returns the chosen index of `labels`.
  using SelectFn = std::function<Result<size_t>(std::string_view title, std::string_view description,
                                                const std::vector<std::string>& labels, size_t initial)>;
  using InputFn = std::function<Result<std::string>(std::string_view title, std::string_view description,
                                                    std::string_view default_value,
                                                    std::function<Error(const std::string&)> validate)>;

  // The terminal's pick list and text prompt.
  TTYPrompter();
  // The pick list and text prompt of a run's prompter (the Factory's).
  explicit TTYPrompter(std::shared_ptr<tui::Prompter> forms);
  TTYPrompter(SelectFn select, InputFn input);

  Result<std::string> ConfirmName(const std::string& proposed) override;
  Result<int> SelectAPIKey(const std::vector<APIKeyOption>& options, int default_index) override;
  Result<std::string> SelectProject(const std::vector<ProjectOption>& options,
                                    const std::string& default_project) override;
  Result<std::string> SelectRegion(const std::vector<std::string>& regions,
                                   const std::string& default_region) override;
  Result<std::string> SelectType(const std::vector<TypeOption>& options, const std::string& default_type) override;

  const std::vector<std::string>& crumbs() const { return crumbs_; }
  int shown_steps() const { return shown_steps_; }

 private:
  // "步骤 %d · %s", counting the question as shown.
  std::string nextStepTitle(std::string_view title);
  // "▸" + label, after the crumbs joined with " › ".
  std::string breadcrumb(std::string_view label) const;
  Result<std::string> singleSelect(std::string_view title, std::string_view label,
                                   const std::vector<std::string>& options, const std::string& default_value);
  Result<std::string> selectProjectOption(std::string_view title, std::string_view label,
                                          const std::vector<ProjectOption>& options,
                                          const std::string& default_project);

  SelectFn select_;
  InputFn input_;
  std::vector<std::string> crumbs_;
  int shown_steps_ = 0;
};

// A new terminal prompter with no earlier answers.
TTYPrompter NewTTYPrompter();

}  // namespace zarn::profile
