/*
 * Checks the account-level calls against a fake HTTP server by comparing the requests they send
 * and the answers they decode. The first test is a table: each row holds a call, the request text
 * it should produce, the headers to compare, and the status and body to answer with. The remaining
 * tests drive a client directly to check the host, the refusals that must happen before sending,
 * and the one status PutQosPolicy accepts. ControlClient joins the two sides by pointing the
 * account's host name at the fake server.
 */
#include "obx/control.h"

#include <gtest/gtest.h>

#include "obx/client.h"
#include "obx/errors.h"
#include "obx/testing_obx.h"
#include "obx/testing_ops.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

using fake::FakeServer;
using testing::Ok;
using testing::ClientMessage;
using testing::OpRow;

using testing::bg;

// A signed client whose control host "ctl.test:<port>" is looked up as the
// fake's address, so "<account>.ctl.test" reaches it.
std::unique_ptr<ClientV2> ControlClient(const FakeServer& server) {
  // The lookup ignores the name and returns the loopback address. It is needed because the account
  // id becomes part of the host name, and names under the reserved ".test" domain do not resolve
  // in public DNS.
  auto c = NewClientV2(server.BaseURL(),
                       {WithRegion("r1"), WithCredentials(std::make_shared<StaticCredentials>(testing::VectorCredential())),
                        WithLookup([](const Ctx&, const std::string&) {
                          return Result<std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
                        })});
  if (!c) return nullptr;
  (*c)->controlEndpoint = "ctl.test:" + std::to_string(server.Port());
  (*c)->controlScheme = "http";
  // The move is needed because the Result holds a unique_ptr, which cannot be copied out of an
  // lvalue.
  return std::move(*c);
}

