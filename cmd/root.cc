#include "cmd/root.h"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <optional>

#include "cmd/api/api.h"
#include "cmd/auth/auth.h"
#include "cmd/config/config.h"
#include "cmd/doctor/doctor.h"
#include "internal/apis/account/account.h"
#include "internal/apis/apikey/apikey.h"
#include "internal/apis/custommodel/custommodel.h"
#include "internal/apis/dataset/dataset.h"
#include "internal/apis/iam/iam.h"
#include "internal/apis/trade/trade.h"
#include "internal/apis/inferendpoint/inferendpoint.h"
#include "internal/apis/mediaasset/mediaasset.h"
#include "internal/apis/modelactivation/modelactivation.h"
#include "internal/apis/zarnruntime/zarnruntime.h"
#include "internal/apis/model/model.h"
#include "internal/apis/train/train.h"
#include "internal/apis/billing/billing.h"
#include "internal/apis/mtw/mtw.h"
#include "internal/apis/usage/usage.h"
#include "internal/apis/opennorrel/opennorrel.h"
#include "internal/build/build.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/output/hints.h"
#include "internal/skillfs/skillfs.h"
#include "shortcuts/all/all.h"
#include "shortcuts/common/shortcut.h"
#include "shortcuts/docs/group.h"
#include "cmd/inithalv/inithalv.h"
#include "shortcuts/profile/group.h"
#include "shortcuts/resources/group.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/iam/iam.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/modelactivation/modelactivation.h"

namespace zarn::cmd {
namespace {

constexpr std::string_view kRootLong =
    "zarncli — ZARN CLI architecture template.\n"
    "\n"
    "USAGE:\n"
    "  zarncli +<shortcut> [flags]\n"
    "  zarncli <domain> <resource> <verb> [flags]\n"
    "  zarncli <domain> +<shortcut> [flags]\n"
    "  zarncli api <registered-action> --params '{...}'\n"
    "\n"
    "EXAMPLES:\n"
    "  zarncli +gen --model orlim-cindrel-1-5-pro-251215 \"一只柴犬在樱花树下奔跑\"\n"
    "  zarncli +deploy --model orlim-cindrel-1-5-pro-251215 --name my-endpoint\n"
    "  zarncli models get orlim-tolm-2-0-pro-260215\n"
    "  zarncli models search olvista\n"
    "  zarncli usage stats --start 2026-04-01 --end 2026-04-14\n"
    "  zarncli +gen --model orlim-olvista-5-0-260128 --size 1920x1920 \"简约商务笔记本电脑，深蓝色，白色背景，产品摄影风格\"\n"
    "  zarncli api model.list_foundation_models --params '{\"PageSize\":1}'";

// Every domain's operation table, with the prefixes (the part before the
// dot) of the names it registers; tables join as their domains are built.
struct OperationTable {
  std::array<std::string_view, 3> prefixes;
  void (*register_operations)();
};
constexpr OperationTable kOperationTables[] = {
    {{"model"}, apis::model::RegisterOperations},
    {{"apikey"}, apis::apikey::RegisterOperations},
    {{"iam"}, apis::iam::RegisterOperations},
    {{"account"}, apis::account::RegisterOperations},
    {{"trade"}, apis::trade::RegisterOperations},
    {{"infer_endpoint", "infer_online", "inferendpoint"}, apis::inferendpoint::RegisterOperations},
    {{"model"}, apis::modelactivation::RegisterOperations},
    {{"zarnruntime"}, apis::zarnruntime::RegisterOperations},
    {{"mediaasset"}, apis::mediaasset::RegisterOperations},
    {{"custom_model"}, apis::custommodel::RegisterOperations},
    {{"train"}, apis::train::RegisterOperations},
    {{"dataset"}, apis::dataset::RegisterOperations},
    {{"usage"}, apis::usage::RegisterOperations},
    {{"mtw"}, apis::mtw::RegisterOperations},
    {{"billing"}, apis::billing::RegisterOperations},
    {{"opennorrel"}, apis::opennorrel::RegisterOperations},
};

void RegisterOperationTables() {
  for (const OperationTable& t : kOperationTables) t.register_operations();
}

// Fills the registry for one `api` run. A run that names an operation needs
// only the tables its prefix names (a table registers each operation once,
// so a later run may add the rest); a listing, or a name that those tables
// do not hold, needs every table, so the table of prefixes only ever saves
// work and never decides an answer.
void RegisterOperationsFor(const api::APIOptions& opts) {
  static std::once_flag all;
  if (!opts.list && opts.action) {
    const std::string& name = *opts.action;
    const std::string_view prefix = std::string_view(name).substr(0, name.find('.'));
    for (const OperationTable& t : kOperationTables) {
      if (std::ranges::find(t.prefixes, prefix) != t.prefixes.end()) t.register_operations();
    }
    if (apis::Lookup(name, nullptr)) return;
  }
  std::call_once(all, RegisterOperationTables);
}

// Applies `wrap` to every command of the tree that has a run function: the
// root first, then each child's subtree, children in name order.
void WrapTree(cmdtree::Command& cmd, std::string_view kind, const common::CommandWrapper& wrap) {
  if (cmd.Runnable()) wrap(cmd, kind);
  for (cmdtree::Command* child : cmd.SortedCommands()) WrapTree(*child, kind, wrap);
}

int Finish(std::ostream& err, const output::ExitError* ee, const Hooks& hooks) {
  output::WriteErrorEnvelope(err, ee);
  PrintUpdateNotice(err, hooks);
  return ee->Code;
}

}  // namespace

std::string RootLongFor(std::string_view name) {
  std::string_view trimmed = TrimSpace(name);
  std::string text(kRootLong);
  if (trimmed.empty() || trimmed == "zarncli") return text;
  std::string out;
  const std::string_view from = "zarncli";
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    out.append(text, pos, hit == std::string::npos ? std::string::npos : hit - pos);
    if (hit == std::string::npos) break;
    out.append(trimmed);
    pos = hit + from.size();
  }
  return out;
}

