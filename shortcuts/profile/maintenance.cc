// `profile list/show/use/rename/delete`, `profile keys ...`, `profile models
// ...` and `profile set-default`: short runs over the profile service.
#include <iostream>
#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/confirm/confirm.h"
#include "internal/evtra/evtra.h"
#include "internal/store/config_file.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "shortcuts/common/guards.h"
#include "shortcuts/common/resources.h"
#include "shortcuts/profile/profile.h"

namespace zarn::profilecmd {

namespace {

using reflect::Value;
using Object = std::map<std::string, Value>;  // printed with its keys in ascending order

Value Str(std::string s) { return Value::String(std::move(s)); }
// The callers reach this after the change has been stored, so dry runs and failed changes send no
// event.
void track(const common::Deps& deps, std::string_view event, std::map<std::string, std::string> extra) {
  evtra::EventProps props;
  props.Extra = std::move(extra);
  evtra::Track(deps.Environment(), deps.Config(), event, &props);
}

// The keys, models and set-default commands all resolve their profile here, so --profile means the
// same to each of them.
Result<std::string> target(const common::Deps& deps, const std::string& profile) {
  return common::ResolveTargetProfile(&deps, profile, deps.Environment());
}

// A home without profiles is not an error: the default prints as an empty string and the rows as
// an empty array.
Error runList(const Ctx&, const common::Deps& deps) {
  auto listed = profile::ListProfiles(deps.Environment());
  if (!listed) return listed.error();
  std::vector<Value> rows;
  for (const auto& row : listed->Profiles) rows.push_back(reflect::ToValue(row));
  return deps.Out(Object{{"default_profile", Str(listed->DefaultProfile)}, {"profiles", Value::List(rows)}});
}

}  // namespace

// The argument wins over the flag: `profile show a --profile b` shows a.
ShowOptions bindShowOptions(const common::RuntimeContext& rc) {
  return {.profile = rc.Args().empty() ? rc.Str("profile") : rc.Args()[0]};
}

// The name is resolved first because it may be empty, and the lookup needs the name of a stored
// profile.
Error runShow(const Ctx&, const ShowOptions& opts, const common::Deps& deps) {
  auto resolved = common::ResolveTargetProfile(&deps, opts.profile, deps.Environment());
  if (!resolved) return resolved.error();
  auto detail = profile::GetProfile(*resolved, deps.Environment());
  if (!detail) return detail.error();
  return deps.Out(*detail);
}

namespace {

// Labels are added in the order of the listing, so the picked index leads straight back to the
// profile. The stored name is returned, never the label, because the service looks profiles up by
// name.
Result<std::string> promptSelectProfile(const common::Deps& deps) {
  auto listed = profile::ListProfiles(deps.Environment());
  if (!listed) return Fail(listed.error());
  if (listed->Profiles.empty()) return Fail("no profiles found; run `zarncli profile create` first");
  std::vector<std::string> labels;
  // The cursor starts on the first row unless a row is marked as the default.
  size_t initial = 0;
  for (size_t i = 0; i < listed->Profiles.size(); ++i) {
    const auto& p = listed->Profiles[i];
    std::string label = p.Name;
    // A profile b with the display name "Work" shows as "Work [b]", and as "Work [b] *" when it is
    // the default. A display name equal to the name is not shown twice.
    if (!p.DisplayName.empty() && p.DisplayName != p.Name) label = p.DisplayName + " [" + p.Name + "]";
    if (p.IsDefault) {
      label += " *";
      initial = i;
    }
    labels.push_back(std::move(label));
  }
  auto idx = deps.Prompter().Select("选择 Profile", "", labels, initial, 0);
  // A failed prompt, as without a terminal, and an index past the end both count as a cancelled
  // choice; the range check also guards the subscript below.
  if (!idx || *idx >= listed->Profiles.size()) return Fail("cancelled");
  return listed->Profiles[*idx].Name;
}

}  // namespace

// The profile stays unset without an argument, and that is what opens the pick list. An empty
// string given as the argument counts as set and does not.
UseOptions bindUseOptions(const common::RuntimeContext& rc) {
  UseOptions opts{.dry_run = rc.IsDryRun()};
  if (!rc.Args().empty()) opts.profile = rc.Args()[0];
  return opts;
}

// The name is settled before the dry-run branch, so a dry run without an argument still asks for
// one.
Error runUse(const Ctx&, const UseOptions& opts, const common::Deps& deps) {
  std::string name;
  if (opts.profile) {
    name = *opts.profile;
  } else {
    auto picked = promptSelectProfile(deps);
    if (!picked) return picked.error();
    name = *picked;
  }
  // The preview repeats the name without looking it up; an unknown name comes to light in the real
  // switch.
  if (opts.dry_run) {
    return deps.Out(
        Object{{"dry_run", Value::Bool(true)}, {"switched", Value::Bool(false)}, {"would_switch", Str(name)}});
  }
  if (Error err = profile::UseProfile(name, deps.Environment())) return err;
  track(deps, "profile_use", {{"target_profile", name}});
  return deps.Out(Object{{"active_profile", Str(name)}});
}

// Reading the first argument relies on the record's minimum of one argument. The delete, `keys
// use` and set-default bindings rest on the same rule.
RenameOptions bindRenameOptions(const common::RuntimeContext& rc) {
  return {.profile = rc.Args()[0], .label = rc.Str("to"), .dry_run = rc.IsDryRun()};
}

// Only the display name changes; the profile keeps the name under which it is stored and by which
// the other commands find it. An empty label clears the display name.
Error runRename(const Ctx&, const RenameOptions& opts, const common::Deps& deps) {
  const std::string& name = opts.profile;
  const std::string& label = opts.label;
  if (opts.dry_run) {
    return deps.Out(Object{{"dry_run", Value::Bool(true)}, {"profile", Str(name)}, {"would_set_label", Str(label)}});
  }
  if (Error err = profile::RenameProfile(name, label, deps.Environment())) return err;
  track(deps, "profile_rename", {{"profile", name}, {"label", label}});
  return deps.Out(Object{{"profile", Str(name)}, {"display_name", Str(label)}});
}

DeleteOptions bindDeleteOptions(const common::RuntimeContext& rc) {
  return {.profile = rc.Args()[0], .yes = rc.Bool("yes"), .dry_run = rc.IsDryRun()};
}

// The order is the first confirmation, the last-profile check, the dry-run exit, the second
// confirmation for a last profile, then the removal.
Error runDelete(const Ctx&, const DeleteOptions& opts, const common::Deps& deps) {
  const std::string& name = opts.profile;
  const bool yes = opts.yes;
  // This comes before the dry-run exit, so `profile delete p --dry-run` without a terminal or
  // --yes stops here with exit code 2.
  if (Error err = confirm::MustConfirm("Delete profile " + gofmt::Quote(name) + "?", "", &deps.Stderr(), yes)) {
    return err;
  }
  // Asked while the profile still exists; the answer feeds both the preview and the extra warning.
  auto last = profile::IsLastProfile(name, deps.Environment());
  if (!last) return last.error();
  if (opts.dry_run) {
    return deps.Out(
        Object{{"dry_run", Value::Bool(true)}, {"would_delete", Str(name)}, {"is_last_profile", Value::Bool(*last)}});
  }
  // The last profile takes a second confirmation because its removal leaves the CLI without an
  // identity. --yes is passed to both questions, but the warning is printed all the same.
  if (*last) {
    deps.Stderr()
        << "[zarncli] ⚠ " << gofmt::Quote(name)
        << " 是最后一个 profile, 删除后 CLI 将无任何身份, 需重新 `zarncli auth login` 或 `zarncli profile create` "
           "才能继续使用。\n";
    // The warning has to be visible before the question appears.
    deps.Stderr().flush();
    if (Error err = confirm::MustConfirm("确认删除最后一个 profile?", "", &deps.Stderr(), yes)) return err;
  }
  if (Error err = profile::DeleteProfile(name, deps.Environment())) return err;
  track(deps, "profile_delete", {{"target_profile", name}});
  return deps.Out(Object{{"deleted", Str(name)}});
}

TargetOptions bindTargetOptions(const common::RuntimeContext& rc) { return {.profile = rc.Str("profile")}; }

Error runKeysList(const Ctx&, const TargetOptions& opts, const common::Deps& deps) {
  auto name = target(deps, opts.profile);
  if (!name) return name.error();
  auto detail = profile::GetProfile(*name, deps.Environment());
  if (!detail) return detail.error();
  // The detail's keys are masked already.
  std::vector<Value> keys;
  // Indexes count from 1, as `keys use` expects them: the first key, at position 0, prints as 1.
  // Changing the offset here would make that command pick another key than the one shown.
  for (size_t i = 0; i < detail->AvailableAPIKeys.size(); ++i) {
    const std::string& key = detail->AvailableAPIKeys[i];
    keys.push_back(reflect::ToValue(Object{{"index", Value::Int(static_cast<int64_t>(i + 1))},
                                           {"api_key", Str(key)},
                                           {"is_default", Value::Bool(key == detail->DefaultAPIKey)}}));
  }
  return deps.Out(Object{{"profile", Str(*name)},
                         {"default_api_key", Str(detail->DefaultAPIKey)},
                         {"available_api_keys", reflect::ToValue(detail->AvailableAPIKeys)},
                         {"keys", Value::List(keys)}});
}

KeysUseOptions bindKeysUseOptions(const common::RuntimeContext& rc) {
  return {.key = rc.Args()[0], .profile = rc.Str("profile"), .dry_run = rc.IsDryRun()};
}

// The argument becomes a full key first, then the key is checked, and only then does the dry-run
// branch decide whether to store it. The clear key goes to the service; the output carries the
// masked form.
Error runKeysUse(const Ctx&, const KeysUseOptions& opts, const common::Deps& deps) {
  const std::string arg(TrimSpace(opts.key));
  auto name = target(deps, opts.profile);
  if (!name) return name.error();
  std::string key = arg;
  // Text that parses as a whole number is taken as an index, and anything else as the key itself.
  // With one stored key, "1" selects it while "0" and "2" fail with the valid range 1..1.
  if (auto index = ParseInt64(arg)) {
    auto resolved = profile::ResolveAPIKeyByIndex(*name, *index, deps.Environment());
    if (!resolved) return resolved.error();
    key = *resolved;
  }
  // Runs ahead of the dry-run exit, so a preview fails for a key that the real run would refuse at
  // this step.
  if (Error err = profile::ValidateDefaultAPIKey(*name, key, deps.Environment())) return err;
  // For example, sk-abcdefghij is shown as sk-******ghij.
  const std::string shown = profile::MaskAPIKey(key);
  if (opts.dry_run) {
    return deps.Out(Object{{"dry_run", Value::Bool(true)}, {"would_set", Str(*name)}, {"new_default", Str(shown)}});
  }
  if (Error err = profile::SetDefaultAPIKey(*name, key, deps.Environment())) return err;
  track(deps, "profile_keys_use", {{"target_profile", *name}});
  return deps.Out(Object{{"profile", Str(*name)}, {"new_default", Str(shown)}});
}

// The stored type picks the fetcher, the fetched list goes to the update, and the profile is then
// read again for the output. An error in the fetch returns before the update, so the stored list
// stays as it was.
Error runKeysRefresh(const Ctx& ctx, const TargetOptions& opts, const common::Deps& deps) {
  auto name = target(deps, opts.profile);
  if (!name) return name.error();
  auto detail = profile::GetProfile(*name, deps.Environment());
  if (!detail) return detail.error();
  // The target may differ from the active profile, so the fetcher is built on a factory made for
  // this one.
  auto bound = deps.RebuildFactoryForProfile(*name);
  // The agent and team types can already fail here for want of a client or config; the platform
  // and coding-plan fetcher reports the same errors at the call below.
  auto fetcher = buildKeyFetcherForType(bound, detail->Type);
  if (!fetcher) return fetcher.error();
  // The detail shows the account-wide project by its display text; the
  // fetcher gets the stored value.
  auto raw = store::LoadConfigFile(deps.Environment());
  // The shown text remains in use when the config file cannot be loaded or holds no entry for this
  // name; the null check covers a name stored without a profile.
  std::string project = detail->Project;
  if (raw && raw->Profiles.count(*name) && raw->Profiles.at(*name)) project = raw->Profiles.at(*name)->Project;
  auto keys = (*fetcher)(ctx, detail->Region, project);
  if (!keys) return Wrap("refresh: fetch api keys", keys.error());
  auto change = profile::UpdateAvailableAPIKeys(*name, *keys, deps.Environment());
  if (!change) return change.error();
  // Read after the update, so that the output shows the key list and the default as they now
  // stand.
  auto after = profile::GetProfile(*name, deps.Environment());
  if (!after) return after.error();
  // With 2 keys added, 1 removed and 5 fetched, the note reads "+2 -1 (total 5)". The total counts
  // the fetched list, not the change.
  if (!change->Added.empty() || !change->Removed.empty()) {
    deps.Stderr() << "[zarncli] profile " << gofmt::Quote(*name) << " keys refreshed: +" << change->Added.size() << " -"
                  << change->Removed.size() << " (total " << keys->size() << ")\n";
  } else {
    deps.Stderr() << "[zarncli] profile " << gofmt::Quote(*name) << " keys refreshed: no changes (total "
                  << keys->size() << ")\n";
  }
  deps.Stderr().flush();
  return deps.Out(Object{{"profile", Str(*name)},
                         {"default_api_key", Str(after->DefaultAPIKey)},
                         {"available_api_keys", reflect::ToValue(after->AvailableAPIKeys)},
                         {"added_count", Value::Int(static_cast<int64_t>(change->Added.size()))},
                         {"removed_count", Value::Int(static_cast<int64_t>(change->Removed.size()))},
                         {"refresh_status", Str("ok")}});
}

namespace {

// Each modality becomes a small object with a "default" field. The result stays an open map so
// that the refresh can add its own fields before printing.
Object modelsObject(const std::string& name, const profile::VevudIvivModels& m) {
  auto slot = [](const std::string& v) { return reflect::ToValue(Object{{"default", Str(v)}}); };
  return Object{{"profile", Str(name)},
                {"plan_tier", Str(m.PlanTier)},
                {"resources", reflect::ToValue(Object{{"text", slot(m.Text)},
                                                      {"image", slot(m.Image)},
                                                      {"video", slot(m.Video)}})}};
}

// Resolves the name and then checks the stored type, so the models commands refuse other profiles
// before any model is read or fetched. The verb opens the message: "models list: profile "p"
// type="platform"" and the supported types.
Result<std::string> vevudIvivTarget(const common::Deps& deps, const std::string& profile, std::string_view verb) {
  auto name = target(deps, profile);
  if (!name) return Fail(name.error());
  auto detail = profile::GetProfile(*name, deps.Environment());
  if (!detail) return Fail(detail.error());
  if (detail->Type != "agent-plan" && detail->Type != "agent-plan-team") {
    return Fail(std::string(verb) + ": profile " + gofmt::Quote(*name) + " type=" + gofmt::Quote(detail->Type) +
                " (仅 agent-plan / agent-plan-team 支持)");
  }
  return name;
}

}  // namespace

// Reads stored values and makes no call for the current model list.
Error runModelsList(const Ctx&, const TargetOptions& opts, const common::Deps& deps) {
  auto name = vevudIvivTarget(deps, opts.profile, "models list");
  if (!name) return name.error();
  auto models = profile::GetVevudIvivModels(*name, deps.Environment());
  if (!models) return models.error();
  return deps.Out(modelsObject(*name, *models));
}

// Refreshes the text default alone; the image and video defaults are printed as they are stored.
Error runModelsRefresh(const Ctx& ctx, const TargetOptions& opts, const common::Deps& deps) {
  auto name = vevudIvivTarget(deps, opts.profile, "models refresh");
  if (!name) return name.error();
  // The model list is asked for through a client of the target profile, which need not be the
  // active one.
  auto bound = deps.RebuildFactoryForProfile(*name);
  auto invoker = bound->ZarnInvoker();
  if (!invoker) return Wrap("models refresh: invoker", invoker.error());
  auto list = vevudiviv::FetchTextModels(ctx, **invoker);
  // A failed fetch ends the run before the update, so the old text default stays.
  if (!list) return Wrap("models refresh: fetch text models", list.error());
  auto change = profile::UpdateVevudIvivTextDefault(*name, *list, deps.Environment());
  if (!change) return change.error();
  // Read after the update, so the printed resources agree with the new default reported beside
  // them.
  auto models = profile::GetVevudIvivModels(*name, deps.Environment());
  if (!models) return models.error();
  // An equal old and new default is a success too: the note differs, but the event is sent and the
  // status is "ok" in both cases.
  if (change->Old == change->New) {
    deps.Stderr() << "[zarncli] profile " << gofmt::Quote(*name) << " text default unchanged (still "
                  << gofmt::Quote(change->New) << ")\n";
  } else {
    deps.Stderr() << "[zarncli] profile " << gofmt::Quote(*name)
                  << " text default refreshed: " << gofmt::Quote(change->Old) << " → " << gofmt::Quote(change->New)
                  << "\n";
  }
  deps.Stderr().flush();
  track(deps, "profile_models_refresh", {{"target_profile", *name}});
  Object out = modelsObject(*name, *models);
  out["old_text_default"] = Str(change->Old);
  out["new_text_default"] = Str(change->New);
  out["refresh_status"] = Str("ok");
  return deps.Out(out);
}

namespace {

// Used when the listing worked but lacks the id. A listing that itself failed gets another message
// in runSetDefault, so the user can tell a wrong id from a failed check.
Error setDefaultNotFoundErr(const std::string& id, const std::string& type, const std::string& modality) {
  return Error::New("set-default: id " + gofmt::Quote(id) + " does not exist / not found in current profile (" + type +
                    ", " + modality + ") available list (run `zarncli resources list --modality " + modality +
                    "` to see valid ids; or pass --skip-verify to force-write)");
}

}  // namespace

SetDefaultOptions bindSetDefaultOptions(const common::RuntimeContext& rc) {
  return {.id = rc.Args()[0],
          .profile = rc.Str("profile"),
          .modality = rc.Str("modality"),
          .skip_verify = rc.Bool("skip-verify")};
}

// The id and modality are cleaned and checked before a profile is resolved, so bad input costs no
// call. Then the id is looked up among the profile's resources, unless the check is skipped, and
// stored.
Error runSetDefault(const Ctx& ctx, const SetDefaultOptions& opts, const common::Deps& deps) {
  const std::string id = sanitizeResourceID(opts.id);
  // Checked after the quotes are gone, so an argument made of two quotes and blanks is refused as
  // empty too.
  if (id.empty()) return Error::New("set-default: <id> must not be empty");
  std::string modality = LowerASCII(TrimSpace(opts.modality));
  // An empty value means text, the same as the flag's default.
  if (modality.empty()) modality = "text";
  if (modality != "text" && modality != "image" && modality != "video") {
    // The message shows the lower-cased value: AUDIO is reported as "audio".
    return Error::New("--modality must be one of text / image / video, got " + gofmt::Quote(modality));
  }
  auto name = target(deps, opts.profile);
  if (!name) return name.error();
  auto detail = profile::GetProfile(*name, deps.Environment());
  if (!detail) return detail.error();
  const bool skip = opts.skip_verify;
  // With --skip-verify no client is built and no listing made; the id is stored as cleaned, and
  // the output says "verified": false.
  if (!skip) {
    auto bound = deps.RebuildFactoryForProfile(*name);
    // The listing gets this to word its warning about endpoints whose modality it cannot tell.
    // They are let through as candidates, so the user is asked to check the id.
    auto warn = [](size_t count, std::string_view m, const std::vector<std::string>& ids) {
      return "[zarncli] warn: " + std::to_string(count) +
             " endpoint(s) modality unknown (custom model 或无识别 prefix), 已放行供 " + std::string(m) +
             " set-default verify 候选, 请确认所选 id 真是 " + std::string(m) + " endpoint: " + gofmt::FormatList(ids) +
             "\n";
    };
    auto listed = common::ListResourcesByType(ctx, *bound, detail->Type, modality, "set-default verify", warn,
                                              std::cerr);
    // Without a listing the id can be neither confirmed nor refuted, so nothing is stored. The
    // cause is kept on the new error, and the text names the flag that bypasses the check.
    if (!listed) {
      return Error::WithCause("set-default: inline verify failed: " + listed.error().Text() +
                                  " (pass --skip-verify to bypass)",
                              listed.error());
    }
    bool found = false;
    // The comparison is exact, including case, against the id with its blanks and quotes removed.
    for (const auto& r : *listed) found = found || r.ID == id;
    if (!found) return setDefaultNotFoundErr(id, detail->Type, modality);
  }
  // The lower-cased modality selects the slot, so VIDEO and video write the same default.
  if (Error err = profile::SetResourceDefault(*name, modality, id, deps.Environment())) return err;
  deps.Stderr() << "[zarncli] profile " << gofmt::Quote(*name) << " " << modality << " default 已设为 "
                << gofmt::Quote(id) << "\n";
  deps.Stderr().flush();
  return deps.Out(Object{{"profile", Str(*name)},
                         {"modality", Str(modality)},
                         {"new_default", Str(id)},
                         {"verified", Value::Bool(!skip)}});
}

namespace {

// The minimum and maximum bound the argument count: 0 and 1 for an optional argument, 1 and 1 for
// a required one. The bindings that read the first argument unconditionally depend on a minimum of
// 1.
common::Shortcut record(std::vector<std::string> path, std::string command, std::string usage, int min, int max,
                        bool skip_config, std::string desc, std::vector<common::Flag> flags, common::ExecuteFunc run) {
  common::Shortcut s;
  s.Kind = common::CommandKind::kStandard;
  s.Path = std::move(path);
  s.Command = std::move(command);
  s.ArgsUsage = std::move(usage);
  s.MinArgs = min;
  s.MaxArgs = max;
  s.SkipConfig = skip_config;
  s.Description = std::move(desc);
  s.Flags = std::move(flags);
  s.Execute = std::move(run);
  return s;
}

}  // namespace

// The path places a record: "list" appears under profile, under profile keys and under profile
// models, and the path tells the three apart. The run of `profile list` takes no options and is
// passed directly; the others are joined with their binding.
std::vector<common::Shortcut> MaintenanceShortcuts() {
  const std::vector<std::string> p = {"profile"};
  const std::vector<std::string> keys = {"profile", "keys"};
  const std::vector<std::string> models = {"profile", "models"};
  // Shared by the commands that resolve through target(), where an empty value selects the active
  // profile.
  const common::Flag target_flag = textFlag("profile", "Profile name (default: active)");
  // The config is skipped for commands that work on stored data. It is required for `keys
  // refresh`, `models refresh` and set-default, the three that can build a client for the profile.
  // The --to flag of rename must be given, but its value may be empty, which clears the label.
  return {
      record(p, "list", "", 0, 0, true, "List all profiles", {}, runList),
      record(p, "show", "[profile]", 0, 1, true, "Show profile detail (masked secrets, derived base_url)",
             {textFlag("profile", "Profile name (alternative to positional arg)")}, common::BindRun(bindShowOptions, runShow)),
      record(p, "use", "[profile]", 0, 1, true, "Switch active default profile", {},
             common::BindRun(bindUseOptions, runUse)),
      record(p, "rename", "<profile> --to <display-name>", 1, 1, true,
             "Set display name for a profile (can contain Chinese, spaces)",
             {textFlag("to", "Display name (can contain Chinese/spaces; empty string clears label)", "", true)},
             common::BindRun(bindRenameOptions, runRename)),
      record(p, "delete", "<profile>", 1, 1, true, "Delete a profile (must confirm with --yes for non-interactive)",
             {boolFlag("yes", "Skip interactive confirmation (inline-friendly)")},
             common::BindRun(bindDeleteOptions, runDelete)),
      record(keys, "list", "", 0, 0, true, "List API keys in current/specified profile (masked)", {target_flag},
             common::BindRun(bindTargetOptions, runKeysList)),
      record(keys, "use", "<index|api-key>", 1, 1, true,
             "Set default API key by 1-based index (from `keys list`) or full key", {target_flag},
             common::BindRun(bindKeysUseOptions, runKeysUse)),
      record(keys, "refresh", "", 0, 0, false, "Re-fetch API key list from control plane and update profile",
             {target_flag}, common::BindRun(bindTargetOptions, runKeysRefresh)),
      record(models, "list", "", 0, 0, true, "Show PlanTier + Resources default per modality", {target_flag},
             common::BindRun(bindTargetOptions, runModelsList)),
      record(models, "refresh", "", 0, 0, false,
             "Re-fetch text-model list, update Resources.Text.Default (take first)", {target_flag},
             common::BindRun(bindTargetOptions, runModelsRefresh)),
      record(p, "set-default", "<id>", 1, 1, false, "Set the default resource id for a modality on the active profile",
             {target_flag, textFlag("modality", "Modality: text | image | video", "text"),
              boolFlag("skip-verify", "Skip inline verify (bypass control-plane availability check)")},
             common::BindRun(bindSetDefaultOptions, runSetDefault)),
  };
}

}  // namespace zarn::profilecmd
