/*
 * Finds API keys through the platform invoker and turns the listed items into statuses, clear-text
 * keys or SIDs. List chooses the lookup: a scene set by an option wins, otherwise the identity's
 * root flag, user id and user name are tried in that order. DescribeStatus and FetchActiveRaw
 * build on List, while FetchAndSelect starts from the identity lookup directly because it needs
 * the listed items themselves. Clear text takes a separate getRawKey call per key, made after
 * inactive keys are dropped. No results are kept between calls.
 */
#include "internal/service/apikey/apikey.h"

#include "internal/apis/call.h"
#include "internal/apis/errors.h"
#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/reflect/record_codec.h"
#include "base/text/mask.h"
#include "sdk/halvex/halvexerr/halvexerr.h"

namespace zarn::apikey {

namespace {

namespace wire = apis::apikey;

constexpr std::string_view kCreatedByTag = "sys:zarn:createdBy";

// The first page (up to 100 keys) of the listing, filtered on the platform
// by `filter` when given.
Result<std::vector<wire::ApiKeyItem>> listKeys(const Ctx& ctx, apis::RawInvoker& invoker,
                                                std::optional<wire::ListApiKeyFilter> filter,
                                                const std::string& project) {
  wire::ListApiKeysRequest req;
  req.ProjectName = project;
  req.PageNumber = 1;
  req.PageSize = 100;
  req.Filter = std::move(filter);
  auto resp = apis::Call(ctx, invoker, wire::ListApiKeys(), req);
  if (!resp) return Fail(resp.error());
  // A reply without a result counts as an empty listing here, whereas getRawKey treats the same
  // situation as an error.
  if (!resp->Result) return std::vector<wire::ApiKeyItem>{};
  return std::move(resp->Result->Items);
}

// An id of 0 or below yields no filter, which would list the whole project. The caller passes ids
// that parseUserID has already proved positive.
std::optional<wire::ListApiKeyFilter> userFilter(int64_t user_id) {
  if (user_id <= 0) return std::nullopt;
  wire::ListApiKeyFilter f;
  f.UserId = user_id;
  return f;
}

// Keeps the wire items rather than KeyStatus, because the pick list needs their tags to name the
// creator and KeyStatus has none.
struct Listing {
  std::string scope;
  std::vector<wire::ApiKeyItem> items;
};

// The identity plays no part here: the scene alone filters the listing, and a scene "x" is
// reported under the scope "agent_plan_x".
Result<Listing> listPersonalKeysWithScene(const Ctx& ctx, apis::RawInvoker& invoker, const std::string& scene,
                                          const std::string& project) {
  wire::ListApiKeyFilter f;
  f.Scene = scene;
  auto items = listKeys(ctx, invoker, f, project);
  if (!items) return Fail(Wrap("获取 Vevud Iviv API Key 失败", items.error()));
  return Listing{"agent_plan_" + scene, std::move(*items)};
}

// The comparison is exact and case-sensitive. Items without a usable creator tag compare as an
// empty name, so the caller must pass a non-empty one.
std::vector<wire::ApiKeyItem> filterByCreatedByName(const std::vector<wire::ApiKeyItem>& items,
                                                    std::string_view name) {
  std::vector<wire::ApiKeyItem> out;
  for (const auto& item : items) {
    if (createdByName(item) == name) out.push_back(item);
  }
  return out;
}

// The first rule that applies decides, and the scope records which one it was. Root lists without
// a filter; a valid user id is filtered by the platform; a user name is matched here against the
// creator tags.
Result<Listing> listPersonalKeys(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                                 const std::string& project) {
  if (identity.IsRoot) {
    auto items = listKeys(ctx, invoker, std::nullopt, project);
    if (!items) return Fail(Wrap("获取 API Key 失败", items.error()));
    return Listing{"root", std::move(*items)};
  }
  if (auto uid = parseUserID(identity.UserID)) {
    auto items = listKeys(ctx, invoker, userFilter(*uid), project);
    if (!items) return Fail(Wrap("获取个人 API Key 失败", items.error()));
    return Listing{"personal", std::move(*items)};
  }
  std::string_view name = TrimSpace(identity.UserName);
  if (!name.empty()) {
    auto items = listKeys(ctx, invoker, std::nullopt, project);
    if (!items) return Fail(Wrap("获取 API Key 失败", items.error()));
    auto mine = filterByCreatedByName(*items, name);
    if (!mine.empty()) return Listing{"personal_by_name", std::move(mine)};
    // No tag matched the name, so the whole listing is returned, and the scope is the caller's
    // sign that the items were not narrowed to this user. The items are still intact because
    // filterByCreatedByName copies.
    return Listing{"project_fallback", std::move(*items)};
  }
  return Fail(std::string("无法识别当前用户身份"));
}

KeyStatus statusOf(const wire::ApiKeyItem& item) {
  KeyStatus s;
  s.ID = item.Id;
  s.UserID = item.UserId;
  s.Key = item.Key;
  s.Name = item.Name;
  s.Status = item.Status;
  s.Active = item.Status == "Active";
  s.ProjectName = item.ProjectName;
  // A missing SID becomes an empty string, which the record's kOmitEmpty flag then leaves out of
  // the output.
  s.SID = item.SID.value_or("");
  return s;
}

// The clear text of one listed key.
Result<std::string> getRawKey(const Ctx& ctx, apis::RawInvoker& invoker, int64_t id, std::string_view project) {
  wire::GetRawApiKeyRequest req;
  req.Id = id;
  // A blank project is left unset in the request instead of being sent as an empty name.
  if (std::string_view p = TrimSpace(project); !p.empty()) req.ProjectName = std::string(p);
  auto resp = apis::Call(ctx, invoker, wire::GetRawApiKey(), req);
  if (!resp) return Fail(Wrap("获取 API Key 明文失败", resp.error()));
  if (!resp->Result || resp->Result->ApiKey.empty()) return Fail(std::string("API Key 明文为空"));
  return std::move(resp->Result->ApiKey);
}

std::vector<wire::ApiKeyItem> filterActive(const std::vector<wire::ApiKeyItem>& items) {
  std::vector<wire::ApiKeyItem> out;
  for (const auto& item : items) {
    if (item.Status == "Active") out.push_back(item);
  }
  return out;
}

// Asks which of the candidates to use; any failure of the pick list (no
// terminal included) is "选择取消".
Result<size_t> promptSelect(tui::Prompter* prompter, const std::vector<wire::ApiKeyItem>& items) {
  if (prompter == nullptr) return Fail(std::string("选择取消"));
  std::vector<std::string> labels;
  labels.reserve(items.size());
  // Labels are built in item order without skipping, so the index that comes back from the prompt
  // is also an index into items.
  for (const auto& item : items) {
    std::string label = item.Name + "  " + item.Key;
    if (std::string by = createdByName(item); !by.empty()) label += "  (by " + by + ")";
    labels.push_back(std::move(label));
  }
  auto idx = prompter->Select("请选择 API Key", "", labels, 0, 0);
  // The range check matters because FetchAndSelect indexes its active list with this result
  // directly.
  if (!idx || *idx >= items.size()) return Fail(std::string("选择取消"));
  return *idx;
}

std::string consoleAPIKeyLink(const Env& env) {
  return hosts::Get(hosts::kConsole, env) + "/zarn/region:zarn+cn-beijing/apiKey";
}

// Binds the free functions to one invoker; shared ownership keeps that invoker alive for as long
// as the service exists.
class service final : public Service {
 public:
  explicit service(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}
  Result<ListResult> ListPersonalKeys(const Ctx& ctx, const Identity& identity) override {
    return List(ctx, *invoker_, identity);
  }
  Result<std::string> ResolveSID(const Ctx& ctx, std::string_view key) override {
    // The namespace must be spelled out: inside the class, a plain ResolveSID would name this
    // two-argument member and hide the free function.
    return apikey::ResolveSID(ctx, *invoker_, key);
  }

