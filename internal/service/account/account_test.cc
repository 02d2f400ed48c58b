/*
 * Runs the verification lookup against a scripted invoker that replays a prepared answer, then
 * checks the recorded call and the resulting status or error text.
 */
#include "internal/service/account/account.h"

#include <gtest/gtest.h>

#include "internal/apis/account/account.h"
#include "internal/apis/testing_fakes.h"
#include "base/reflect/record.h"

namespace zarn::account {
namespace {

using nlohmann::json;

TEST(DescribeVerification, Table) {
  struct Case {
    std::string what;
    Result<json> answer;
    bool want_ok;
    bool verified;
    // Holds the expected identity type when want_ok is true, and the expected error text
    // otherwise.
    std::string type_or_err;
  } cases[] = {
      {"verified", json{{"Result", {{"IsVerified", true}, {"IdentityType", "company"}, {"Extra", 1}}}}, true, true,
       "company"},
      {"wrong type is left empty", json{{"Result", {{"IsVerified", "yes"}, {"IdentityType", "person"}}}}, true,
       false, "person"},
      {"no result", json{{"ResponseMetadata", {{"RequestId", "r"}}}}, false, false,
       "account: GetVerifyInfo returned empty result"},
      {"result not an object", json{{"Result", json::array()}}, false, false,
       "account.get_verify_info: decode response: account: decode verify info: json: cannot unmarshal array into "
       "Go value of type map[string]json.RawMessage"},
      {"call failed", Fail(std::string("down")), false, false, "account.get_verify_info: down"},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    inv.On("GetVerifyInfo", c.answer);
    auto got = DescribeVerification(Ctx::Background(), inv);
    // One call is expected in the failing cases too, so a retry would break this test; the
    // assertion also guards the indexing below.
    ASSERT_EQ(inv.Calls().size(), 1u);
    EXPECT_EQ(inv.Calls()[0].protocol, "zarn_action");
    EXPECT_EQ(inv.Calls()[0].body, json::object());
    if (!c.want_ok) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Text(), c.type_or_err) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(got->Verified, c.verified) << c.what;
    EXPECT_EQ(got->IdentityType, c.type_or_err) << c.what;
  }

  apis::account::GetVerifyInfoEnvelope env;
  ASSERT_TRUE(reflect::FromJSON(json{{"Result", {{"IsVerified", "yes"}, {"Level", 2}}}}, env));
  // A value of the wrong type does not fail the decode: "yes" is kept in Extra beside the unknown
  // "Level". That is why the table's wrong-type case succeeds with Verified still false.
  EXPECT_EQ(env.Result->Extra, (std::map<std::string, json>{{"IsVerified", "yes"}, {"Level", 2}}));
}

}  // namespace
}  // namespace zarn::account
