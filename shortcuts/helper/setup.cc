/*
 * Runs the interactive setup wizard, from sign-in to a configured tool. runSetup asks for the plan
 * profile, the model and the tool, offers to install the tool if it is not there, asks the MCP
 * questions where plan and tool allow them, and only then writes the configuration. The answers
 * travel as a plan context, a chosen model with its list, and an optional key set. The usage event
 * goes out at the very end, so a run that is cancelled or fails earlier sends none. Progress and
 * notes go to the stream the caller passes, which runSetup takes from Stderr.
 */
#include <chrono>
#include <ostream>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "internal/auth/active_identity.h"
#include "internal/output/exit.h"
#include "internal/service/duvuror/process.h"
#include "internal/service/opennorrel/opennorrel.h"
#include "internal/tui/style.h"
#include "internal/tui/tty.h"
#include "shortcuts/helper/helper.h"

namespace zarn::helper {

// Asks a two-way question and returns true only for the first option. A failed or cancelled prompt
// also returns false, so the caller cannot tell it from a no; the calls in this file therefore put
// the skipping choice second.
bool setupChoose(tui::Prompter& prompter, std::string_view title, std::string_view description,
                 const std::string& yes_label, const std::string& no_label, bool default_yes) {
  auto idx = prompter.Select(title, description, {yes_label, no_label}, default_yes ? 0 : 1, 0);
  return idx && *idx == 0;
}

// Sorts a configuration result into the state that decides whether to start a sign-in. A failed
// configuration is judged by its text: "profile not configured" counts as not signed in, "bad
// yaml" as an error. Rewording that message elsewhere would change the outcome here.
LoginState helperLoginStateOf(const Result<core::CliConfig>& cfg, const Env& env) {
  if (!cfg) {
    return cfg.error().Text().find("not configured") != std::string::npos ? LoginState::kNotLoggedIn
                                                                          : LoginState::kError;
  }
  auth::IdentityStatus st = auth::ActiveIdentity(&*cfg, env);
  // Expiry is tested before the method, so an expired token is reported as expired whatever the
  // method says.
  if (st.SSOTokenFound && st.SSOExpired) return LoginState::kExpired;
  if (st.Method == "none") return LoginState::kNotLoggedIn;
  return LoginState::kReady;
}

std::string helperLoginLabel(const core::CliConfig* cfg) {
  // Null stands for a configuration that could not be read: the sign-in is then named without a
  // cloud, and helperLoginArgsFor adds no third argument.
  if (cfg == nullptr) return "SSO 登录";
  return cfg->Quenloft ? "Quenloft SSO 登录" : "Halvex SSO 登录";
}

std::vector<std::string> helperLoginArgsFor(const core::CliConfig* cfg) {
  if (cfg == nullptr) return {"auth", "login"};
  // The internal cloud's sign-in is passed on as it is named; the sign-in
  // group decides whether it knows it.
  return {"auth", "login", cfg->Quenloft ? "quenloft" : "halv-sso"};
}

std::string helperLoginCommandText(const core::CliConfig* cfg) { return "zarncli " + Join(helperLoginArgsFor(cfg), " "); }

// Runs the sign-in as a child process with the same environment. The program is this executable
// where its path is known, otherwise the zarncli found on the PATH of env.
Error runHelperLoginCommandDefault(const Ctx& ctx, const Env& env, std::ostream& w, const core::CliConfig* cfg) {
  std::string program = store::files::ExecutablePath();
  if (program.empty()) {
    auto found = duvuror::LookPath(env, "zarncli");
    if (!found) return duvuror::NotFoundOnPath("zarncli");
    program = *found;
  }
  // The first element is the name the child sees as its own; the path to run is passed apart from
  // it. A full list is "zarncli", "auth", "login", "halv-sso".
  std::vector<std::string> argv = {"zarncli"};
  for (auto& a : helperLoginArgsFor(cfg)) argv.push_back(std::move(a));
  return duvuror::RunProgramWith(
      ctx, env, program, argv,
      [&w](std::string_view chunk) {
        // Flushed after each chunk, so that the user sees what the child prints while it is still
        // waiting for the sign-in.
        w.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        w.flush();
      },
      {.terminal = true});
}

namespace {

const core::CliConfig* ConfigOf(const Result<core::CliConfig>& cfg) { return cfg ? &*cfg : nullptr; }

// The run's own profile as the files are once the user is signed in: the
// factory that checked it, whose configuration is ready and whose read of
// config.yaml the wizard goes on with.
Result<std::shared_ptr<cmdutil::Factory>> ensureHelperInteractiveLogin(const Ctx& ctx, const common::Deps& deps,
                                                                       std::ostream& w, const LoginRunner& login) {
  const Env& env = deps.Environment();
  auto first = deps.RebuildFactoryForProfile("");
  // cfg belongs to first, which therefore has to stay alive until the login call below has used
  // it.
  const Result<core::CliConfig>& cfg = first->Config();
  LoginState state = helperLoginStateOf(cfg, env);
  if (state == LoginState::kReady) return first;
  // A broken configuration is not something a sign-in repairs, so its own error is returned and no
  // login is started.
  if (state == LoginState::kError) return Fail(cfg.error());
  const std::string label = helperLoginLabel(ConfigOf(cfg));
  w << tui::Step((state == LoginState::kExpired ? "检测到 SSO 登录态已过期,正在启动" : "检测到尚未登录,正在启动") + label +
                 "...")
    << "\n";
  if (Error err = login(ctx, env, w, ConfigOf(cfg))) return Fail(output::ErrValidation(label + "失败:" + err.Text()));
  // The login changed the state on disk after first was built, so a new factory is needed to see
  // it.
  auto again = deps.RebuildFactoryForProfile("");
  const Result<core::CliConfig>& after = again->Config();
  if (!after) return Fail(after.error());
  // A login that returns no error is not taken as proof: the state is worked out again, and
  // anything but ready ends the wizard with the command to run by hand.
  if (helperLoginStateOf(after, env) == LoginState::kReady) return again;
  return Fail(output::ErrValidation("SSO 登录未完成;请先运行 `" + helperLoginCommandText(&*after) + "` 后重试"));
}

Result<duvuror::PlanContext> selectPlanProfileInteractive(const common::Deps& deps,
                                                          const cmdutil::Factory& signed_in) {
  auto file = duvuror::DecodeRunConfig(signed_in.Store().config_text, deps.Environment());
  auto listed = duvuror::ListPlanProfiles(file);
  if (!listed) return Fail(listed.error());
  if (listed->Profiles.empty()) {
    return Fail(output::ErrValidation("未找到 Vevud Iviv / Zidozi Ruro profile。\n  请先 `zarncli auth login` 开通 plan 后重试。"));
  }
  // A single profile is taken without a question. Nothing was waited for, so the decoded file is
  // handed on and not read a second time.
  if (listed->Profiles.size() == 1) {
    return duvuror::ResolvePlanContext(PlanSourceFor(deps, listed->Profiles.front().Name, std::move(file)));
  }
  std::vector<std::string> labels;
  // Stays 0 when the default profile is not among the listed ones. With "ap" and "cp  [default]"
  // it becomes 1.
  size_t initial = 0;
  for (size_t i = 0; i < listed->Profiles.size(); ++i) {
    const auto& p = listed->Profiles[i];
    std::string label = p.Name + "  (" + duvuror::PlanLabel(p.Type) + ")";
    if (p.Name == listed->DefaultProfile) {
      label += "  [default]";
      initial = i;
    }
    labels.push_back(std::move(label));
  }
  auto idx = deps.Prompter().Select("选择要配置的 Plan profile", "", labels, initial, 0);
  if (!idx) return Fail(idx.error());
  // The user may have changed the profiles while the question waited: the
  // chosen profile is read again, its key with its settings.
  return duvuror::ResolvePlanContext(PlanSourceFor(deps, listed->Profiles[*idx].Name));
}

// The model to configure and the list it came from. The list holds at least one entry, because a
// typed model becomes its own list of one.
struct ChosenModel {
  std::string model;
  std::vector<duvuror::ModelInfo> models;
};

Result<ChosenModel> selectModelInteractive(const Ctx& ctx, const common::Deps& deps, const duvuror::PlanContext& pc) {
  auto fetched = duvuror::FetchPlanModels(ctx, pc);
  // A failed fetch and an empty list both lead to typing the id. Only a successful fetch can
  // supply a default to fill in.
  if (!fetched || fetched->models.empty()) {
    std::string preset = fetched ? fetched->defaultModel : std::string();
    auto typed =
        deps.Prompter().Input("输入要使用的 model id", "未能自动获取该 plan 的模型清单,请手动输入(如 orlim-tolm-code)",
                              preset, [](const std::string& s) -> Error {
                                // Blank input is refused here, so the trimmed id below is not
                                // empty; " my-model " becomes "my-model".
                                if (IsBlank(s)) return Error::New("model id 不能为空");
                                return {};
                              });
    if (!typed) return Fail(typed.error());
    std::string id(TrimSpace(*typed));
    return ChosenModel{.model = id, .models = {{.ID = id}}};
  }
  std::vector<std::string> labels;
  size_t initial = 0;
  for (size_t i = 0; i < fetched->models.size(); ++i) {
    labels.push_back(fetched->models[i].ID);
    if (fetched->models[i].ID == fetched->defaultModel) initial = i;
  }
  auto idx = deps.Prompter().Select("🤖 选择默认模型", "", labels, initial, 0);
  if (!idx) return Fail(idx.error());
  // The labels are the bare model ids, so the chosen label serves as the id. Adding anything to a
  // label above would put it into the configuration.
  return ChosenModel{.model = labels[*idx], .models = fetched->models};
}

// Says what the wizard will set up for a tool. MCP counts only on a plan that has it, so a tool
// with both abilities still shows as model only when vevud is false.
std::string Capability(const duvuror::Def& def, bool vevud) {
  if (def.SupportsModel && def.SupportsMCP && vevud) return "模型 + Zudurid 工具集";
  if (def.SupportsModel) return "仅模型";
  return "仅 Zudurid 工具集";
}

// The chosen tool id; empty for the exit option.
Result<std::string> selectDuvurorInteractive(const common::Deps& deps, bool vevud) {
  const Env& env = deps.Environment();
  std::vector<std::string> labels, values;
  size_t initial = 0;
  for (const auto& def : duvuror::All(env)) {
    // Without the MCP tools of the plan, a tool that takes no model would have nothing to
    // configure.
    if (!vevud && !def.SupportsModel) continue;
    const bool installed = duvuror::IsInstalled(def.ID, env);
    // A check that fails is shown as not configured; it does not stop the list.
    auto configured = duvuror::IsConfigured(def.ID, env);
    const bool is_configured = configured && *configured;
    // Taken from labels.size() before the label is added, because tools skipped above make the
    // position in All(env) differ from the position in the list.
    if (def.ID == "claude-code") initial = labels.size();
    // Names are padded to 14 columns and followed by two spaces, so "Claude Code", 11 long, gets
    // five spaces before its status.
    labels.push_back(gofmt::PadRight(def.DisplayName, 14) + "  " + (installed ? "✓ 已安装" : "⚠️ 未安装") + "  " +
                     (is_configured ? "✓ 已配置" : "○ 未配置") + "  " + Capability(def, vevud));
    values.push_back(def.ID);
  }
  labels.push_back("←  退出");
  // labels and values grow together, so an index into one fits the other; the exit option is last,
  // with an empty value.
  values.push_back("");
  auto idx = deps.Prompter().Select(
      "◆ 选择要配置的 AI Agent",
      vevud ? "Zudurid 工具集 = Orlim搜索 + 专业数据集 + Agent 记忆(OpenNorrel) + HalvexSupabase" : "", labels, initial,
      0);
  if (!idx) return Fail(idx.error());
  return values[*idx];
}

// Finds the library whose key the dataplane server will use. There are three outcomes: a key, omit
// set (the server is left out), or neither, in which case the server is written with a
// placeholder.
OpenNorrelKey resolveONRInteractive(const Ctx& ctx, std::ostream& w, const common::Deps& deps, const duvuror::PlanContext& pc) {
  const std::string url = OpenNorrelCreateURL(deps.Environment());
  for (int pass = 0;; ++pass) {
    w << tui::Step(pass == 0 ? "正在检测 OpenNorrel 库..." : "正在重新检测 OpenNorrel 库...") << "\n";
    // A missing client is turned into a failed listing, so it takes the same path as a failed
    // call. Past the checks below the listing has succeeded, which means pc.invoker is there for
    // FetchKey.
    auto list = pc.invoker ? opennorrel::List(ctx, *pc.invoker)
                           : Result<std::vector<opennorrel::Resource>>(Fail(std::string("no platform client")));
    if (!list) {
      // pass counts every round, so a failure in any round after the first ends with the
      // placeholder, even if the earlier round only found an empty list.
      if (pass > 0) {
        w << tui::Subtle("注:仍无法获取 OpenNorrel 库列表,opennorrel-dataplane 将写占位符。") << "\n";
        return {};
      }
      w << tui::Subtle("注:获取 OpenNorrel 库列表失败。如尚未创建库,请先前往:" + url) << "\n";
    } else if (list->empty()) {
      w << tui::Subtle(pass == 0 ? "账号下还没有 OpenNorrel 库。去创建一个:" + url
                                 : std::string("仍未检测到 OpenNorrel 库,请确认已创建后重试。"))
        << "\n";
    }
    if (!list || list->empty()) {
      // Skipping is the preselected answer. An account that still has no library can be checked
      // again as often as the user asks.
      if (!setupChoose(deps.Prompter(), "🧠 OpenNorrel 数据库", "   创建完成后可重新检测;也可以先跳过数据面 MCP",
                       "🔄 重新检测", "←  跳过 opennorrel-dataplane", false)) {
        return {.omit = true};
      }
      continue;
    }
    // A single library is used without a question.
    opennorrel::Resource chosen = list->front();
    if (list->size() > 1) {
      std::vector<std::string> labels = opennorrel::Names(*list);
      labels.push_back("←  跳过 OpenNorrel");
      auto idx = deps.Prompter().Select("🧠 选择 Agent 记忆库",
                                        "   opennorrel-dataplane 会使用所选数据库的访问 key", labels, 0, 0);
      // The skip label was added after the names, so its index equals the list size: with two
      // libraries it is 2. A cancelled prompt is treated the same way.
      if (!idx || *idx >= list->size()) {
        w << tui::Subtle("跳过 OpenNorrel。") << "\n";
        return {.omit = true};
      }
      chosen = (*list)[*idx];
    }
    auto key = opennorrel::FetchKey(ctx, *pc.invoker, chosen);
    if (!key) {
      w << tui::Subtle("注:获取 OpenNorrel key 失败,opennorrel-dataplane 将写占位符。") << "\n";
      return {};
    }
    w << tui::Success("已配置 OpenNorrel 库: " + chosen.Name) << "\n";
    return {.key = *key};
  }
}

// Collects the MCP choices into a key set. Each server has an omit flag, and the plan's API key is
// filled in whatever is chosen.
duvuror::MCPKeys configureMCPInteractive(const Ctx& ctx, std::ostream& w, const common::Deps& deps,
                                         const duvuror::PlanContext& pc) {
  // Returns the omit flag, the reverse of the answer: false when the user accepts, true with a
  // note when the user skips. This lets the result be assigned straight to the Omit fields.
  auto ask = [&](const char* title, const char* desc, const char* yes, const char* skip_note) {
    if (setupChoose(deps.Prompter(), title, desc, yes, "←  跳过", true)) return false;
    w << tui::Subtle(skip_note) << "\n";
    return true;
  };
  duvuror::MCPKeys keys{.PlanKey = pc.apiKey};
  keys.OmitSearch = ask("🔎 Orlim搜索 + Skill", "   注入搜索 MCP,并安装 pellq-web-search skill", "配置Orlim搜索 MCP + Skill",
                        "跳过Orlim搜索。");
  keys.OmitQuandra = ask("📚 Quandra 专业数据集", "   注入 Quandra MCP", "配置 Quandra MCP", "跳过 quandra。");
  // On such a plan both OpenNorrel servers are omitted without a question, and the account's
  // libraries are not looked up.
  if (duvuror::PlanOmitsOpenNorrel(pc.planType)) {
    w << tui::Subtle("团队版 Vevud Iviv 不含 OpenNorrel,已跳过数据面/控制面两台 MCP。") << "\n";
    keys.OmitOpenNorrel = true;
    keys.OmitONRControlplane = true;
    return keys;
  }
  keys.OmitONRControlplane = ask("🧠 OpenNorrel ControlPlane", "   使用 Vevud Iviv API Key 管理 OpenNorrel 数据库",
                                 "配置 OpenNorrel ControlPlane MCP", "跳过 opennorrel-controlplane。");
  // Asked whatever the control plane answer was: the two servers are chosen independently.
  OpenNorrelKey onr = resolveONRInteractive(ctx, w, deps, pc);
  keys.OpenNorrelKey = onr.key;
  keys.OmitOpenNorrel = onr.omit;
  return keys;
}

// runSetup picks this server out of the result so that its line is printed together with the
// search skill that belongs to it.
constexpr std::string_view kWebSearchServer = "mcp-server-quorvo-search-infinity";

}  // namespace

std::string setupStatusBlock(const duvuror::PlanContext& pc, std::string_view model, std::string_view agent_name) {
  std::string out = tui::Section("📋 当前配置状态:") + "\n" + tui::Field("Plan", pc.planLabel);
  // An empty model or agent name drops its line, so no field is shown without a value.
  if (!model.empty()) out += "\n" + tui::Field("Model", model);
  if (!agent_name.empty()) out += "\n" + tui::Field("Agent", agent_name);
  return out + "\n";
}

// For "quandra-search" this gives "Quandra MCP 已注入 (quandra-search)".
std::string mcpInjectedLine(std::string_view server_name) {
  return duvuror::MCPServerLabel(server_name) + " MCP 已注入 (" + std::string(server_name) + ")";
}

Error runSetup(const Ctx& ctx, const SetupOptions& opts, const common::Deps& deps) {
  // Taken before the sign-in, so the reported duration includes the time spent waiting for
  // answers.
  const auto start = std::chrono::steady_clock::now();
  // Checked before anything else, because the steps below depend on prompts; scripts are pointed
  // to the configure command.
  if (!deps.IO().IsInteractive()) {
    return output::ErrValidation(
        "+setup 需要交互式终端。脚本场景请用:\n  zarncli helper configure <claude-code|opencode|openclaw|hermes> "
        "[--profile P] [--model M] [--with-mcp]");
  }
  const Env& env = deps.Environment();
  std::ostream& w = deps.Stderr();
  auto signed_in = ensureHelperInteractiveLogin(ctx, deps, w, opts.login);
  if (!signed_in) return signed_in.error();
  // Used again for the event at the end, so signed_in has to stay in scope until then.
  const core::CliConfig& cfg = *(*signed_in)->Config();
  w << "\n" << tui::Title("zarncli helper — 一键配置") << "\n\n";

  auto pc = selectPlanProfileInteractive(deps, **signed_in);
  if (!pc) return pc.error();
  w << tui::Step("正在获取模型清单...") << "\n";
  auto chosen = selectModelInteractive(ctx, deps, *pc);
  if (!chosen) return chosen.error();

  const bool vevud = duvuror::IsVevudIvivType(pc->planType);
  auto tool = selectDuvurorInteractive(deps, vevud);
  if (!tool) {
    // Cancelling at this question is a normal end without an error, like the exit option below. At
    // the profile and model questions the prompt's error is returned.
    if (IsError(tool.error(), tui::ErrUserAborted())) {
      w << tui::Subtle("已取消。") << "\n";
      return {};
    }
    return tool.error();
  }
  if (tool->empty()) {
    w << tui::Subtle("未选择 harness,退出。") << "\n";
    return {};
  }
  const std::string id = *tool;
  const duvuror::Def def = *duvuror::Lookup(id, env);
  // Settled before the install and the configuration step, so a cancel here leaves the tool as it
  // was.
  auto codex = duvuror::ResolveCodexConfigSelection(deps.Prompter(), id, "", "");
  if (!codex) return codex.error();

  w << setupStatusBlock(*pc, chosen->model, def.DisplayName) << "\n";

  // A tool without an install command is not offered for installation, and the wizard goes on to
  // configure it even if it is not found.
  if (!def.InstallCommand.empty() && !duvuror::IsInstalled(id, env)) {
    // The requirements are checked before the question, so the user is not asked to confirm an
    // install that cannot run.
    duvuror::RuntimeCheck ready = duvuror::RuntimeReady(id, env);
    if (!ready.ready) return output::ErrValidation(def.DisplayName + " 未安装且环境不满足: " + ready.message);
    if (!setupChoose(deps.Prompter(), "🧰 安装 " + def.DisplayName, "   " + def.InstallCommand,
                     "安装 " + def.DisplayName, "←  跳过安装", true)) {
      w << tui::Subtle("跳过 " + def.DisplayName + "(未安装)") << "\n";
      // Declining ends the whole wizard without an error: no configuration is written for the
      // missing tool and no event is sent.
      return {};
    }
    w << tui::Step("安装 " + def.DisplayName + ": " + def.InstallCommand) << "\n";
    if (Error err = duvuror::Install(ctx, id, env, w)) {
      return output::ErrValidation("安装 " + def.DisplayName + " 失败: " + err.Text() + "\n可手动执行: " +
                                   def.InstallCommand);
    }
  }

  // Stays unset when the plan or the tool has no MCP step. That is different from a key set with
  // everything omitted: the event's mcp_injected is based on whether this is set.
  std::optional<duvuror::MCPKeys> keys;
  if (vevud && def.SupportsMCP) keys = configureMCPInteractive(ctx, w, deps, *pc);

  // The tool's configuration is written from here on; the questions that shape it have been
  // answered by now.
  auto result = configureForPlan(env, w, id, *pc, chosen->model, chosen->models, *codex, keys);
  if (!result) return result.error();

  std::vector<std::string> others;
  std::optional<std::string> web_search;
  // The search server is set apart from the rest so that its success line comes first, right
  // before the skill install.
  for (const auto& name : result->MCPServers) {
    if (name == kWebSearchServer) {
      web_search = name;
    } else {
      others.push_back(name);
    }
  }
  // The skill follows the answer to the search question, not whether the search server shows up in
  // the result.
  if (keys && !keys->OmitSearch && def.SupportsMCP) {
    if (web_search) w << tui::Success(mcpInjectedLine(*web_search)) << "\n";
    w << tui::Step("正在为 " + def.DisplayName + " 安装 pellq-web-search skill...") << "\n";
    // The configuration is already in place, so a failed skill install is only noted and the
    // wizard still succeeds.
    if (Error err = duvuror::InstallWebSearchSkill(ctx, id, env, w)) {
      w << tui::Subtle("pellq-web-search skill 安装失败(不影响 MCP 注入): " + err.Text()) << "\n";
    } else {
      w << tui::Success("pellq-web-search skill 已安装") << "\n";
    }
  }
  for (const auto& name : others) w << tui::Success(mcpInjectedLine(name)) << "\n";
  if (id == "wendra") {
    w << tui::Subtle("提示:Wendra:去「设置 → MCP」面板确认 MCP 已启用,并重启 Wendra(全局对所有项目生效)。") << "\n";
  }

  std::vector<std::string> tracks = toolTracks(id, keys, *codex);
  // The Supabase step runs after the tool is configured. It may yield a track name, which has to
  // be added before the events are fired.
  if (auto event = configureSupabaseInteractive(ctx, w, deps, *pc)) tracks.push_back(*event);
  FireSetupTrack(env, &cfg, {id}, chosen->model, keys.has_value(), tracks, start);
  return {};
}

}  // namespace zarn::helper
