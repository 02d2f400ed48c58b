// API-key lookups over the platform invoker: the keys of the signed-in user
// (by root flag, user id, or creator name), their clear text, a choice among
// them, the SID behind a key, and how a key held locally stands among them.
// The control plane lists keys masked, so a local key matches a listed one by
// its visible head and tail; the clear text comes only from one read per key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/apis/apikey/apikey.h"
#include "internal/apis/registry.h"
#include "internal/tui/prompt.h"
#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::apikey {

// Who is asking: filled from the run's configuration or the sign-in facts.
struct Identity {
  std::string UserID;  // a decimal user id, or empty
  bool IsRoot = false;
  std::string UserName;
};

// One key as shown to the user.
struct KeyStatus {
  int64_t ID = 0;
  int64_t UserID = 0;
  std::string Key;
  std::string Name;
  std::string Status;
  bool Active = false;
  std::string ProjectName;
  std::string SID;
};
ZARN_RECORD(KeyStatus,
            ZARN_FIELD(ID, "id", kOmitEmpty),
            ZARN_FIELD(UserID, "user_id", kOmitEmpty),
            ZARN_FIELD(Key, "key"),
            ZARN_FIELD(Name, "name", kOmitEmpty),
            ZARN_FIELD(Status, "status"),
            ZARN_FIELD(Active, "active"),
            ZARN_FIELD(ProjectName, "project_name", kOmitEmpty),
            ZARN_FIELD(SID, "sid", kOmitEmpty));

struct ListResult {
  std::string Scope;  // "root", "personal", "personal_by_name", "project_fallback", "agent_plan_<scene>"
  std::vector<KeyStatus> Items;
};
ZARN_RECORD(ListResult, ZARN_FIELD(Scope, "scope"), ZARN_FIELD(Items, "items"));

struct StatusSummary {
  std::string Scope;
  std::optional<KeyStatus> Current;
  bool CurrentMatchedList = false;
  std::vector<KeyStatus> Others;
};
ZARN_RECORD(StatusSummary,
            ZARN_FIELD(Scope, "scope"),
            ZARN_FIELD(Current, "current", kOmitEmpty),
            ZARN_FIELD(CurrentMatchedList, "current_matched_list"),
            ZARN_FIELD(Others, "others"));

struct listOptions {
  std::string scene;
  std::string projectOverride;
};
using Option = std::function<void(listOptions&)>;
// Lists the keys of an agent-plan scene instead of the identity's own.
Option WithScene(std::string_view scene);
// The project sent with the listing.
Option WithProjectOverride(std::string_view project);

// The identity's keys (or a scene's) with the rule that found them.
Result<ListResult> List(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                        const std::vector<Option>& options = {});

// The listing seen from a key held locally (`current`, possibly empty).
Result<StatusSummary> DescribeStatus(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                                     std::string_view current, const std::vector<Option>& options = {});

// The clear text of every active key of the listing, in list order. A key
// the caller may not read is skipped; any other read failure ends the call.
Result<std::vector<std::string>> FetchActiveRaw(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                                                const std::vector<Option>& options = {});

// One of the identity's own active keys in clear, with its id and project.
// Several keys are offered on `prompter` (null: no question can be asked).
struct SelectedKey {
  std::string Key;
  int64_t ID = 0;
  std::string ProjectName;
};
Result<SelectedKey> FetchAndSelect(const Ctx& ctx, apis::RawInvoker& invoker, const Identity& identity,
                                   tui::Prompter* prompter, const Env& env);

// The SID behind a key in clear.
Result<std::string> ResolveSID(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view key);
// The one error value of a key the platform does not know or that belongs to
// someone else ("api key sid not found or not owned by caller").
const Error& ErrSIDNotFound();

// The part of the lookups that other domains take from the Factory.
class Service {
 public:
  virtual ~Service() = default;
  // List without options.
  virtual Result<ListResult> ListPersonalKeys(const Ctx& ctx, const Identity& identity) = 0;
  virtual Result<std::string> ResolveSID(const Ctx& ctx, std::string_view key) = 0;
};
// The Service over `invoker`; it only keeps the invoker.
std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

// --- Pieces of the lookups, open to tests. ---

// A user id whose trimmed text is not empty and whose text is a decimal
// 64-bit integer above 0.
std::optional<int64_t> parseUserID(std::string_view user_id);
// The name after the last "/" of the first creator tag, or empty.
std::string createdByName(const apis::apikey::ApiKeyItem& item);
// Whether a local key is the listed one: equal, or matching the listed
// mask's head (before the first "*") and tail (after that run of "*").
bool keyMatchesMaskedValue(std::string_view current, std::string_view listed);
// A key no listed item matched, for display (text::MaskRule::kListedKey).
std::string maskKey(std::string_view key);
// Whether a failure says the key or its SID does not exist: an HTTP 404 or a
// code beginning "NotFound" along the chain, or "NotFound" or "404" in the text.
bool isNotFoundErr(const Error& err);
// Whether a failure says the caller may not read the key.
bool isAccessDeniedErr(const Error& err);

}  // namespace zarn::apikey
