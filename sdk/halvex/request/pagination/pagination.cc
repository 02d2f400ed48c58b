/*
 * Walks pages by reading the markers out of one output and writing them into a copy of the input
 * for the next request. nextPageTokens decides whether there is another page; HasNextPage reports
 * that answer and NextPage builds on it, so both need a request whose output has already been
 * filled. EachPage ties them together in a loop of send, visit and advance. Parameters and outputs
 * may be JSON objects or shaped records, and the two forms are handled separately.
 */
#include "sdk/halvex/request/pagination/pagination.h"

#include <atomic>
#include <memory>

#include "sdk/halvex/halvexutil/halvexutil.h"

namespace halvex::request::pagination {

namespace {

using json = nlohmann::json;

void logDeprecatedf(Request& r, std::atomic<bool>& flag, const char* note) {
  // Returning before the flag is touched keeps the note for a later request that does have a
  // logger.
  if (!r.Config.Logger) return;
  bool expected = false;
  if (flag.compare_exchange_strong(expected, true)) r.Config.Logger->Log({note});
}

std::atomic<bool> g_has_next_logged{false};
std::atomic<bool> g_next_logged{false};
std::atomic<bool> g_each_logged{false};

zarn::Result<std::vector<json>> Read(const Value& v, const std::string& path) {
  if (const json* obj = v.JSONObject()) return halvexutil::ValuesAtPath(*obj, path);
  if (shape::Any rec = v.Shaped()) return halvexutil::ValuesAtPath(rec, path);
  return std::vector<json>{};
}

// Writes a marker into a JSON parameter object along a dotted path.
void SetJSON(json& obj, const std::string& path, const json& value) {
  json* cur = &obj;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Missing or non-object steps become objects: writing "a.b" into {} first creates "a" as null,
    // then turns it into an object to hold "b".
    if (!cur->is_object()) *cur = json::object();
    if (dot == std::string::npos) {
      (*cur)[key] = value;
      return;
    }
    cur = &(*cur)[key];
    start = dot + 1;
  }
}

bool Absent(const json& marker) { return marker.is_null() || (marker.is_string() && marker.get_ref<const std::string&>().empty()); }

}  // namespace

std::optional<std::vector<json>> nextPageTokens(Request& r) {
  if (!r.Operation || !r.Operation->Paginator) return std::nullopt;
  const Paginator& p = *r.Operation->Paginator;
  if (!p.TruncationToken.empty()) {
    auto found = Read(r.Data, p.TruncationToken);
    if (!found || found->empty()) return std::nullopt;
    const json& flag = (*found)[0];
    // Only a boolean false ends paging here; true or a non-boolean value leaves the decision to
    // the markers.
    if (flag.is_boolean() && !flag.get<bool>()) return std::nullopt;
  }
  std::vector<json> tokens;
  bool any = false;
  for (const std::string& path : p.OutputTokens) {
    auto found = Read(r.Data, path);
    json marker = found && !found->empty() ? (*found)[0] : json(nullptr);
    if (Absent(marker)) {
      // The null keeps positions aligned, because NextPage pairs output and input paths by index.
      tokens.push_back(nullptr);
    } else {
      tokens.push_back(std::move(marker));
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return tokens;
}

bool HasNextPage(Request& r) {
  logDeprecatedf(r, g_has_next_logged,
                 "Request.HasNextPage deprecated. Use Pagination type for configurable pagination of API operations");
  return nextPageTokens(r).has_value();
}

RequestPtr NextPage(Request& r) {
  logDeprecatedf(r, g_next_logged,
                 "Request.NextPage deprecated. Use Pagination type for configurable pagination of API operations");
  auto tokens = nextPageTokens(r);
  if (!tokens) return nullptr;

  // The new page owns its parameters and output; they live as long as its
  // handler lists do.
  std::shared_ptr<void> data_owner, params_owner;
  Value data, params;
  if (r.Data.JSONObject()) {
    auto obj = std::make_shared<json>(json::object());
    data = Value::JSON(obj.get());
    data_owner = obj;
  } else if (shape::Any rec = r.Data.Shaped()) {
    data_owner = rec.shape->make_new();
    data = r.Data.Rebind(data_owner.get());
  }
  if (const json* obj = r.Params.JSONObject()) {
    auto copy = std::make_shared<json>(*obj);
    params = Value::JSON(copy.get());
    params_owner = copy;
  } else if (shape::Any rec = r.Params.Shaped()) {
    params_owner = halvexutil::CopyOf(rec);
    params = r.Params.Rebind(params_owner.get());
  }

  RequestPtr next = New(r.Config, r.ClientInfo, r.Handlers, r.Retryer, *r.Operation, params, data);
  // The request's values only refer to the new objects, so a handler that does nothing captures
  // their owners and keeps them alive. Clearing the Complete list would drop that hold.
  next->Handlers.Complete.PushBackNamed(
      {"halvexsdk.pagination.KeepPage", [data_owner, params_owner](Request&) {}});

  const auto& inputs = r.Operation->Paginator->InputTokens;
  // The new request already refers to these parameters, so markers written now still reach it.
  for (size_t i = 0; i < inputs.size() && i < tokens->size(); ++i) {
    const json& marker = (*tokens)[i];
    if (json* obj = params.JSONObject()) {
      SetJSON(*obj, inputs[i], marker.is_null() ? json("") : marker);
    } else if (shape::Any rec = params.Shaped()) {
      // An absent marker sets the field to its empty value.
      halvexutil::SetValueAtPath(rec, inputs[i], marker);
    }
  }
  return next;
}

zarn::Error EachPage(const RequestPtr& r, const std::function<bool(const Value&, bool)>& visit) {
  logDeprecatedf(*r, g_each_logged,
                 "Request.EachPage deprecated. Use Pagination type for configurable pagination of API operations");
  for (RequestPtr page = r; page; page = NextPage(*page)) {
    // A failed send ends the walk without a visit.
    if (zarn::Error e = page->Send()) return e;
    if (!visit(page->Data, !HasNextPage(*page))) return page->Error;
  }
  return {};
}

}  // namespace halvex::request::pagination
