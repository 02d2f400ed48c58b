/*
 * Runs TTYPrompter without a terminal. Scripted select and input functions replace the two forms,
 * record what each was shown and hand back prepared answers. The tests compare the recorded
 * titles, descriptions, labels and preselected indexes, along with the returned values, against
 * exact text. Picks are used up in the order the lists appear, so a test's picks have to line up
 * with its sequence of questions.
 */
#include <gtest/gtest.h>

#include "internal/service/profile/profile.h"
#include "internal/service/profile/prompter.h"

namespace zarn::profile {
namespace {

// What one form was shown, and the answers a test scripts for the forms.
struct Shown {
  std::string title, description;
  // A text prompt is recorded here too, with its default value as the one label.
  std::vector<std::string> labels;
  size_t initial = 0;
};

// The prompter it makes holds a pointer to this object, so a Forms must outlive that prompter and
// must not be moved meanwhile.
struct Forms {
  std::vector<Shown> shown;
  // Needs one entry for each list that will really be shown, because front() on an empty vector is
  // undefined.
  std::vector<Result<size_t>> picks;
  std::vector<std::string> inputs;
  std::vector<std::string> validation;  // what the validator said of each input

  TTYPrompter Prompter() {
    return TTYPrompter(
        [this](std::string_view title, std::string_view description, const std::vector<std::string>& labels,
               size_t initial) -> Result<size_t> {
          shown.push_back({std::string(title), std::string(description), labels, initial});
          // The answer is copied out first, since the erase shifts the vector under any reference
          // to its front.
          auto next = picks.front();
          picks.erase(picks.begin());
          return next;
        },
        [this](std::string_view title, std::string_view description, std::string_view def,
               std::function<Error(const std::string&)> validate) -> Result<std::string> {
          shown.push_back({std::string(title), std::string(description), {std::string(def)}, 0});
          // Imitates a form that asks again after a refusal: inputs are tried in turn until the
          // validator returns no error. The accepted text goes back untrimmed, so any trimming
          // seen by a test was done by TTYPrompter.
          for (const auto& in : inputs) {
            Error err = validate(in);
            validation.push_back(err.Text());
            if (!err) return in;
          }
          // Reached when no input passes, or none was given, and plays the part of a cancelled
          // form.
          return Fail(std::string("aborted"));
        });
  }
};

// A run's prompter that answers every pick list with its last option and
// every text prompt with the default, recording the heights it was given.
struct LastOption : tui::Prompter {
  std::vector<int> heights;
  Result<size_t> Select(std::string_view, std::string_view, const std::vector<std::string>& labels, size_t,
                        int height) override {
    heights.push_back(height);
    // The list must not be empty, or the subtraction wraps round to a huge index.
    return labels.size() - 1;
  }
  Result<std::string> Input(std::string_view, std::string_view, std::string_view def,
                            std::function<Error(const std::string&)>) override {
    return std::string(def);
  }
};

TEST(TTYPrompter, AsksThroughTheRunsPrompter) {
  auto forms = std::make_shared<LastOption>();
  TTYPrompter p(forms);
  EXPECT_EQ(*p.SelectRegion({"cn-beijing", "cn-shanghai"}, "cn-beijing"), "cn-shanghai");
  EXPECT_EQ(forms->heights, std::vector<int>{0});
  EXPECT_EQ(p.shown_steps(), 1);
}

TEST(TTYPrompter, StepsAndBreadcrumbsGrowWithEachAnswer) {
  Forms forms;
  // These pick p1, platform and the second key. The region question takes no pick because it has
  // just one option.
  forms.picks = {size_t{1}, size_t{4}, size_t{1}};
  TTYPrompter p = forms.Prompter();

  // A single choice is taken without a question and does not count.
  EXPECT_EQ(*p.SelectRegion({"cn-beijing"}, "cn-beijing"), "cn-beijing");
  EXPECT_TRUE(forms.shown.empty());

  // Covers three label forms: the account-wide entry shows its display name alone, p1 shows name
  // and display name, and p2 has no display name and shows its name.
  std::vector<ProjectOption> projects = {{"__zarn_account_all__", "账号全部资源"}, {"p1", "Project One"}, {"p2", ""}};
  EXPECT_EQ(*p.SelectProject(projects, "p2"), "p1");
  ASSERT_EQ(forms.shown.size(), 1u);
  EXPECT_EQ(forms.shown[0].title, "步骤 1 · 选择项目 (Project)");
  EXPECT_EQ(forms.shown[0].description, "cn-beijing › ▸项目");
  EXPECT_EQ(forms.shown[0].labels, (std::vector<std::string>{"账号全部资源", "p1  —  Project One", "p2"}));
  // The default p2 is third in the list, hence index 2.
  EXPECT_EQ(forms.shown[0].initial, 2u);

  EXPECT_EQ(*p.SelectType(AvailableTypeOptions(), "agent-plan"), "platform");
  EXPECT_EQ(forms.shown[1].title, "步骤 2 · 选择消费模式 (Type)");
  EXPECT_EQ(forms.shown[1].description, "cn-beijing › p1 › ▸模式");
  EXPECT_EQ(forms.shown[1].initial, 1u);
  EXPECT_EQ(forms.shown[1].labels[4], "platform                  控制台按量");

  std::vector<APIKeyOption> keys = {{0, "sk-***1234", "p1"}, {0, "sk-***5678", "__zarn_account_all__"}};
  // Both options carry KeyID 0, so the result 1 can only be the position in the list.
  EXPECT_EQ(*p.SelectAPIKey(keys, 0), 1);
  EXPECT_EQ(forms.shown[2].title, "步骤 3 · 选择默认 API Key");
  EXPECT_EQ(forms.shown[2].labels,
            (std::vector<std::string>{"sk-***1234  (project: p1)", "sk-***5678  (project: 账号全部资源)"}));
  EXPECT_EQ(p.crumbs(), (std::vector<std::string>{"cn-beijing", "p1", "platform", "sk-***5678"}));
}

TEST(TTYPrompter, ADisabledTypeIsAskedAgainWithPlatform) {
  Forms forms;
  // Index 0 is the disabled option and leads to a second question; index 1 then answers platform.
  forms.picks = {size_t{0}, size_t{1}};
  TTYPrompter p = forms.Prompter();
  std::vector<TypeOption> options = {{"agent-plan", "agent-plan", true, "未购买"}, {"platform", "platform", false, ""}};
  testing::internal::CaptureStderr();
  auto chosen = p.SelectType(options, "agent-plan");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "⏳ 该选项当前不可用 (未购买),请选 platform\n");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "platform");
  ASSERT_EQ(forms.shown.size(), 2u);
  EXPECT_EQ(forms.shown[0].labels[0], "agent-plan   ⏳ 未购买");
  EXPECT_EQ(forms.shown[1].initial, 1u);
  EXPECT_EQ(forms.shown[1].title, "步骤 1 · 选择消费模式 (Type)");  // counted once
}