// The expected text is the method and path, then the listed headers, then a blank line and the
// body. "Content-MD5: body" stands for the MD5 of the body sent, and "-" for a header that is
// absent. A row that lists no headers makes no statement about them.
TEST(ControlEndpoint, Requests) {
  // Most keys are left out on purpose, so the row also shows that an answer with missing fields
  // still decodes.
  const std::string ap =
      R"({"Name":"ap1","Alias":"al","CreationDate":"2025-01-02T03:04:05Z","Endpoints":{"IntranetEndpoint":"in"}})";
  std::vector<OpRow> rows = {
      {"CreateAccessPoint",
       [](ClientV2& c) {
         CreateAccessPointInput in;
         in.AccountID = "acct-1";
         in.AccessPointName = "ap1";
         // Only the bucket is set, so the expected body shows that the other settings are sent as
         // empty strings.
         in.Bucket = "bkt";
         auto out = CreateAccessPoint(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->Alias, "al");
       },
       "PUT /accesspoint/ap1\nx-obx-account-id: acct-1\nContent-MD5: body\n\n"
       R"({"Bucket":"bkt","BucketAccountID":"","NetworkOrigin":"","VpcId":""})",
       {"x-obx-account-id", "Content-MD5"}, 200, R"({"AccessPointQrn":"q","Alias":"al"})"},
      {"GetAccessPoint",
       [](ClientV2& c) {
         AccessPointInput in{"acct-1", "ap1", {}};
         auto out = GetAccessPoint(c, bg, &in);
         Ok(out);
         // The JSON key is "Name", so this checks the explicit key mapping as well as the value.
         EXPECT_EQ(out->AccessPointName, "ap1");
         // The shared test time has to equal the 2025-01-02T03:04:05Z written in the answer above.
         EXPECT_EQ(out->CreationDate.t, testing::VectorTime());
         EXPECT_EQ(out->Endpoints.IntranetEndpoint, "in");
       },
       "GET /accesspoint/ap1\nx-obx-account-id: acct-1", {"x-obx-account-id"}, 200, ap},
      {"ListAccessPoints with nothing set",
       [](ClientV2& c) {
         // A zero MaxResult and empty strings must leave no query parameters behind.
         ListAccessPointsInput in;
         in.AccountID = "acct-1";
         Ok(ListAccessPoints(c, bg, &in));
       },
       "GET /accesspoint", {}, 200, R"({"AccessPoints":[]})"},
      {"ListAccessPoints with a page size",
       [](ClientV2& c) {
         ListAccessPointsInput in;
         in.AccountID = "acct-1";
         in.MaxResult = 50;
         Ok(ListAccessPoints(c, bg, &in));
       },
       "GET /accesspoint?maxResult=50", {}, 200, "{}"},
      {"DeleteAccessPoint with a path in its name",
       [](ClientV2& c) {
         // Both slashes must become "%2F". The name then stays a single segment, and its ".."
         // cannot act as a step up the path.
         AccessPointInput in{"acct-1", "x/../y", {}};
         Ok(DeleteAccessPoint(c, bg, &in));
       },
       "DELETE /accesspoint/x%2F..%2Fy", {}, 204},
      {"ListBindAcceleratorForAccessPoint",
       [](ClientV2& c) {
         AccessPointInput in{"acct-1", "ap1", {}};
         auto out = ListBindAcceleratorForAccessPoint(c, bg, &in);
         Ok(out);
         // at() throws on an empty list, so an answer that was not decoded fails here instead of
         // being read out of bounds.
         EXPECT_EQ(out->Accelerators.at(0).AcceleratorID, "acc");
       },
       "GET /accesspoint/ap1/accelerator", {}, 200, R"({"Accelerators":[{"Id":"acc","Name":"n","AZ":"z"}]})"},
      {"ListBindAccessPointForAccelerator",
       [](ClientV2& c) {
         // The accelerator id is escaped in the same way as an access point name.
         ListBindAccessPointForAcceleratorInput in{"acct-1", "a/b", {}};
         auto out = ListBindAccessPointForAccelerator(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->AccessPoints.at(0).AccessPointName, "ap1");
       },
       "GET /accelerator/a%2Fb/accesspoint", {}, 200, R"({"AccessPoints":[{"Name":"ap1"}]})"},
      {"BindAcceleratorWithAccessPoint",
       [](ClientV2& c) {
         AcceleratorBindingInput in{"acct-1", "ap1", "acc", {}};
         Ok(BindAcceleratorWithAccessPoint(c, bg, &in));
       },
       "PUT /accesspoint/ap1/accelerator/acc"},
      {"UnbindAcceleratorWithAccessPoint",
       [](ClientV2& c) {
         AcceleratorBindingInput in{"acct-1", "ap1", "acc", {}};
         Ok(UnbindAcceleratorWithAccessPoint(c, bg, &in));
       },
       "DELETE /accesspoint/ap1/accelerator/acc", {}, 204},
      {"CreateMultiRegionAccessPoint without regions",
       [](ClientV2& c) {
         // The empty name must still appear as "?name=" and as "Name" in the body, and the unset
         // regions as null.
         CreateMultiRegionAccessPointInput in{"acct-1", "", std::nullopt};
         Ok(CreateMultiRegionAccessPoint(c, bg, &in));
       },
       "POST /mrap?name=\nContent-MD5: body\n\n{\"Name\":\"\",\"Regions\":null}", {"Content-MD5"}},
      {"GetMultiRegionAccessPoint",
       [](ClientV2& c) {
         MultiRegionAccessPointInput in{"acct-1", "m"};
         auto out = GetMultiRegionAccessPoint(c, bg, &in);
         Ok(out);
         // Reads the value under "BucketAccountId", the spelling with a small d.
         EXPECT_EQ(out->Regions.at(0).BucketAccountID, "b1");
         EXPECT_EQ(out->CreatedAt, 17);
       },
       "GET /mrap?name=m", {}, 200,
       R"({"Name":"m","CreatedAt":17,"Regions":[{"Bucket":"b","BucketAccountId":"b1","Region":"r"}]})"},
      {"DeleteMultiRegionAccessPoint",
       [](ClientV2& c) {
         MultiRegionAccessPointInput in{"acct-1", "m"};
         Ok(DeleteMultiRegionAccessPoint(c, bg, &in));
       },
       "DELETE /mrap?name=m", {}, 204},
      {"ListMultiRegionAccessPoints bare",
       [](ClientV2& c) {
         ListMultiRegionAccessPointsInput in{"acct-1", "", 0};
         Ok(ListMultiRegionAccessPoints(c, bg, &in));
       },
       "GET /mrap", {}, 200, "{}"},
      {"ListMultiRegionAccessPoints with a token",
       [](ClientV2& c) {
         // The token comes before the size in the struct, but the expected query has maxResults
         // first.
         ListMultiRegionAccessPointsInput in{"acct-1", "t", 5};
         Ok(ListMultiRegionAccessPoints(c, bg, &in));
       },
       "GET /mrap?maxResults=5&nextToken=t", {}, 200, "{}"},
      {"PutQosPolicy",
       [](ClientV2& c) {
         // The leading space, the space inside and the final newline would be lost if the policy
         // were parsed and written again, so they show that the bytes pass through untouched.
         PutQosPolicyInput in{"acct-1", " {\"Statement\": []}\n", {}};
         Ok(PutQosPolicy(c, bg, &in));
       },
       "PUT /qospolicy\nContent-MD5: -\n\n {\"Statement\": []}\n", {"Content-MD5"}, 204},
      {"GetQosPolicy",
       [](ClientV2& c) {
         AccountInput in{"acct-1", {}};
         auto out = GetQosPolicy(c, bg, &in);
         Ok(out);
         // An answer that is not JSON would fail if the call tried to decode it.
         EXPECT_EQ(out->Policy, "not json at all");
       },
       "GET /qospolicy", {}, 200, "not json at all"},
      {"GetQosPolicy empty",
       [](ClientV2& c) {
         // An empty body must count as success and not as a failed decode.
         AccountInput in{"acct-1", {}};
         auto out = GetQosPolicy(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->Policy, "");
       },
       "GET /qospolicy"},
      {"DeleteQosPolicy",
       [](ClientV2& c) {
         AccountInput in{"acct-1", {}};
         Ok(DeleteQosPolicy(c, bg, &in));
       },
       "DELETE /qospolicy", {}, 204},
      {"SimpleQuery bare",
       [](ClientV2& c) {
         // With nothing but the account set, the expected body spells out every key with its
         // empty, zero or null form. The account id must not appear in it.
         SimpleQueryInput in;
         in.AccountID = "acct-1";
         auto out = SimpleQuery(c, bg, &in);
         Ok(out);
         EXPECT_EQ(out->Files.at(0).OBXUserMeta.at("k"), "v");
         // Reaches through two nested lists, so both the aggregation and its group have to be
         // decoded.
         EXPECT_EQ(out->Aggregations.at(0).Groups.at(0).Count, 3);
       },
       "POST /datasetquery?mode=SimpleQuery\n\n"
       R"({"DatasetName":"","Sort":"","Order":"","MaxResults":0,"NextToken":"","WithFields":null,"Query":null,"Aggregations":null})",
       {}, 200,
       R"({"Files":[{"FileName":"f","OBXUserMeta":{"k":"v"},"Score":0.5}],"Aggregations":[{"Groups":[{"Value":"a","Count":3}]}]})"},
      {"SemanticQuery",
       [](ClientV2& c) {
         SemanticQueryInput in;
         in.AccountID = "acct-1";
         in.QueryText = "cats";
         // A two-level query: the outer "and" holds one "eq" leaf. The expected body shows the
         // leaf's own SubQueries as null and the outer Field and Value as empty strings.
         in.Query = QueryRequest{"and", "", "", std::vector<QueryRequest>{{"eq", "Size", "1", std::nullopt}}};
         Ok(SemanticQuery(c, bg, &in));
       },
       "POST /datasetquery?mode=SemanticQuery\n\n"
       R"({"DatasetName":"","SemanticQueryInput":"cats","SemanticQueryType":"","MaxResults":0,"WithFields":null,)"
       R"("Query":{"Operation":"and","Field":"","Value":"","SubQueries":[{"Operation":"eq","Field":"Size","Value":"1","SubQueries":null}]}})",
       {}, 200, "{}"},
  };
  // Passes the function itself and not a client, because a client can only be built once the fake
  // server and its port exist.
  testing::RunOps(rows, ControlClient);
}

