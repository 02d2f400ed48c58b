/*
 * Sends the account-level control calls: access points and their accelerators, multi-region access
 * points, the QoS policy and dataset queries. An operation describes its request as a ControlCall
 * and hands it to ControlInfo, when only the response's info matters, or to ControlRead, which
 * also decodes the body. Both go through SendControl, which checks the account id before building
 * anything, attaches the query and body, and sets the retry rule. GetQosPolicy calls SendControl
 * directly because its reply is returned as plain text.
 */
#include "obx/control.h"

#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"
#include "obx/bucket.h"
#include "obx/client.h"
#include "obx/errors.h"
#include "obx/object_change.h"
#include "obx/signer.h"

namespace zarn::obx {

ZARN_RECORD_CODEC(AccessPointEndpoints);
ZARN_RECORD_CODEC(AccessPoint);
ZARN_RECORD_CODEC(GetAccessPointOutput);
ZARN_RECORD_CODEC(AccessPointSettings);
ZARN_RECORD_CODEC(CreateAccessPointOutput);
ZARN_RECORD_CODEC(ListAccessPointsOutput);
ZARN_RECORD_CODEC(Accelerator);
ZARN_RECORD_CODEC(ListBindAcceleratorForAccessPointOutput);
ZARN_RECORD_CODEC(AccessPointSummary);
ZARN_RECORD_CODEC(ListBindAccessPointForAcceleratorOutput);
ZARN_RECORD_CODEC(BucketAccount);
ZARN_RECORD_CODEC(RegionBucket);
ZARN_RECORD_CODEC(MultiRegionAccessPoint);
ZARN_RECORD_CODEC(GetMultiRegionAccessPointOutput);
ZARN_RECORD_CODEC(ListMultiRegionAccessPointsOutput);
ZARN_RECORD_CODEC(QueryRequest);
ZARN_RECORD_CODEC(AggregationRequest);
ZARN_RECORD_CODEC(SimpleQueryBody);
ZARN_RECORD_CODEC(SemanticQueryBody);
ZARN_RECORD_CODEC(GroupResponse);
ZARN_RECORD_CODEC(AggregationResponse);
ZARN_RECORD_CODEC(FileResponse);
ZARN_RECORD_CODEC(SimpleQueryOutput);
ZARN_RECORD_CODEC(SemanticQueryOutput);

namespace {

// The JSON body for creating a multi-region access point. It holds just these two fields, so the
// account id of the input is not serialised with them.
struct MultiRegionBody {
  std::string Name;
  std::optional<std::vector<BucketAccount>> Regions;
};
ZARN_RECORD(MultiRegionBody, ZARN_FIELD(Name), ZARN_FIELD(Regions));
ZARN_RECORD_CODEC(MultiRegionBody);

// A path whose segments are given unescaped; each is escaped whole, so a
// "/" or ".." inside a name stays inside its segment.
struct ControlPath {
  // The same path unescaped and escaped. Both are needed: Path({"accesspoint", "a/b"}) gives
  // "/accesspoint/a/b" here, which looks like three segments, and "/accesspoint/a%2Fb" in raw,
  // which keeps two.
  std::string path;
  std::string raw;
  ControlPath& Add(const std::string& segment) {
    path.push_back('/');
    path += segment;
    raw.push_back('/');
    raw += URIEncode(segment, true);
    return *this;
  }
};
ControlPath Path(std::initializer_list<std::string> segments) {
  ControlPath p;
  for (const auto& s : segments) p.Add(s);
  return p;
}

// One request as data. The operations fill it by position, so changing the order of the fields
// changes the meaning of their brace lists. If both json and text were set, json would be sent.
struct ControlCall {
  std::string method;
  ControlPath path;
  int expected = 200;
  std::function<void(RequestBuilder&)> query = nullptr;
  std::optional<MarshaledInput> json = std::nullopt;
  std::optional<std::string> text = std::nullopt;  // a body sent as it is
};

// The single path by which the control calls leave. `generic` may be null; a call with neither
// json nor text goes out with a null body.
Result<Response> SendControl(ClientV2& c, const Ctx& ctx, const std::string& account, const GenericInput* generic,
                             const ControlCall& call) {
  // CheckAccountID refuses an empty id too; testing it first gives that case its own message.
  if (account.empty()) return Fail(NewClientError("Control endpoint account id is empty."));
  if (Error err = CheckAccountID(account)) return Fail(err);
  RequestBuilder b = NewControlBuilder(c, account);
  if (generic) b.SetGeneric(*generic);
  if (call.query) call.query(b);
  std::shared_ptr<httpx::Reader> body;
  if (call.json) {
    // Set for JSON bodies, whose digest comes along with the data; a text body gets no such header
    // here.
    b.WithHeader("Content-MD5", call.json->md5);
    body = std::make_shared<BytesReader>(call.json->data);
  } else if (call.text) {
    body = std::make_shared<BytesReader>(*call.text);
  }
  // The same rule covers each control call, creating and deleting ones included.
  b.WithRetry(OnRetryFromStart, StatusCodeRule());
  return b.RequestControl(ctx, call.method, std::move(body), call.path.path, RoundTripper(c, call.expected),
                          call.path.raw);
}

template <class In>
const GenericInput* GenericOf(const In& in) {
  // Decided at compile time: an input type without a Generic member still compiles and yields
  // null, which SendControl skips.
  if constexpr (requires { in.Generic; }) {
    return &in.Generic;
  } else {
    return nullptr;
  }
}

// For calls whose reply carries nothing to decode. The response body is not read here.
template <class In>
Result<RequestInfo> ControlInfo(ClientV2& c, const Ctx& ctx, const In* in, const ControlCall& call) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = SendControl(c, ctx, in->AccountID, GenericOf(*in), call);
  if (!res) return Fail(res.error());
  return res->Info();
}

// Out needs an Info member and a codec. If decoding fails, the caller gets the error alone and the
// partly filled Out is dropped.
template <class Out, class In>
Result<Out> ControlRead(ClientV2& c, const Ctx& ctx, const In* in, const ControlCall& call) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = SendControl(c, ctx, in->AccountID, GenericOf(*in), call);
  if (!res) return Fail(res.error());
  Out out;
  out.Info = res->Info();
  if (Error err = DecodeInto(*res, out)) return Fail(err);
  return out;
}