Error ValidateGlobalFlags(const cmdutil::GlobalOptions* g) {
  if (g == nullptr) return {};
  if (!g->Format.empty() && g->Format != "json") {
    return output::ErrValidation("unsupported --format " + gofmt::Quote(g->Format) +
                                 " (only \"json\" is supported)");
  }
  if (g->PageLimit <= 0) return output::ErrValidation("--page-limit must be >= 1, got " + std::to_string(g->PageLimit));
  if (g->PageDelay < 0) return output::ErrValidation("--page-delay must be >= 0, got " + std::to_string(g->PageDelay));
  return {};
}

namespace {

// The commands fixed under the root, in their order (init-halv last). A run
// makes only those it needs; none has an alias, so its name is the one word
// that reaches it. `sub` is the command word the run gives after that one
// (empty when none, or when the whole tree is made), for a group that can
// make only the subcommand it names.
struct FixedCommand {
  std::string_view name;
  std::unique_ptr<cmdtree::Command> (*make)(const Root& r, const Hooks& hooks, std::string_view sub);
};

std::unique_ptr<cmdtree::Command> MakeAPI(const Root& r, const Hooks& hooks, std::string_view) {
  // The command is the registry's only reader: the domains' operation
  // tables join it when it runs, not in every run of the program.
  return api::NewCmdAPI(r.factory, hooks.on_api_invoke, [](const api::APIOptions& opts) {
    RegisterOperationsFor(opts);
    return api::apiRun(opts);
  });
}

constexpr FixedCommand kFixedCommands[] = {
    {"auth", [](const Root& r, const Hooks&, std::string_view) { return auth::NewCmdAuth(r.factory); }},
    {"config", [](const Root& r, const Hooks&, std::string_view sub) { return config::NewCmdConfig(r.factory, sub); }},
    {"profile", [](const Root&, const Hooks&, std::string_view) { return profile::GroupCmd(); }},
    {"resources", [](const Root&, const Hooks&, std::string_view) { return resources::GroupCmd(); }},
    {"docs", [](const Root&, const Hooks&, std::string_view) { return docscmd::GroupCmd(); }},
    {"doctor", [](const Root& r, const Hooks&, std::string_view) { return doctor::NewCmdDoctor(r.factory); }},
    {"api", &MakeAPI},
    {"init-halv", [](const Root& r, const Hooks&, std::string_view) { return inithalv::NewCmdInitHalv(r.factory); }},
};

bool IsFlagWord(std::string_view s) { return s.size() > 1 && s[0] == '-'; }

// The first two command words of `args` as the root finds them: flags before
// and between them are passed over with their values (an unknown flag takes
// the next word, as it does there). A word is empty when "--" or the end
// comes first.
std::array<std::string_view, 2> CommandWords(const cmdtree::Command& root, const std::vector<std::string>& args) {
  std::array<std::string_view, 2> words;
  size_t found = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view s = args[i];
    if (s == "--") break;
    if (!IsFlagWord(s)) {
      words[found++] = s;
      if (found == words.size()) break;
      continue;
    }
    if (s.find('=') != std::string_view::npos) continue;
    const cmdtree::Flag* f = nullptr;
    if (s.starts_with("--")) {
      f = root.LookupFlag(s.substr(2));
    } else if (s.size() == 2) {
      f = root.LookupShorthand(s.substr(1));
    } else {
      continue;
    }
    if (f == nullptr || f->TakesValue()) ++i;
  }
  return words;
}

