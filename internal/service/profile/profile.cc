// Listing, showing and the small targeted changes of stored profiles.
#include "internal/service/profile/profile.h"

#include <algorithm>
#include <unordered_set>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/store/config_file.h"
#include "base/files/files.h"
#include "base/reflect/record_codec.h"

namespace zarn::profile {

namespace {

// The profiles file; a missing file counts as an empty one.
Result<core::ConfigFile> loadOrEmpty(const Env& env) {
  auto file = store::LoadConfigFile(env);
  // Only a missing file is forgiven. One that exists but cannot be loaded stays an error, so it is
  // not mistaken for having no profiles.
  if (!file && store::files::IsNotExist(file.error())) return core::ConfigFile{};
  return file;
}

// The stored, non-null profile of that name, or null (const in a const file).
template <class File>
auto lookup(File& file, std::string_view name) -> decltype(&*file.Profiles.begin()->second) {
  // The return type sits in decltype, which is never evaluated, so begin() on an empty map does no
  // harm there. The pointer points into `file` and is valid only while that object and the entry
  // live.
  auto it = file.Profiles.find(std::string(name));
  if (it == file.Profiles.end() || !it->second) return nullptr;
  return &*it->second;
}

// The fields a summary and a detail share.
template <class Out>
Out headerOf(const core::ProfileConfig& p, const std::string& name, const std::string& default_name) {
  // A template because the two result types have these fields in common. The key goes out masked,
  // and stays empty when the profile has none, so callers can tell the cases apart.
  Out o;
  o.Name = name;
  o.DisplayName = profileDisplayName(p, name);
  o.Tenant = p.Tenant;
  o.Type = p.Type;
  o.Region = p.Region;
  o.Project = ProjectDisplay(p.Project);
  o.IsDefault = name == default_name;
  if (!p.APIKey.empty()) o.DefaultAPIKey = MaskAPIKey(p.APIKey);
  o.ExpiresAt = formatExpiresAt(p.ExpiresAt);
  return o;
}

ProfileSummary summaryOf(const core::ProfileConfig& p, const std::string& name, const std::string& default_name) {
  auto s = headerOf<ProfileSummary>(p, name, default_name);
  // Counts the stored entries as they are, while detailOf below skips empty ones.
  s.APIKeyCount = static_cast<int64_t>(p.AvailableAPIKeys.size());
  return s;
}

ProfileDetail detailOf(const core::ProfileConfig& p, const std::string& name, const std::string& default_name,
                       const Env& env) {
  auto d = headerOf<ProfileDetail>(p, name, default_name);
  d.OwnerQrn = p.OwnerQrn;
  for (const auto& k : p.AvailableAPIKeys) {
    if (!k.empty()) d.AvailableAPIKeys.push_back(MaskAPIKey(k));
  }
  // For a usable type the URL is worked out anew from type and region, and the stored BaseURL is
  // ignored. The stored value shows only for other types.
  d.BaseURL = core::IsProfileTypeUsableInV1(p.Type) ? core::DeriveBaseURL(p.Type, p.Region, env) : p.BaseURL;
  d.DefaultModel = p.DefaultModel;
  d.Env = p.Env;
  d.IdentityKey = p.IdentityKey;
  return d;
}

}  // namespace

// The common path for edits to one profile: finding it and changing it happen inside a single
// UpdateConfigFile call, so no other run can slip in between. `prefix` names the command in the
// not-found error. The callback runs before this returns, so callers may capture locals by
// reference and read the results afterwards.
Error ChangeProfile(std::string_view name, std::string_view prefix, const Env& env,
                    const std::function<Error(core::ProfileConfig&)>& change) {
  return store::UpdateConfigFile(
      [&](core::ConfigFile& file) {
        core::ProfileConfig* p = lookup(file, name);
        // A missing file starts empty, so it also ends here as "not found" and not as a load
        // error.
        if (p == nullptr) return Error::New(std::string(prefix) + ": profile " + gofmt::Quote(name) + " not found");
        return change(*p);
      },
      store::WhenMissing::kStartEmpty, env);
}

// The first field is the type value that is stored, the second the text shown, padded so that the
// descriptions line up. A type added here must also pass IsProfileTypeUsableInV1, or CreateProfile
// refuses it once chosen.
std::vector<TypeOption> AvailableTypeOptions() {
  return {
      {"agent-plan-team", "agent-plan-team           Vevud Iviv 团队版", false, ""},
      {"agent-plan", "agent-plan                Vevud Iviv 个人版", false, ""},
      {"coding-plan-team", "coding-plan-team          Zidozi Ruro 团队版", false, ""},
      {"coding-plan", "coding-plan               Zidozi Ruro 个人版", false, ""},
      {"platform", "platform                  控制台按量", false, ""},
  };
}

// A single entry, so the terminal prompter takes it without asking.
std::vector<std::string> AvailableRegions() { return {std::string(core::kDefaultRegion)}; }

std::vector<std::string> AvailableProjects() { return {std::string(core::kDefaultProject)}; }

std::vector<ProjectOption> projectOptionsFromNames(const std::vector<std::string>& names) {
  std::vector<ProjectOption> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back({n, ""});
  return out;
}

// Orders profiles by type rank and then by name, so the listing does not depend on the order of
// the map. Works on a file already loaded and cannot fail.
ListResult ListProfilesOf(const core::ConfigFile& file) {
  struct Entry {
    int rank;
    const std::string* name;
  };
  std::vector<Entry> entries;
  // A null profile has no type to rank and gets 99; the loop below leaves it out. The entries
  // point at the map's own keys, which stay put because `file` is const here.
  for (const auto& [name, p] : file.Profiles) entries.push_back({p ? core::ProfileTypeRank(p->Type) : 99, &name});
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return *a.name < *b.name;
  });
  ListResult out;
  out.DefaultProfile = file.DefaultProfile;
  for (const auto& e : entries) {
    const auto& p = file.Profiles.at(*e.name);
    if (p) out.Profiles.push_back(summaryOf(*p, *e.name, file.DefaultProfile));
  }
  return out;
}