TEST(TTYPrompter, FailuresAndEmptyLists) {
  Forms forms;
  // Three calls below reach a form and use one failure each: the two-region list, the two-project
  // list and the full type list. The other six are settled by an empty or single-entry list.
  forms.picks = {Fail(std::string("aborted")), Fail(std::string("aborted")), Fail(std::string("aborted"))};
  TTYPrompter p = forms.Prompter();
  EXPECT_EQ(p.SelectRegion({}, "").error().Text(), "选择地域 (Region): empty options");
  EXPECT_EQ(*p.SelectRegion({}, "cn-x"), "cn-x");
  EXPECT_EQ(p.SelectRegion({"a", "b"}, "a").error().Text(), "选择地域 (Region) cancelled: aborted");
  EXPECT_EQ(p.SelectProject({{"a", ""}, {"b", ""}}, "a").error().Text(), "选择项目 (Project) cancelled: aborted");
  EXPECT_EQ(p.SelectType({}, "x").error().Text(), "no type option provided");
  EXPECT_EQ(*p.SelectType({{"platform", "platform", false, ""}}, "x"), "platform");
  EXPECT_EQ(p.SelectType(AvailableTypeOptions(), "x").error().Text(), "type select cancelled: aborted");
  EXPECT_EQ(p.SelectAPIKey({}, 0).error().Text(), "empty api key list");
  EXPECT_EQ(*p.SelectAPIKey({{0, "k***1", ""}}, 0), 0);
}

TEST(TTYPrompter, ConfirmNameRefusesUnsafeNames) {
  Forms forms;
  // Blank, parent-folder and slash inputs are refused in turn before the last one is accepted and
  // trimmed.
  forms.inputs = {"  ", "../x", "a/b", "  good-name  "};
  TTYPrompter p = forms.Prompter();
  auto name = p.ConfirmName("proposed");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "good-name");
  EXPECT_EQ(forms.shown[0].title, "步骤 1 · Profile 名称 (回车使用默认)");
  EXPECT_EQ(forms.shown[0].description, "▸名称");
  EXPECT_EQ(forms.shown[0].labels[0], "proposed");
  const std::string unsafe = "name 含非法字符 (控制字符 / 路径分隔符 / .. / 以 . 开头), 请只用 letter/digit/-/_/.";
  EXPECT_EQ(forms.validation, (std::vector<std::string>{"name 不能为空", unsafe, unsafe, ""}));
  // The name counts as a step but leaves no breadcrumb.
  EXPECT_TRUE(p.crumbs().empty());

  Forms none;
  TTYPrompter q = none.Prompter();
  EXPECT_EQ(q.ConfirmName("x").error().Text(), "name confirm cancelled: aborted");
}

}  // namespace
}  // namespace zarn::profile