// Adds the commands that answer to `word` right under the root, in the
// order the whole tree has them (`sub` the word after it); false when none
// does.
bool AddCommandsUnder(Root& r, const Hooks& hooks, const common::Binding& binding, std::string_view word,
                      std::string_view sub) {
  bool any = false;
  for (const FixedCommand& f : kFixedCommands) {
    if (f.name != word) continue;
    r.cmd->AddCommand(f.make(r, hooks, sub));
    any = true;
  }
  return shortcuts::RegisterUnder(*r.cmd, binding, word) || any;
}

void AddAllCommands(Root& r, const Hooks& hooks, const common::Binding& binding) {
  for (const FixedCommand& f : kFixedCommands) r.cmd->AddCommand(f.make(r, hooks, {}));
  cmdtree::AddCompletionCommands(*r.cmd);  // available, hidden from help
  shortcuts::Register(*r.cmd, binding);
}

// The root with the commands a run over `args` needs (all of them when
// `args` is null).
Root MakeRoot(const Hooks& hooks, std::shared_ptr<tui::IOStreams> io, std::shared_ptr<const Env> env,
              const std::vector<std::string>* args) {
  Root r;
  r.globals = std::make_shared<cmdutil::GlobalOptions>();
  r.globals->Quenloft = build::DefaultQuenloftEnabled();
  cmdutil::FactoryOptions factory_options;
  factory_options.io = std::move(io);
  factory_options.env = std::move(env);
  r.factory = cmdutil::NewDefault(r.globals, std::move(factory_options));
  // Command outcomes carry the run's configuration: the root factory's,
  // resolved when an event is reported (a failure gives none).
  SetTelemetryConfigGetter([weak = std::weak_ptr<cmdutil::Factory>(r.factory)]() -> const core::CliConfig* {
    auto factory = weak.lock();
    if (!factory) return nullptr;
    const auto& config = factory->Config();
    return config ? &*config : nullptr;
  });

  const std::string name = build::CLIName();
  r.cmd = std::make_unique<cmdtree::Command>(name, "ZARN 平台命令行工具", RootLongFor(name));
  r.cmd->version = std::string(build::Version());
  // After the global flags' checks, the dry-run frame: the command's own
  // --dry-run and the global one become one setting, a command without a
  // preview is refused, and the guards on HOME and the network start.
  r.cmd->persistent_pre_run = [g = r.globals, factory = std::weak_ptr<cmdutil::Factory>(r.factory),
                               guards = r.dry_run_guards](cmdtree::Command& cmd, const std::vector<std::string>&) {
    if (Error err = ValidateGlobalFlags(g.get())) return err;
    auto f = factory.lock();
    return f ? cmdutil::BeginRun(cmd, *g, f->Environment(), guards.get()) : Error();
  };
  r.cmd->SetOut(&r.factory->IO()->Out());
  r.cmd->SetErr(&r.factory->IO()->ErrOut());
  cmdutil::RegisterGlobalFlags(r.cmd->PersistentFlags(), *r.globals);

  common::Binding binding = common::FactoryBinding(r.factory);
  binding.wrap = hooks.wrap;
  // A run that names a command gets the part of the tree under that word;
  // help, completion and a word that names nothing (its suggestions) need
  // every command. The root's own flags decide which word is the command's,
  // so they are complete (help, version) before the words are read.
  std::array<std::string_view, 2> words;
  if (args != nullptr) {
    r.cmd->InitDefaultFlags();
    words = CommandWords(*r.cmd, *args);
  }
  if (words[0].empty() || !AddCommandsUnder(r, hooks, binding, words[0], words[1])) AddAllCommands(r, hooks, binding);

  // Telemetry wrapping of the trees built directly on the command tree; the
  // shortcut commands were wrapped one by one as they were registered.
  if (hooks.wrap) {
    for (cmdtree::Command* child : r.cmd->SortedCommands()) {
      const std::string child_name = child->Name();
      if (child_name == "api") {
        WrapTree(*child, "api", hooks.wrap);
      } else if (child_name == "auth" || child_name == "config" || child_name == "doctor" ||
                 child_name == "init-halv") {
        WrapTree(*child, kPlainCommandKind, hooks.wrap);
      }
    }
  }
  // After the wrapping, so guard runs are never reported.
  common::InstallGroupGuards(*r.cmd);
  return r;
}

}  // namespace

