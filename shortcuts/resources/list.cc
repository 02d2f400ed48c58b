/*
 * Answers `resources list` by binding the flags, checking the modality, settling on one profile
 * and fetching what that profile can use. Shortcuts declares the command and joins bindListOptions
 * to runList, which does the work in order and returns the first error before printing anything.
 * The stored default is read separately from the config file and serves to mark the matching item.
 */
#include "shortcuts/resources/list.h"

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/service/profile/profile.h"
#include "internal/store/config_file.h"
#include "shortcuts/common/guards.h"
#include "shortcuts/common/resources.h"

namespace zarn::resources {

namespace {

using common::Deps;
using common::RuntimeContext;

// The stored default of the profile for the modality; empty when the file
// cannot be read or the profile is not in it.
std::string getCurrentDefault(const std::string& profile, std::string_view modality, const Env& env) {
  auto file = store::LoadConfigFile(env);
  if (!file) return "";
  auto it = file->Profiles.find(profile);
  if (it == file->Profiles.end() || !it->second) return "";
  const core::Resources& r = it->second->Resources;
  if (modality == "image") return r.Image.Default;
  if (modality == "video") return r.Video.Default;
  // Stands for every other modality; runList has already narrowed the value to three, so this is
  // `text`.
  return r.Text.Default;
}

}  // namespace

ListOptions bindListOptions(const RuntimeContext& rc) {
  return {.profile = rc.Str("profile"), .modality = rc.Str("modality")};
}

Error runList(const Ctx& ctx, const ListOptions& opts, const Deps& deps) {
  std::string modality = LowerASCII(TrimSpace(opts.modality));
  // Covers a flag given as blank, which bypasses the declared default. Case and outer spaces do
  // not matter either: ` Image ` becomes `image`.
  if (modality.empty()) modality = "text";
  if (modality != "text" && modality != "image" && modality != "video") {
    return Error::New("--modality must be one of text / image / video, got " + gofmt::Quote(modality));
  }
  auto profile = common::ResolveTargetProfile(&deps, opts.profile, deps.Environment());
  if (!profile) return profile.error();
  auto detail = profile::GetProfile(*profile, deps.Environment());
  if (!detail) return detail.error();
  // The listing must go through a factory for the resolved profile, which may differ from the one
  // this run started with.
  auto factory = deps.RebuildFactoryForProfile(*profile);
  if (!factory) return Error::New("resources list: no factory");
  const std::string current = getCurrentDefault(*profile, modality, deps.Environment());

  // Builds the notice for resources whose modality could not be recognised; they stay in the list
  // and the user is told their ids.
  auto warn = [](size_t count, std::string_view m, const std::vector<std::string>& ids) {
    return "[zarncli] warn: " + std::to_string(count) +
           " endpoint(s) modality unknown (custom model 或无识别 prefix), 已放行进 " + std::string(m) +
           " list 由用户核对: " + gofmt::FormatList(ids) + "\n";
  };
  auto listed =
      common::ListResourcesByType(ctx, *factory, detail->Type, modality, "resources list", warn, deps.Stderr());
  if (!listed) return listed.error();

  nlohmann::json items = nlohmann::json::array();
  for (const auto& r : *listed) {
    nlohmann::json item = {{"id", r.ID}, {"modality", r.Modality}, {"modality_confidence", r.Confidence}};
    // Without the check for empty, an item with an empty id would count as the default when none
    // is stored. The member is left out, not false, for other items.
    if (!current.empty() && r.ID == current) item["is_default"] = true;
    items.push_back(std::move(item));
  }
  // `current_default` is printed as stored, even if no listed item has that id.
  const nlohmann::json out = {{"profile", *profile},       {"type", detail->Type},
                              {"modality", modality},      {"items", items},
                              {"current_default", current}, {"item_count", listed->size()}};
  return deps.Out(out);
}

std::vector<common::Shortcut> Shortcuts() {
  common::Shortcut s;
  s.Kind = common::CommandKind::kStandard;
  s.Path = {"resources"};
  s.Command = "list";
  s.MaxArgs = 0;
  s.Description = "List available resources for the active profile (real-time, no cache)";
  s.Flags = {
      common::Flag{"profile", "Profile name (default: active)", "", common::FlagType::kString},
      common::Flag{"modality", "Modality: text | image | video", "text", common::FlagType::kString},
  };
  s.Execute = common::BindRun(bindListOptions, runList);
  return {s};
}

}  // namespace zarn::resources
