/*
 * Asks the step-by-step questions for a new profile on the terminal, through two replaceable
 * functions: one picks from a list, the other reads a line. The answers chosen so far are kept in
 * crumbs_ and shown as a trail above the next question, while shown_steps_ numbers the questions
 * really asked. A list with one usable entry is answered without asking, so it adds to the trail
 * but takes no step number. Both members last as long as the object, so one prompter serves one
 * run of questions. A failure of either function ends the question with an error that names it.
 */
#include "internal/service/profile/prompter.h"

#include <algorithm>
#include <iostream>

#include "base/core/strings.h"
#include "internal/core/config.h"
#include "base/gofmt/gofmt.h"
#include "internal/service/profile/profile.h"
#include "internal/tui/prompt.h"

namespace zarn::profile {

namespace {

// Fits tui::SelectIndex, which takes one more argument, to the four arguments that select_ is
// called with.
Result<size_t> TerminalSelect(std::string_view title, std::string_view description,
                              const std::vector<std::string>& labels, size_t initial) {
  return tui::SelectIndex(title, description, labels, initial, 0);
}

Result<std::string> TerminalInput(std::string_view title, std::string_view description, std::string_view default_value,
                                  std::function<Error(const std::string&)> validate) {
  return tui::Input(title, description, default_value, std::move(validate));
}

// The index of the first entry equal to `value`, 0 when there is none.
template <class T, class Eq>
size_t IndexOf(const std::vector<T>& items, Eq eq) {
  // A miss gives the same 0 as a match at the front. That suits a starting cursor position, but
  // the result can't tell whether the value is present.
  auto it = std::find_if(items.begin(), items.end(), eq);
  return it == items.end() ? 0 : static_cast<size_t>(it - items.begin());
}

}  // namespace

TTYPrompter::TTYPrompter() : TTYPrompter(TerminalSelect, TerminalInput) {}

// Both lambdas capture the shared pointer by value, so the forms object stays alive as long as
// this prompter holds the functions, even if the caller lets go of its own pointer.
TTYPrompter::TTYPrompter(std::shared_ptr<tui::Prompter> forms)
    : TTYPrompter(
          [forms](std::string_view title, std::string_view description, const std::vector<std::string>& labels,
                  size_t initial) { return forms->Select(title, description, labels, initial, 0); },
          [forms](std::string_view title, std::string_view description, std::string_view default_value,
                  std::function<Error(const std::string&)> validate) {
            return forms->Input(title, description, default_value, std::move(validate));
          }) {}

TTYPrompter::TTYPrompter(SelectFn select, InputFn input) : select_(std::move(select)), input_(std::move(input)) {}

TTYPrompter NewTTYPrompter() { return TTYPrompter(); }

// Counts up on each call, so it must run once per question and just before one is really shown. If
// the region has a single choice and is skipped, the project question is still step 1.
std::string TTYPrompter::nextStepTitle(std::string_view title) {
  ++shown_steps_;
  return "步骤 " + std::to_string(shown_steps_) + " · " + std::string(title);
}

// With cn-beijing already chosen, the label "项目" gives "cn-beijing › ▸项目"; with no answers yet it
// gives "▸项目".
std::string TTYPrompter::breadcrumb(std::string_view label) const {
  std::string out;
  for (const auto& c : crumbs_) {
    if (!out.empty()) out += " › ";
    out += c;
  }
  if (!out.empty()) out += " › ";
  return out + "▸" + std::string(label);
}

// With no options the default is taken unasked, or the call fails if that is empty too. A single
// option wins even when the default differs. A default that is not among several options just puts
// the cursor on the first. The trail is left to the caller, because the text shown there can
// differ from the value.
Result<std::string> TTYPrompter::singleSelect(std::string_view title, std::string_view label,
                                              const std::vector<std::string>& options,
                                              const std::string& default_value) {
  if (options.empty()) {
    if (!default_value.empty()) return default_value;
    return Fail(std::string(title) + ": empty options");
  }
  if (options.size() == 1) return options[0];
  std::string step = nextStepTitle(title);
  size_t initial = IndexOf(options, [&](const std::string& o) { return o == default_value; });
  auto chosen = select_(step, breadcrumb(label), options, initial);
  if (!chosen) return Fail(Wrap(std::string(title) + " cancelled", chosen.error()));
  return options.at(*chosen);
}

// Follows the same rules as singleSelect, but the lines shown differ from the names returned.
// labels must therefore keep one entry per option in the same order, since the chosen index is
// used on options.
Result<std::string> TTYPrompter::selectProjectOption(std::string_view title, std::string_view label,
                                                     const std::vector<ProjectOption>& options,
                                                     const std::string& default_project) {
  if (options.empty()) {
    if (!default_project.empty()) return default_project;
    return Fail(std::string(title) + ": empty options");
  }
  if (options.size() == 1) return options[0].Name;
  std::vector<std::string> labels;
  for (const auto& o : options) {
    // The account-wide marker is an internal value, so its line shows the display name alone.
    if (core::IsAccountWideProject(o.Name)) {
      labels.push_back(o.DisplayName);
    } else if (!o.DisplayName.empty()) {
      labels.push_back(o.Name + "  —  " + o.DisplayName);
    } else {
      labels.push_back(o.Name);
    }
  }
  std::string step = nextStepTitle(title);
  size_t initial = IndexOf(options, [&](const ProjectOption& o) { return o.Name == default_project; });
  auto chosen = select_(step, breadcrumb(label), labels, initial);
  if (!chosen) return Fail(Wrap(std::string(title) + " cancelled", chosen.error()));
  return options.at(*chosen).Name;
}

Result<std::string> TTYPrompter::SelectRegion(const std::vector<std::string>& regions,
                                              const std::string& default_region) {
  auto region = singleSelect("选择地域 (Region)", "地域", regions, default_region);
  if (!region) return region;
  // Added after success and also when nothing was asked, so later questions still show an
  // automatically chosen region.
  crumbs_.push_back(*region);
  return region;
}

Result<std::string> TTYPrompter::SelectProject(const std::vector<ProjectOption>& options,
                                               const std::string& default_project) {
  auto project = selectProjectOption("选择项目 (Project)", "项目", options, default_project);
  if (!project) return project;
  // The trail gets the readable form, while the caller gets the raw project name to store.
  crumbs_.push_back(ProjectDisplay(*project));
  return project;
}

// A single option is taken unasked only if it is enabled; a single disabled one is still shown
// with its reason. Unlike the region and project questions, an empty list fails even when there is
// a default.
Result<std::string> TTYPrompter::SelectType(const std::vector<TypeOption>& options, const std::string& default_type) {
  if (options.empty()) return Fail(std::string("no type option provided"));
  if (options.size() == 1 && !options[0].Disabled) {
    crumbs_.push_back(options[0].Value);
    return options[0].Value;
  }
  std::vector<std::string> labels;
  for (const auto& o : options) labels.push_back(o.Disabled ? o.Display + "   ⏳ " + o.Reason : o.Display);
  // Built once outside the loop, so asking again after a disabled choice keeps the same step
  // number.
  const std::string title = nextStepTitle("选择消费模式 (Type)");
  const std::string description = breadcrumb("模式");
  std::string want = default_type;
  for (;;) {
    size_t initial = IndexOf(options, [&](const TypeOption& o) { return o.Value == want; });
    auto chosen = select_(title, description, labels, initial);
    if (!chosen) return Fail(Wrap("type select cancelled", chosen.error()));
    if (*chosen >= options.size()) return Fail("type select: 未知选项 " + gofmt::Quote(std::to_string(*chosen)));
    const TypeOption& o = options[*chosen];
    // Disabled entries stay selectable so that the user can be told why they are refused. The
    // question then returns with the cursor on platform, or on the first entry if platform is not
    // listed. The loop ends with an enabled choice or an error.
    if (o.Disabled) {
      std::cerr << "⏳ 该选项当前不可用 (" << o.Reason << "),请选 platform\n";
      want = std::string(core::kTypePlatform);
      continue;
    }
    crumbs_.push_back(o.Value);
    return o.Value;
  }
}

// Returns the position in options and not the key, since the options carry masked text; the caller
// must map the index back onto a list in the same order.
Result<int> TTYPrompter::SelectAPIKey(const std::vector<APIKeyOption>& options, int default_index) {
  if (options.empty()) return Fail(std::string("empty api key list"));
  if (options.size() == 1) {
    crumbs_.push_back(options[0].Masked);
    return 0;
  }
  std::vector<std::string> labels;
  for (const auto& o : options) labels.push_back(o.Masked + "  (project: " + ProjectDisplay(o.ProjectName) + ")");
  std::string title = nextStepTitle("选择默认 API Key");
  // A negative default would turn into a huge value when cast to size_t, so it starts at the first
  // entry instead.
  size_t initial = default_index >= 0 ? static_cast<size_t>(default_index) : 0;
  auto chosen = select_(title, breadcrumb("API Key"), labels, initial);
  if (!chosen) return Fail(Wrap("api key select cancelled", chosen.error()));
  crumbs_.push_back(options.at(*chosen).Masked);
  return static_cast<int>(*chosen);
}

// Proposes a name and returns the trimmed answer, so "  work  " gives "work". The check is
// IsSafeProfileName, which is looser than isValidProfileName: a dot inside, as in "a.b", is
// accepted.
Result<std::string> TTYPrompter::ConfirmName(const std::string& proposed) {
  std::string title = nextStepTitle("Profile 名称 (回车使用默认)");
  auto validate = [](const std::string& answer) -> Error {
    std::string_view name = TrimSpace(answer);
    // Tested first so that a blank answer gets its own message, as IsSafeProfileName refuses an
    // empty name too.
    if (name.empty()) return Error::New("name 不能为空");
    if (!IsSafeProfileName(name)) {
      return Error::New("name 含非法字符 (控制字符 / 路径分隔符 / .. / 以 . 开头), 请只用 letter/digit/-/_/.");
    }
    return {};
  };
  auto answer = input_(title, breadcrumb("名称"), proposed, validate);
  if (!answer) return Fail(Wrap("name confirm cancelled", answer.error()));
  // The validator trims only its own view of the text, so the answer has to be trimmed again to
  // return the same name that was checked.
  return std::string(TrimSpace(*answer));
}

}  // namespace zarn::profile