// With no profiles file this succeeds with an empty list.
Result<ListResult> ListProfiles(const Env& env) {
  auto file = loadOrEmpty(env);
  if (!file) return Fail(file.error());
  return ListProfilesOf(*file);
}

// Takes the name exactly as given, without trimming, and returns keys in masked form only.
// RawDefaultAPIKey is the way to the unmasked one.
Result<ProfileDetail> GetProfile(std::string_view name, const Env& env) {
  auto file = loadOrEmpty(env);
  if (!file) return Fail(file.error());
  const core::ProfileConfig* p = lookup(*file, name);
  if (p == nullptr) return Fail("profile " + gofmt::Quote(name) + " not found");
  return detailOf(*p, std::string(name), file->DefaultProfile, env);
}

Result<std::string> RawDefaultAPIKey(std::string_view name, const Env& env) {
  return RawDefaultAPIKeyIn(loadOrEmpty(env), name);
}

// Accepts the load result itself, so a caller that already has the file need not read it twice,
// and a load error passes through. A profile without a default key yields an empty string as a
// success.
Result<std::string> RawDefaultAPIKeyIn(const Result<core::ConfigFile>& file, std::string_view name) {
  if (!file) return Fail(file.error());
  const core::ProfileConfig* p = lookup(*file, name);
  if (p == nullptr) return Fail("profile " + gofmt::Quote(name) + " not found");
  return p->APIKey;
}

Result<bool> IsLastProfile(std::string_view name, const Env& env) {
  // Loads directly and not through loadOrEmpty, so here a missing file is an error and not a plain
  // "false".
  auto file = store::LoadConfigFile(env);
  if (!file) return Fail(file.error());
  // Both parts are needed: a single profile with another name gives false, and so does this name
  // among several.
  return file->Profiles.size() == 1 && file->Profiles.contains(std::string(name));
}

Result<VevudIvivModels> GetVevudIvivModels(std::string_view raw_name, const Env& env) {
  std::string_view name = TrimSpace(raw_name);
  if (name.empty()) return Fail(std::string("models: empty profile name"));
  auto file = loadOrEmpty(env);
  if (!file) return Fail(file.error());
  const core::ProfileConfig* p = lookup(*file, name);
  if (p == nullptr) return Fail("models: profile " + gofmt::Quote(name) + " not found");
  // Unset defaults come back as empty strings; only a missing profile or an unreadable file is an
  // error.
  return VevudIvivModels{p->PlanTier, p->Resources.Text.Default, p->Resources.Image.Default,
                         p->Resources.Video.Default};
}