std::function<void(RequestBuilder&)> NameQuery(const std::string& name) {
  // The name is captured by value, so the function does not depend on the argument's lifetime.
  return [name](RequestBuilder& b) { b.WithQuery("name", name); };
}

}  // namespace

// Accepts 1 to 63 letters, digits or hyphens: "acct-1" passes, while "acct_1", "a.b" and an id of
// 64 characters fail.
Error CheckAccountID(const std::string& account_id) {
  bool ok = !account_id.empty() && account_id.size() <= 63;
  for (char ch : account_id) {
    // The cast matters because isalnum is undefined for the negative values that a plain char can
    // hold.
    ok = ok && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-');
  }
  return ok ? Error() : NewClientError("Control endpoint account id is invalid.");
}

Result<CreateAccessPointOutput> CreateAccessPoint(ClientV2& c, const Ctx& ctx, const CreateAccessPointInput* in) {
  // This check cannot be left to ControlRead: the path and body arguments below read `in` before
  // ControlRead runs. The same holds for the other operations that build their call from input
  // fields.
  if (!in) return Fail(errs::InputIsNil());
  // Binding to the settings type makes JsonBody serialise those fields and not the whole input.
  const AccessPointSettings& body = *in;
  return ControlRead<CreateAccessPointOutput>(
      c, ctx, in, {"PUT", Path({"accesspoint", in->AccessPointName}), 200, nullptr, JsonBody(body)});
}

Result<GetAccessPointOutput> GetAccessPoint(ClientV2& c, const Ctx& ctx, const AccessPointInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ControlRead<GetAccessPointOutput>(c, ctx, in, {"GET", Path({"accesspoint", in->AccessPointName})});
}

Result<ListAccessPointsOutput> ListAccessPoints(ClientV2& c, const Ctx& ctx, const ListAccessPointsInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // The lambda holds the caller's pointer, which works because SendControl runs it before this
  // function returns.
  return ControlRead<ListAccessPointsOutput>(
      c, ctx, in, {"GET", Path({"accesspoint"}), 200, [in](RequestBuilder& b) { WithParams(b, *in); }});
}

Result<RequestInfo> DeleteAccessPoint(ClientV2& c, const Ctx& ctx, const AccessPointInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Deletions expect 204 in place of the default 200, and so do unbinding and PutQosPolicy.
  return ControlInfo(c, ctx, in, {"DELETE", Path({"accesspoint", in->AccessPointName}), 204});
}

Result<ListBindAcceleratorForAccessPointOutput> ListBindAcceleratorForAccessPoint(ClientV2& c, const Ctx& ctx,
                                                                                  const AccessPointInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ControlRead<ListBindAcceleratorForAccessPointOutput>(
      c, ctx, in, {"GET", Path({"accesspoint", in->AccessPointName, "accelerator"})});
}

Result<ListBindAccessPointForAcceleratorOutput> ListBindAccessPointForAccelerator(
    ClientV2& c, const Ctx& ctx, const ListBindAccessPointForAcceleratorInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ControlRead<ListBindAccessPointForAcceleratorOutput>(
      c, ctx, in, {"GET", Path({"accelerator", in->AcceleratorID, "accesspoint"})});
}

