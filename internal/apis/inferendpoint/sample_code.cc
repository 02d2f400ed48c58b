/*
 * Encodes and decodes snippet attributes by hand, because unknown keys have to survive a round
 * trip, and leaves the other records to the codec macro. One table of key and member pairs drives
 * both directions, so a new known attribute needs a field in the struct and a row here.
 */
#include "internal/apis/inferendpoint/sample_code.h"

#include "base/reflect/record_codec.h"

namespace zarn::apis::inferendpoint {

namespace {

struct KnownAttribute {
  const char* key;
  std::string SampleCodeAttributes::*member;
};
constexpr KnownAttribute kKnown[] = {
    {"Scenario", &SampleCodeAttributes::Scenario},   {"CallMethod", &SampleCodeAttributes::CallMethod},
    {"ApiType", &SampleCodeAttributes::ApiType},     {"Authentic", &SampleCodeAttributes::Authentic},
    {"Language", &SampleCodeAttributes::Language},   {"IOType", &SampleCodeAttributes::IOType},
    {"Region", &SampleCodeAttributes::Region},
};

}  // namespace

reflect::Value ZarnEncode(const SampleCodeAttributes& a) {
  std::map<std::string, reflect::Value> members;
  // Extra goes in first so that the known attributes below overwrite entries of the same name.
  // They are written even when empty.
  for (const auto& [k, v] : a.Extra) members[k] = reflect::Value::FromJSON(v);
  for (const auto& known : kKnown) members[known.key] = reflect::Value::String(a.*known.member);
  std::vector<reflect::Value::Member> ordered;
  for (auto& [k, v] : members) ordered.push_back({k, std::move(v)});
  return reflect::Value::Object(std::move(ordered));
}

Error ZarnDecode(const nlohmann::json& j, SampleCodeAttributes& out) {
  // Null succeeds and leaves out untouched, Extra included.
  if (j.is_null()) return {};
  std::map<std::string, nlohmann::json> rest;
  if (auto r = reflect::FromJSON(j, rest); !r) return r.error();
  for (const auto& known : kKnown) {
    if (const nlohmann::json* v = reflect::internal::FindKey(j, known.key)) {
      // A key that is absent keeps its field's earlier value; a wrong type ends decoding before
      // Extra is replaced.
      if (auto r = reflect::FromJSON(*v, out.*known.member); !r) return r.error();
    }
    rest.erase(known.key);
  }
  out.Extra = std::move(rest);
  return {};
}

// The handle is built on the first call, and every caller shares that one object.
const Operation<OpenGetSampleCodeRequest, OpenGetSampleCodeResponse>& OpenGetSampleCode() {
  // Registered by RegisterOperations with the endpoint operations.
  static const Operation<OpenGetSampleCodeRequest, OpenGetSampleCodeResponse> op{
      "infer_endpoint.open_get_sample_code", Road::kZarnAction, "OpenGetSampleCode"};
  return op;
}

ZARN_RECORD_CODEC(SampleCodeContext);
ZARN_RECORD_CODEC(SampleCodeFilters);
ZARN_RECORD_CODEC(OpenGetSampleCodeRequest);
ZARN_RECORD_CODEC(SampleCodeAttributeAxis);
ZARN_RECORD_CODEC(SampleCodeBlock);
ZARN_RECORD_CODEC(OpenGetSampleCodeResult);
ZARN_RECORD_CODEC(OpenGetSampleCodeResponse);

}  // namespace zarn::apis::inferendpoint