// The account id has to reach the Host header as the first label, followed by the control host and
// its port, and the request has to be signed.
TEST(ControlEndpoint, TheHostIsTheAccounts) {
  FakeServer server;
  server.Allow().Respond(204);
  auto client = ControlClient(server);
  AccountInput in{"acct-1", {}};
  Ok(DeleteQosPolicy(*client, bg, &in));
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Host"), "acct-1.ctl.test:" + std::to_string(server.Port()));
  EXPECT_TRUE(seen[0].Header("Authorization").starts_with("OBX4-HMAC-SHA256 "));
}

// Characters that would change the meaning of the host must be refused: a dot adds a label, a
// slash ends the host and "#" starts a fragment. With "evil.example:80#" in front, ".ctl.test"
// would fall into the fragment and the host would be evil.example. The 64 letters are one over the
// limit.
TEST(ControlEndpoint, RefusedBeforeSending) {
  struct Case {
    std::string account;
    std::string error;
  };
  const Case cases[] = {
      {"", "Control endpoint account id is empty."},
      {"a.b", "Control endpoint account id is invalid."},
      {"a/b", "Control endpoint account id is invalid."},
      {"evil.example:80#", "Control endpoint account id is invalid."},
      {std::string(64, 'a'), "Control endpoint account id is invalid."},
  };
  FakeServer server;
  auto client = ControlClient(server);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    AccountInput in{c.account, {}};
    auto out = GetQosPolicy(*client, bg, &in);
    ASSERT_FALSE(out);
    EXPECT_EQ(ClientMessage(out.error()), c.error);
    // The same id is tried on a call with a body, so the check is seen to hold for both kinds of
    // request.
    PutQosPolicyInput put{c.account, "{}", {}};
    EXPECT_EQ(ClientMessage(PutQosPolicy(*client, bg, &put).error()), c.error);
  }
  // With a null input there is no account id to check, so this error has to come first. The
  // trailing space belongs to the message.
  EXPECT_EQ(ClientMessage(GetAccessPoint(*client, bg, nullptr).error()), "input is nil. ");
  // The longest id allowed, which with the 64-letter case above pins the limit from both sides.
  EXPECT_TRUE(CheckAccountID(std::string(63, 'a')).ok());
  // Checked last, so it covers the refused calls above: none of them may have reached the server.
  EXPECT_TRUE(server.Requests().empty());
}

// A 200 would normally pass as success, but this call accepts 204 alone and must report anything
// else as a server error.
TEST(ControlEndpoint, QosPolicyNeeds204) {
  FakeServer server;
  server.Allow().Respond(200);
  auto client = ControlClient(server);
  PutQosPolicyInput in{"acct-1", "{}", {}};
  auto out = PutQosPolicy(*client, bg, &in);
  ASSERT_FALSE(out);
  EXPECT_NE(AsError<ObxServerError>(out.error()), nullptr) << out.error().Text();
}

}  // namespace
}  // namespace zarn::obx
