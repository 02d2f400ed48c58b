/*
 * Checks the signer on requests built in memory, without a server. NewSigned builds a request,
 * each test adjusts its Config, and the result is read back from the Authorization header through
 * Scope or from the request's Error. Most cases call SignSDKRequest directly; the presign case
 * reaches it through the Sign handler list instead.
 */
#include "sdk/halvex/signer/halv/sign.h"

#include <gtest/gtest.h>

#include "base/core/testing_fakes.h"

#include "sdk/halvex/base/signer.h"
#include "sdk/halvex/client/default_retryer.h"
#include "sdk/halvex/halvexerr/halvexerr.h"

namespace halvex::signer::halv {
namespace {

// Builds an unsent GET request with static keys AK/SK. APIVersion and the configuration's region
// are left unset here, so a test can see which source the signer took a value from.
request::RequestPtr NewSigned(const std::string& signing_region, const std::string& signing_name = "") {
  metadata::ClientInfo info;
  info.ServiceName = "zarn";
  info.ServiceID = "zarn";
  info.SigningName = signing_name;
  info.SigningRegion = signing_region;
  info.Endpoint = "https://open.example.test";
  request::Operation op;
  op.Name = "ListEndpoints";
  op.HTTPMethod = "GET";
  op.HTTPPath = "/";
  Config cfg;
  cfg.WithAkSk("AK", "SK");
  request::Handlers h;
  // The Sign list holds only this handler; Presign needs it there, while direct calls to
  // SignSDKRequest do not.
  h.Sign.PushBackNamed(SignRequestHandler());
  return request::New(cfg, info, h, std::make_shared<client::DefaultRetryer>(3), op, {}, {});
}

// Cuts the credential scope out of the header: 11 is the length of "Credential=", and the text
// runs up to the header's first comma. For "Credential=AK/20240101/cn-beijing/zarn/request, ..."
// it gives "AK/20240101/cn-beijing/zarn/request". An unsigned request gives "".
std::string Scope(const request::Request& r) {
  std::string auth = r.HTTPRequest->Header.Get("Authorization");
  size_t at = auth.find("Credential=");
  return at == std::string::npos ? "" : auth.substr(at + 11, auth.find(',') - at - 11);
}

TEST(SignSDKRequestTest, RegionAndServiceChoice) {
  // With no signing name, the service in the scope comes from ServiceID.
  auto r = NewSigned("cn-beijing");
  SignSDKRequest(*r);
  ASSERT_FALSE(r->Error);
  EXPECT_NE(Scope(*r).find("/cn-beijing/zarn/request"), std::string::npos);

  // An empty signing region falls back to the configuration's, and a signing name wins over
  // ServiceID. Setting the region after construction works because the signer reads r.Config when
  // it signs.
  auto named = NewSigned("", "other");
  named->Config.WithRegion("cn-shanghai");
  SignSDKRequest(*named);
  EXPECT_NE(Scope(*named).find("/cn-shanghai/other/request"), std::string::npos);
}

TEST(SignSDKRequestTest, DynamicCredentialHooks) {
  // Credentials but an empty region: not signed.
  auto r = NewSigned("cn-beijing");
  // The client's own "cn-beijing" must not rescue the hook's empty region.
  r->Config.WithDynamicCredentials([](const zarn::Ctx&) {
    return DynamicCredentialsValue{credentials::NewStaticCredentials("DYN", "S", ""), std::string("")};
  });
  SignSDKRequest(*r);
  EXPECT_TRUE(r->Error.SameAs(halvexerr::ErrMissingRegion()));
  EXPECT_FALSE(r->HTTPRequest->Header.Has("Authorization"));

  // A region but no credentials: the configuration's, with the hook's region.
  auto r2 = NewSigned("cn-beijing");
  r2->Config.WithDynamicCredentials([](const zarn::Ctx&) {
    return DynamicCredentialsValue{nullptr, std::string("ap-southeast-1")};
  });
  SignSDKRequest(*r2);
  ASSERT_FALSE(r2->Error);
  // The AK prefix shows that the configured keys were used, though the region is the hook's.
  EXPECT_EQ(Scope(*r2).substr(0, 3), "AK/");
  EXPECT_NE(Scope(*r2).find("/ap-southeast-1/zarn/request"), std::string::npos);

  // The meta hook comes first and sees the call's coordinates.
  auto r3 = NewSigned("cn-beijing");
  std::string seen;
  r3->Config.WithDynamicCredentialsWithMeta(
      [&](const zarn::Ctx&, const custom::RequestMetadata& m) -> zarn::Result<DynamicCredentialsValue> {
        // The signer leaves Action unset and the version is empty here, hence the expected
        // "zarn||cn-beijing|".
        seen = m.ServiceName + "|" + m.Version + "|" + m.Region + "|" + m.Action;
        return zarn::Fail(zarn::Error::New("no credentials today"));
      });
  // Installed as a trap: a failing metadata hook must end signing, not pass control to the next
  // hook.
  r3->Config.WithDynamicCredentials([](const zarn::Ctx&) -> DynamicCredentialsValue {
    ADD_FAILURE() << "the plain hook must not run";
    return {};
  });
  SignSDKRequest(*r3);
  EXPECT_EQ(r3->Error.Text(), "no credentials today");
  EXPECT_EQ(seen, "zarn||cn-beijing|");

  auto r4 = NewSigned("cn-beijing");
  r4->Config.WithDynamicCredentialsIncludeError([](const zarn::Ctx&) -> zarn::Result<DynamicCredentialsValue> {
    // The third argument is the session token, which must reach the request as X-Security-Token.
    return DynamicCredentialsValue{credentials::NewStaticCredentials("INC", "S", "T"), std::string("r9")};
  });
  SignSDKRequest(*r4);
  EXPECT_NE(Scope(*r4).find("INC/"), std::string::npos);
  EXPECT_EQ(r4->HTTPRequest->Header.Get("X-Security-Token"), "T");
}

TEST(SignSDKRequestTest, CredentialFailureBecomesTheError) {
  auto r = NewSigned("cn-beijing");
  // The credentials object exists, so the signer's null check passes and the error comes from
  // GetBase.
  r->Config.WithCredentials(credentials::NewStaticCredentials("", "", ""));
  SignSDKRequest(*r);
  EXPECT_EQ(halvexerr::Code(r->Error), "EmptyStaticCreds");
}

TEST(PresignTest, SignatureGoesInTheQuery) {
  auto r = NewSigned("cn-beijing");
  r->Config.WithCredentials(credentials::NewStaticCredentials("AK", "SK", "TOKEN"))
      .WithClock(std::make_shared<zarn::FixedClock>(std::chrono::system_clock::from_time_t(1704067200)));
  auto url = r->Presign(std::chrono::minutes(15));
  ASSERT_TRUE(url) << url.error().Text();
  auto u = nethttp::ParseURL(*url);
  ASSERT_TRUE(u);
  auto q = nethttp::ParseQuery(u->RawQuery).values;
  EXPECT_EQ(q.Get("X-Credential"), "AK/20240101/cn-beijing/zarn/request");
  EXPECT_EQ(q.Get("X-Date"), "20240101T000000Z");
  EXPECT_EQ(q.Get("X-Signature").size(), 64u);
  EXPECT_EQ(q.Get("X-Security-Token"), "TOKEN");
  EXPECT_FALSE(r->HTTPRequest->Header.Has("Authorization"));  // no header signature
  // Presigning must not leave the request itself marked as presigned.
  EXPECT_FALSE(r->IsPresigned());
}

}  // namespace
}  // namespace halvex::signer::halv