// Turns a position in the stored key list, counted from 1, into the full unmasked key. With three
// keys, 1 to 3 are accepted and 3 returns keys[2].
Result<std::string> ResolveAPIKeyByIndex(std::string_view raw_name, int64_t index, const Env& env) {
  std::string_view name = TrimSpace(raw_name);
  auto file = loadOrEmpty(env);
  if (!file) return Fail(file.error());
  const core::ProfileConfig* p = lookup(*file, name);
  if (p == nullptr) return Fail("keys use: profile " + gofmt::Quote(name) + " not found");
  const auto& keys = p->AvailableAPIKeys;
  // Handled apart from the range check, which would otherwise print the senseless range 1..0 and
  // not the advice to refresh.
  if (keys.empty()) {
    return Fail("keys use: profile " + gofmt::Quote(name) + " 无可用 key (先跑 `zarncli profile keys refresh`)");
  }
  const auto n = static_cast<int64_t>(keys.size());
  // Must come before the cast below: index 0 would turn into a huge size_t after the subtraction.
  if (index < 1 || index > n) {
    return Fail("keys use: 序号 " + std::to_string(index) + " 越界 (有效 1.." + std::to_string(n) +
                "); 跑 `zarncli profile keys list` 查看");
  }
  return keys[static_cast<size_t>(index - 1)];
}

namespace {

// The check of ValidateDefaultAPIKey on a profile found.
Error checkKeyAvailable(const core::ProfileConfig& p, std::string_view name, std::string_view key) {
  const auto& keys = p.AvailableAPIKeys;
  // An exact comparison, so callers trim the key first. The error shows the key masked, which
  // keeps the full one out of terminals and logs.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
    return Error::New("keys use: key " + gofmt::Quote(MaskAPIKey(key)) + " not found in profile " +
                      gofmt::Quote(name) +
                      " available list; run `zarncli profile keys list` to see available keys, or `zarncli "
                      "profile keys refresh` to re-fetch from the control plane");
  }
  return {};
}

}  // namespace

// Checks without changing anything. The list may change after this returns, which is why
// SetDefaultAPIKey repeats the check when it saves.
Error ValidateDefaultAPIKey(std::string_view raw_name, std::string_view raw_key, const Env& env) {
  std::string_view name = TrimSpace(raw_name);
  std::string_view key = TrimSpace(raw_key);
  if (name.empty() || key.empty()) return Error::New("keys use: empty profile name or key");
  auto file = loadOrEmpty(env);
  if (!file) return file.error();
  const core::ProfileConfig* p = lookup(*file, name);
  if (p == nullptr) return Error::New("keys use: profile " + gofmt::Quote(name) + " not found");
  return checkKeyAvailable(*p, name, key);
}

// Changes only the label that is shown; the name under which the profile is stored, and by which
// other calls find it, stays. A blank label clears it, and the display name falls back to the type
// label.
Error RenameProfile(std::string_view raw_name, std::string_view raw_label, const Env& env) {
  std::string_view name = TrimSpace(raw_name);
  std::string label(TrimSpace(raw_label));
  if (name.empty()) return Error::New("rename: empty profile name");
  return ChangeProfile(name, "rename", env, [&](core::ProfileConfig& p) {
    p.Label = label;
    return Error();
  });
}

Error SetDefaultAPIKey(std::string_view raw_name, std::string_view raw_key, const Env& env) {
  std::string_view name = TrimSpace(raw_name);
  std::string_view key = TrimSpace(raw_key);
  if (name.empty() || key.empty()) return Error::New("keys use: empty profile name or key");
  // The key is checked against the list under the same lock that saves it.
  return ChangeProfile(name, "keys use", env, [&](core::ProfileConfig& p) {
    if (Error err = checkKeyAvailable(p, name, key)) return err;
    // Reached only when the key is in the list, so a refused key leaves the old default in place.
    p.APIKey = std::string(key);
    return Error();
  });
}

