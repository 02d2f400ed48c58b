#include "base/httpx/credentials.h"

#include <gtest/gtest.h>

namespace zarn::httpx {
namespace {

// Which values of a request become the run's secrets: a text holding the
// candidate shows it masked exactly when it was remembered.
TEST(RememberCredentials, TakesTheCredentialsARequestCarries) {
  struct Case {
    std::string name;
    std::string url;
    Header header;
    std::string candidate;
    bool remembered;
  };
  const std::string base = "https://zarn.halvex.example/api/v3/responses";
  const Case cases[] = {
      {"bearer API key", base, {{"Authorization", "Bearer sk-0123456789abcdef"}}, "sk-0123456789abcdef", true},
      {"bearer scheme in other case", base, {{"authorization", "bearer tok-0123456789"}}, "tok-0123456789", true},
      {"basic credentials", base, {{"Authorization", "Basic dXNlcjpwYXNzd29yZA=="}}, "dXNlcjpwYXNzd29yZA==", true},
      {"a bare key", base, {{"Authorization", "ak-0123456789abcdef"}}, "ak-0123456789abcdef", true},
      {"session token", base, {{"X-Security-Token", "STSfixtureSessionToken"}}, "STSfixtureSessionToken", true},
      {"object storage token", base, {{"X-Obx-Security-Token", "obx-session-token"}}, "obx-session-token", true},
      {"API key header", base, {{"X-Api-Key", "key-0123456789"}}, "key-0123456789", true},
      {"signed authorization: its signature", base,
       {{"Authorization", "HMAC-SHA256 Credential=AKLTfixture/20260101/cn-beijing/zarn/request, "
                          "SignedHeaders=host;x-date, Signature=abcdef0123456789"}},
       "abcdef0123456789", false},
      {"signed authorization: its access key", base,
       {{"Authorization", "HMAC-SHA256 Credential=AKLTfixture/20260101/cn-beijing/zarn/request, "
                          "SignedHeaders=host;x-date, Signature=abcdef0123456789"}},
       "AKLTfixture", false},
      {"an ordinary header", base, {{"X-Request-Id", "request-0123456789"}}, "request-0123456789", false},
      {"presigned query token, decoded", base + "?X-Security-Token=STS%2Ffixture%2Btoken&X-Date=1",
       {},
       "STS/fixture+token",
       true},
      {"presigned query token, as written", base + "?X-Security-Token=STS%2Ffixture%2Btoken&X-Date=1",
       {},
       "STS%2Ffixture%2Btoken",
       true},
      {"an ordinary query value", base + "?Action=ListEndpoints0123", {}, "ListEndpoints0123", false},
  };
  for (const auto& c : cases) {
    Request req{.url = c.url, .header = c.header};
    text::SecretSet secrets;
    RememberCredentials(req, secrets);
    const std::string text = "peer says: " + c.candidate;
    EXPECT_EQ(secrets.Mask(text) != text, c.remembered) << c.name;
  }
}

}  // namespace
}  // namespace zarn::httpx