Root NewRootCmd(const Hooks& hooks, std::shared_ptr<tui::IOStreams> io, std::shared_ptr<const Env> env) {
  return MakeRoot(hooks, std::move(io), std::move(env), nullptr);
}

Root NewRootCmdFor(const std::vector<std::string>& args, const Hooks& hooks, std::shared_ptr<tui::IOStreams> io,
                   std::shared_ptr<const Env> env) {
  return MakeRoot(hooks, std::move(io), std::move(env), &args);
}

void PrintUpdateNotice(std::ostream& w, const Hooks& hooks) {
  if (!hooks.pending_update) return;
  auto notice = hooks.pending_update();
  if (!notice) return;
  w << "\n" << notice->Message << "\nRun: " << notice->InstallCommand << "\n";
  w.flush();
}

namespace {

// The bare version question, answered without the command tree.
bool IsVersionQuestion(const std::vector<std::string>& args) { return args.size() == 1 && args[0] == "--version"; }

// A run of `args`; the tree it builds is left in `tree` for the caller to
// drop (or, at the end of the process, to leave to the exit).
int Run(const std::vector<std::string>& args, const Hooks& hooks, std::shared_ptr<tui::IOStreams> io,
        std::shared_ptr<const Env> env, std::optional<Root>& tree) {
  if (hooks.track_enter) hooks.track_enter();
  // Every way out ends with the bounded wait for telemetry, after the
  // envelope and the update notice.
  struct FlushAtExit {
    const Hooks& hooks;
    ~FlushAtExit() {
      if (hooks.flush) hooks.flush(std::chrono::milliseconds(500));
    }
  } flush_at_exit{hooks};
  if (hooks.start_update_check) hooks.start_update_check(build::Version(), build::NpmPackageName());

  // The bare version question is answered as the command tree would answer
  // it, without building the tree: agents ask it often, and it should cost
  // no more than starting the process.
  if (IsVersionQuestion(args)) {
    io->Out() << "zarncli version " << build::Version() << "\n";
    io->Out().flush();
    PrintUpdateNotice(io->ErrOut(), hooks);
    return 0;
  }

  Root& root = tree.emplace(NewRootCmdFor(args, hooks, std::move(io), std::move(env)));
  // The run's context: every command gets it (cmd.Context()) and hands it
  // to what it calls; it ends with the run.
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  struct CancelAtExit {
    std::function<void()> cancel;
    ~CancelAtExit() { cancel(); }
  } cancel_at_exit{cancel};
  Error e = root.cmd->Execute(args, ctx);
  root.factory->IO()->Out().flush();
  if (!e) {
    PrintUpdateNotice(root.factory->IO()->ErrOut(), hooks);
    return 0;
  }
  std::ostream& ew = root.cmd->ErrOrStderr();
  if (const auto* ee = output::AsExitError(e)) return Finish(ew, ee, hooks);
  Error translated = output::TranslateAPIError(e, "", root.factory->Environment());
  if (const auto* ee = output::AsExitError(translated)) return Finish(ew, ee, hooks);
  Error made = output::NewExitError(1, output::ErrDetail{"error", e.Text(), ""});
  return Finish(ew, output::AsExitError(made), hooks);
}

}  // namespace

int Execute(const std::vector<std::string>& args, const Hooks& hooks, std::shared_ptr<tui::IOStreams> io,
            std::shared_ptr<const Env> env) {
  std::optional<Root> tree;
  return Run(args, hooks, std::move(io), std::move(env), tree);
}

int Execute(int argc, char** argv) {
  // The one read of the process's environment: everything below gets it
  // from here.
  auto env = std::make_shared<const Env>(Env::FromProcess());
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Before the entry: the skills view points at the skills root. Finding it
  // (the executable's own path, resolved) is the costliest step of the bare
  // version question, which never reads it.
  if (!IsVersionQuestion(args)) skillfs::Mount(skillfs::Root(*env));
  // The process ends after this run (main leaves with _exit): taking the
  // command tree apart, a free for every flag and command, would be work
  // for nothing.
  static auto* tree = new std::optional<Root>;
  return Run(args, DefaultHooks(env), tui::IOStreams::System(), env, *tree);
}

}  // namespace zarn::cmd
