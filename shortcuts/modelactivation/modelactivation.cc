/*
 * Turns the command's argument and flags into one activation call and the outcome into one output
 * record. Shortcuts joins bindActivateOptions, which only copies values, to runActivate, which
 * does the work. The run checks its input first, then asks for confirmation, and only then fetches
 * the service, so bad input is refused before the user is asked anything. A dry run skips the
 * question, and for it the platform's DryRunOperation error counts as success.
 */
#include "shortcuts/modelactivation/modelactivation.h"

#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/value.h"
#include "internal/apis/errors.h"
#include "internal/confirm/confirm.h"
#include "internal/output/hints.h"
#include "internal/service/modelactivation/modelactivation.h"

namespace zarn::modelactivationcmd {

namespace {

// The error text in validateSubServices and the help of --sub-services spell these values out
// again by hand, so a new value has to be added in all three places.
constexpr const char* kSubServices[] = {"base", "context-cache", "fast-infer"};

// The platform's answer to a dry run that would have succeeded.
bool isDryRunOperation(const Error& err) {
  // The pointer can be null, so it is tested before Code is read; an error without this metadata
  // stays an ordinary failure.
  const auto* platform = apis::AsResponseMetadataError(err);
  return platform != nullptr && platform->Code == "DryRunOperation";
}

}  // namespace

// A missing argument becomes an empty model, which runActivate refuses with its own message.
ActivateOptions bindActivateOptions(const common::RuntimeContext& rc) {
  return {.model = rc.Args().empty() ? "" : rc.Args()[0],
          .sub_services = rc.StrsCSV("sub-services"),
          .yes = rc.Bool("yes"),
          .dry_run = rc.IsDryRun()};
}

Error runActivate(const Ctx& ctx, const ActivateOptions& opts, const common::Deps& deps) {
  const std::string& model = opts.model;
  if (model.empty()) return Error::New("foundation-model-name is required");
  const std::vector<std::string>& sub_services = opts.sub_services;
  if (Error err = validateSubServices(sub_services)) return err;

  const bool dry_run = opts.dry_run;
  if (!dry_run) {
    // For model m1 with base and fast-infer, the question names the quoted model, then "（子服务:
    // base,fast-infer）"; without sub-services the bracket is left out.
    std::string question = "即将开通模型 " + gofmt::Quote(model);
    if (!sub_services.empty()) question += "（子服务: " + Join(sub_services, ",") + "）";
    question += "，是否继续?";
    if (Error err = confirm::MustConfirm(deps.IO(), question, "", opts.yes)) return err;
  }

  if (deps.Factory() == nullptr) return Error::New("no factory");
  auto service = deps.Factory()->Service<modelactivation::Service>();
  if (!service) return service.error();
  std::vector<modelactivation::OpenOption> options;
  if (!sub_services.empty()) options.push_back(modelactivation::WithSubServices(sub_services));
  if (dry_run) options.push_back(modelactivation::WithDryRun(true));

  Error failed = (*service)->OpenModelActivationItemWithPolling(ctx, model, options);
  // The same DryRunOperation code outside a dry run is still a failure, hence both conditions.
  if (failed && !(dry_run && isDryRunOperation(failed))) {
    Error translated = output::TranslateAPIError(failed, model, deps.Environment());
    // A translated error is returned as it stands; only one that comes back unchanged gets the
    // general prefix.
    if (!translated.SameAs(failed)) return translated;
    return Wrap("模型开通失败", failed);
  }

  // With no sub-services the output still has the key, but holding null instead of an empty list.
  std::vector<reflect::Value> listed;
  for (const auto& s : sub_services) listed.push_back(reflect::Value::String(s));
  std::map<std::string, reflect::Value> out{
      {"foundation_model", reflect::Value::String(model)},
      {"sub_services", sub_services.empty() ? reflect::Value::Null() : reflect::Value::List(std::move(listed))},
  };
  if (dry_run) {
    out["dry_run"] = reflect::Value::Bool(true);
    out["validated"] = reflect::Value::Bool(true);
  } else {
    // Not read from the answer: it is set because the polling call returned without an error. A
    // dry run reports no state.
    out["state"] = reflect::Value::String("Available");
  }
  return deps.Out(out);
}

Error validateSubServices(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    bool known = false;
    // This compares characters, not pointers, and case counts: "Base" is refused, and so is an
    // empty entry.
    for (const char* allowed : kSubServices) known = known || v == allowed;
    if (!known) {
      return Error::New("invalid --sub-services value " + gofmt::Quote(v) + ", allowed: base | context-cache | fast-infer");
    }
  }
  return {};
}

std::vector<common::Shortcut> Shortcuts() {
  common::Shortcut s;
  s.Kind = common::CommandKind::kStandard;
  s.Path = {"models"};
  s.Command = "activate";
  s.ArgsUsage = "<foundation-model-name>";
  s.MinArgs = 1;
  s.MaxArgs = 1;
  s.Description = "Activate (open) a foundation model's charge item — wraps OpenModelChargeItem";
  s.Flags = {
      {"sub-services",
       "SubServices to open: base | context-cache | fast-infer (comma-separated; default opens base only)", "",
       common::FlagType::kStringSlice, false},
      {"yes", "Skip the [Y/N] confirmation prompt (non-interactive)", "", common::FlagType::kBool, false},
  };
  s.Execute = common::BindRun(bindActivateOptions, runActivate);
  return {s};
}

}  // namespace zarn::modelactivationcmd