// Binding names both ends in the path and sends no body; it expects the default 200, while the
// matching unbind expects 204.
Result<RequestInfo> BindAcceleratorWithAccessPoint(ClientV2& c, const Ctx& ctx, const AcceleratorBindingInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ControlInfo(c, ctx, in,
                     {"PUT", Path({"accesspoint", in->AccessPointName, "accelerator", in->AcceleratorID})});
}

Result<RequestInfo> UnbindAcceleratorWithAccessPoint(ClientV2& c, const Ctx& ctx, const AcceleratorBindingInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ControlInfo(c, ctx, in,
                     {"DELETE", Path({"accesspoint", in->AccessPointName, "accelerator", in->AcceleratorID}), 204});
}

Result<RequestInfo> CreateMultiRegionAccessPoint(ClientV2& c, const Ctx& ctx,
                                                 const CreateMultiRegionAccessPointInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // The name is sent twice, in the query and in the body.
  return ControlInfo(c, ctx, in,
                     {"POST", Path({"mrap"}), 200, NameQuery(in->Name), JsonBody(MultiRegionBody{in->Name, in->Regions})});
}

Result<GetMultiRegionAccessPointOutput> GetMultiRegionAccessPoint(ClientV2& c, const Ctx& ctx,
                                                                  const MultiRegionAccessPointInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ControlRead<GetMultiRegionAccessPointOutput>(c, ctx, in, {"GET", Path({"mrap"}), 200, NameQuery(in->Name)});
}

Result<RequestInfo> DeleteMultiRegionAccessPoint(ClientV2& c, const Ctx& ctx, const MultiRegionAccessPointInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ControlInfo(c, ctx, in, {"DELETE", Path({"mrap"}), 204, NameQuery(in->Name)});
}

Result<ListMultiRegionAccessPointsOutput> ListMultiRegionAccessPoints(ClientV2& c, const Ctx& ctx,
                                                                      const ListMultiRegionAccessPointsInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // An empty token and a zero count mean "not set" and are left out: no token with MaxResults 50
  // sends just maxResults=50.
  auto query = [in](RequestBuilder& b) {
    if (!in->NextToken.empty()) b.WithQuery("nextToken", in->NextToken);
    if (in->MaxResults != 0) b.WithQuery("maxResults", std::to_string(in->MaxResults));
  };
  return ControlRead<ListMultiRegionAccessPointsOutput>(c, ctx, in, {"GET", Path({"mrap"}), 200, query});
}

Result<RequestInfo> PutQosPolicy(ClientV2& c, const Ctx& ctx, const PutQosPolicyInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // The nullopt skips the json slot so that the policy lands in text and is sent byte for byte,
  // not wrapped in JSON.
  return ControlInfo(c, ctx, in, {"PUT", Path({"qospolicy"}), 204, nullptr, std::nullopt, in->Policy});
}

Result<GetQosPolicyOutput> GetQosPolicy(ClientV2& c, const Ctx& ctx, const AccountInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = SendControl(c, ctx, in->AccountID, &in->Generic, {"GET", Path({"qospolicy"})});
  if (!res) return Fail(res.error());
  GetQosPolicyOutput out;
  out.Info = res->Info();
  // A response without a body gives an empty policy, not an error.
  if (res->Body) {
    std::string buf(32 * 1024, '\0');
    while (true) {
      // A read may fill less than the 32 KiB buffer, so only the returned count is appended; zero
      // marks the end. A failure midway discards what was read so far.
      auto n = res->Body->Read(std::span<char>(buf.data(), buf.size()));
      if (!n) return Fail(n.error());
      if (*n == 0) break;
      out.Policy.append(buf.data(), *n);
    }
  }
  return out;
}

Result<RequestInfo> DeleteQosPolicy(ClientV2& c, const Ctx& ctx, const AccountInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ControlInfo(c, ctx, in, {"DELETE", Path({"qospolicy"}), 204});
}

Result<SimpleQueryOutput> SimpleQuery(ClientV2& c, const Ctx& ctx, const SimpleQueryInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  const SimpleQueryBody& body = *in;
  // Both dataset queries post to the same path, and this parameter tells them apart.
  auto mode = [](RequestBuilder& b) { b.WithQuery("mode", "SimpleQuery"); };
  return ControlRead<SimpleQueryOutput>(c, ctx, in, {"POST", Path({"datasetquery"}), 200, mode, JsonBody(body)});
}

Result<SemanticQueryOutput> SemanticQuery(ClientV2& c, const Ctx& ctx, const SemanticQueryInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // As in SimpleQuery, the reference narrows the input to its body type, so the account id used
  // for addressing is not taken from the JSON side.
  const SemanticQueryBody& body = *in;
  auto mode = [](RequestBuilder& b) { b.WithQuery("mode", "SemanticQuery"); };
  return ControlRead<SemanticQueryOutput>(c, ctx, in, {"POST", Path({"datasetquery"}), 200, mode, JsonBody(body)});
}

}  // namespace zarn::obx