 private:
  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<service>(std::move(invoker));
}

// The error is built on first use and lives until the program ends, so the returned reference
// stays valid.
const Error& ErrSIDNotFound() {
  static const Error err = Error::New("api key sid not found or not owned by caller");
  return err;
}

// An empty vector is a success: it means that no key was active, or that the active ones were
// unreadable to the caller or blank.
Result<std::vector<std::string>> FetchActiveRaw(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                                                const std::vector<Option>& options) {
  auto list = List(ctx, invoker, identity, options);
  if (!list) return Fail(list.error());
  std::vector<std::string> keys;
  for (const auto& item : list->Items) {
    if (!item.Active) continue;
    auto raw = getRawKey(ctx, invoker, item.ID, item.ProjectName);
    if (!raw) {
      if (isAccessDeniedErr(raw.error())) continue;
      return Fail(raw.error());
    }
    if (IsBlank(*raw)) continue;
    keys.push_back(std::move(*raw));
  }
  return keys;
}

Result<SelectedKey> FetchAndSelect(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                                   tui::Prompter* prompter, const Env& env) {
  auto listing = listPersonalKeys(ctx, invoker, identity, "");
  if (!listing) return Fail(listing.error());
  auto active = filterActive(listing->items);
  if (active.empty()) {
    return Fail("未找到可用的个人 API Key，请前往控制台创建后重试:\n  " + consoleAPIKeyLink(env));
  }
  // With a single candidate no question is asked, so a null prompter is fine here, and an
  // access-denied failure is returned as it is.
  if (active.size() == 1) {
    auto raw = getRawKey(ctx, invoker, active[0].Id, active[0].ProjectName);
    if (!raw) return Fail(raw.error());
    return SelectedKey{std::move(*raw), active[0].Id, active[0].ProjectName};
  }
  auto chosen = promptSelect(prompter, active);
  if (!chosen) return Fail(chosen.error());
  // The chosen key is tried first, then the others in list order: with ids 1, 2, 3 and 2 chosen,
  // the order is 2, 1, 3. The pointers refer into active, which must not change while they are in
  // use.
  std::vector<const wire::ApiKeyItem*> order = {&active[*chosen]};
  for (const auto& item : active) {
    if (item.Id != active[*chosen].Id) order.push_back(&item);
  }
  Error last;
  for (const auto* item : order) {
    auto raw = getRawKey(ctx, invoker, item->Id, item->ProjectName);
    if (raw) return SelectedKey{std::move(*raw), item->Id, item->ProjectName};
    // Access denied alone moves on to the next candidate. The key returned may therefore differ
    // from the one picked, and its id and project are returned with it.
    if (!isAccessDeniedErr(raw.error())) return Fail(raw.error());
    last = raw.error();
  }
  // The list always holds at least the chosen key, so last has been set by the time this is
  // reached.
  return Fail(Error::WithCause("所有候选 API Key 都无法读取明文 (最后一次错误: " + last.Text() + ")", last));
}

Result<std::string> ResolveSID(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view raw_key) {
  std::string_view key = TrimSpace(raw_key);
  if (key.empty()) return Fail(std::string("ResolveSID: empty api key"));
  wire::GetApiKeySIDRequest req;
  req.ApiKey = std::string(key);
  auto resp = apis::Call(ctx, invoker, wire::GetApiKeySID(), req);
  if (!resp) {
    // Not-found failures become the shared error value, while others keep their cause under a
    // wrapper, so callers can tell an unknown key from a failed call.
    if (isNotFoundErr(resp.error())) return Fail(ErrSIDNotFound());
    return Fail(Wrap("ResolveSID: BFF call failed", resp.error()));
  }
  if (!resp->Result || !resp->Result->SID || IsBlank(*resp->Result->SID)) return Fail(ErrSIDNotFound());
  return *resp->Result->SID;
}

Option WithScene(std::string_view scene) {
  // The trimmed text is copied into the function, since the view's storage may be gone by the time
  // List applies the option.
  return [s = std::string(TrimSpace(scene))](listOptions& o) { o.scene = s; };
}

Option WithProjectOverride(std::string_view project) {
  return [p = std::string(TrimSpace(project))](listOptions& o) { o.projectOverride = p; };
}

Result<ListResult> List(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                        const std::vector<Option>& options) {
  listOptions o;
  for (const auto& apply : options) {
    // Options run in order, so a later one overrides an earlier one. An empty std::function is
    // skipped because calling it would throw.
    if (apply) apply(o);
  }
  auto listing = o.scene.empty() ? listPersonalKeys(ctx, invoker, identity, o.projectOverride)
                                 : listPersonalKeysWithScene(ctx, invoker, o.scene, o.projectOverride);
  if (!listing) return Fail(listing.error());
  ListResult out;
  out.Scope = listing->scope;
  for (const auto& item : listing->items) out.Items.push_back(statusOf(item));
  return out;
}

Result<StatusSummary> DescribeStatus(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                                     std::string_view current, const std::vector<Option>& options) {
  auto list = List(ctx, invoker, identity, options);
  if (!list) return Fail(list.error());
  std::string_view key = TrimSpace(current);
  StatusSummary out;
  out.Scope = list->Scope;
  for (auto& item : list->Items) {
    // The first match becomes Current and any later match goes to Others. An empty local key
    // matches nothing, so Current then stays unset and the whole listing lands in Others.
    if (!out.Current && keyMatchesMaskedValue(key, item.Key)) {
      out.Current = std::move(item);
      out.CurrentMatchedList = true;
    } else {
      out.Others.push_back(std::move(item));
    }
  }
  // A local key that the listing does not show is still reported, masked and with status
  // "Unknown"; CurrentMatchedList stays false to mark the difference.
  if (!out.Current && !key.empty()) {
    KeyStatus unknown;
    unknown.Key = maskKey(key);
    unknown.Status = "Unknown";
    out.Current = std::move(unknown);
  }
  return out;
}

// Zero and negative numbers such as "-5" count as no id, which sends listPersonalKeys on to the
// user name.
std::optional<int64_t> parseUserID(std::string_view user_id) {
  if (IsBlank(user_id)) return std::nullopt;
  auto v = ParseInt64(user_id);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

// A value "a/b/ann" gives "ann". The first creator tag settles the answer even when it has no
// slash, in which case the name is empty and later tags are not looked at.
std::string createdByName(const apis::apikey::ApiKeyItem& item) {
  for (const auto& tag : item.Tags) {
    if (tag.Key != kCreatedByTag) continue;
    auto slash = tag.Value.rfind('/');
    if (slash == std::string::npos) return "";
    return tag.Value.substr(slash + 1);
  }
  return "";
}

bool keyMatchesMaskedValue(std::string_view raw_current, std::string_view raw_listed) {
  std::string_view current = TrimSpace(raw_current);
  std::string_view listed = TrimSpace(raw_listed);
  if (current.empty() || listed.empty()) return false;
  if (current == listed) return true;
  auto star = listed.find('*');
  if (star == std::string_view::npos) return false;
  std::string_view prefix = listed.substr(0, star);
  auto after = listed.find_first_not_of('*', star);
  std::string_view suffix = after == std::string_view::npos ? std::string_view() : listed.substr(after);
  // The length check keeps head and tail from sharing characters: for a listed "ab*bc", the key
  // "abc" starts and ends correctly but has 3 characters, fewer than the 4 required. "abXbc"
  // matches.
  return current.size() >= prefix.size() + suffix.size() && current.starts_with(prefix) &&
         current.ends_with(suffix);
}

std::string maskKey(std::string_view key) { return text::MaskSecret(key, text::MaskRule::kListedKey); }

// Typed payloads are checked along the whole chain first. The text search then covers errors that
// carry neither payload type, or whose payload did not match.
bool isNotFoundErr(const Error& err) {
  if (!err) return false;
  bool found = WalkChain(err, [](const Error& e) {
    if (const auto* p = e.Payload<apis::ResponseMetadataError>()) {
      return p->StatusCode == 404 || p->Code.starts_with("NotFound");
    }
    if (const auto* p = e.Payload<halvex::halvexerr::Info>()) {
      return p->status_code == 404 || p->code.starts_with("NotFound");
    }
    return false;
  });
  if (found) return true;
  const std::string& text = err.Text();
  return text.find("NotFound") != std::string::npos || text.find("404") != std::string::npos;
}

// The decision rests on the message text, lowered first so that "AccessDenied" matches.
// FetchActiveRaw and FetchAndSelect rely on it to pass over a key, so the wrapping in getRawKey
// has to preserve the cause's wording.
bool isAccessDeniedErr(const Error& err) {
  if (!err) return false;
  std::string text = LowerASCII(err.Text());
  return text.find("accessdenied") != std::string::npos || text.find("not authorized") != std::string::npos;
}

}  // namespace zarn::apikey

namespace zarn::apikey {

ZARN_RECORD_CODEC(KeyStatus);
ZARN_RECORD_CODEC(ListResult);
ZARN_RECORD_CODEC(StatusSummary);

}  // namespace zarn::apikey