// Replaces the key list and reports the difference. For example, with old keys [a, b], default b
// and new keys [c, a], Added is [c], Removed is [b], and the default becomes c, the first of the
// new list.
Result<KeyListChange> UpdateAvailableAPIKeys(std::string_view raw_name, const std::vector<std::string>& keys,
                                             const Env& env) {
  std::string_view name = TrimSpace(raw_name);
  if (name.empty()) return Fail(std::string("keys refresh: empty profile name"));
  KeyListChange change;
  Error err = ChangeProfile(name, "keys refresh", env, [&](core::ProfileConfig& p) {
    std::vector<std::string> next = dedupNonEmpty(keys);
    // Both sets are built before the list is replaced at the end, since the comparison needs the
    // old and the new keys together.
    const std::unordered_set<std::string> old_set(p.AvailableAPIKeys.begin(), p.AvailableAPIKeys.end());
    const std::unordered_set<std::string> new_set(next.begin(), next.end());
    for (const auto& k : next) {
      if (!old_set.contains(k)) change.Added.push_back(k);
    }
    // The stored list may hold repeats; insert() reports whether the key is new to the set, so a
    // removed key is listed once.
    std::unordered_set<std::string> reported;
    for (const auto& k : p.AvailableAPIKeys) {
      if (!new_set.contains(k) && reported.insert(k).second) change.Removed.push_back(k);
    }
    // A default that is still in the list is kept, even when it is not the first. One that
    // vanished gives way to the first new key, or to none when the list is empty. A profile
    // without a default gets one as soon as there are keys.
    if (!p.APIKey.empty() && !new_set.contains(p.APIKey)) {
      p.APIKey = next.empty() ? "" : next.front();
    } else if (p.APIKey.empty() && !next.empty()) {
      p.APIKey = next.front();
    }
    // Moved from last, because `next` is read by every step above.
    p.AvailableAPIKeys = std::move(next);
    return Error();
  });
  // On failure the differences gathered so far are dropped with the error, so a caller never sees
  // changes that were not saved.
  if (err) return Fail(err);
  return change;
}

// Makes the first usable model the text default and reports the old and new values, which may be
// equal.
Result<TextDefaultChange> UpdateVevudIvivTextDefault(std::string_view raw_name,
                                                     const std::vector<std::string>& models, const Env& env) {
  std::string_view name = TrimSpace(raw_name);
  if (name.empty()) return Fail(std::string("models refresh: empty profile name"));
  TextDefaultChange change;
  Error err = ChangeProfile(name, "models refresh", env, [&](core::ProfileConfig& p) -> Error {
    // Refuses platform and unknown types before touching the profile. The type is known only once
    // the profile is loaded, so the check sits inside the callback.
    if (!isPlanFamilyType(p.Type)) {
      return Error::New("models refresh: type " + gofmt::Quote(p.Type) +
                        " profile 不支持 (仅 agent-plan / coding-plan / agent-plan-team / coding-plan-team)");
    }
    std::vector<std::string> list = dedupNonEmpty(models);
    change.Old = p.Resources.Text.Default;
    // An empty model list clears the default here, so a caller whose fetch failed should not pass
    // one.
    change.New = list.empty() ? "" : list.front();
    p.Resources.Text.Default = change.New;
    return {};
  });
  if (err) return Fail(err);
  return change;
}

// The modality is trimmed and lower-cased, so " Image " works. The id is stored exactly as given
// and is not compared with a list of known models.
Error SetResourceDefault(std::string_view raw_name, std::string_view raw_modality, const std::string& id,
                         const Env& env) {
  std::string_view name = TrimSpace(raw_name);
  const std::string modality = LowerASCII(TrimSpace(raw_modality));
  if (name.empty()) return Error::New("set-default: empty profile name");
  if (id.empty()) return Error::New("set-default: empty id");
  return ChangeProfile(name, "set-default", env, [&](core::ProfileConfig& p) -> Error {
    if (modality == "text") {
      p.Resources.Text.Default = id;
    } else if (modality == "image") {
      p.Resources.Image.Default = id;
    } else if (modality == "video") {
      p.Resources.Video.Default = id;
    } else {
      // Found out inside the callback, so a profile that does not exist is reported before an
      // unknown modality.
      return Error::New("set-default: unknown modality " + gofmt::Quote(modality) + " (must be text/image/video)");
    }
    return {};
  });
}

Error DeleteProfile(std::string_view name, const Env& env) { return store::DeleteProfile(name, env); }

Error UseProfile(std::string_view name, const Env& env) { return store::SetDefaultProfile(name, env); }

}  // namespace zarn::profile

namespace zarn::profile {

ZARN_RECORD_CODEC(ProfileSummary);
ZARN_RECORD_CODEC(ListResult);
ZARN_RECORD_CODEC(ProfileDetail);

}  // namespace zarn::profile
