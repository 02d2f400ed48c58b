/*
 * Pins down which names count as secret and how queries, JSON and form bodies look after masking.
 * Expected results are complete strings, so key order and unmasked neighbours are checked too. The
 * JSON inputs that get masked are already compact, because masking rewrites the document without
 * its spacing.
 */
#include "sdk/internal/redact/redact.h"

#include <gtest/gtest.h>

namespace halvex::redact {
namespace {

TEST(RedactTest, Names) {
  for (const char* n : {"apikey", "Key", "SECRETACCESSKEY", "secretkey", "SessionToken", "token", "authorization",
                        "x-security-token", "X-Signature", "password", "AccessKeySecret", "CLIENT_SECRET",
                        "refreshtoken"}) {
    EXPECT_TRUE(IsSecretName(n)) << n;
  }
  // Names that merely contain a secret name, such as KeyId or Tokens, must not match.
  for (const char* n : {"AccessKeyId", "KeyId", "Name", "Tokens"}) EXPECT_FALSE(IsSecretName(n)) << n;
}

TEST(RedactTest, Query) {
  EXPECT_EQ(MaskQuery("Action=X&X-Signature=abc&X-Security-Token=t&a="), "Action=X&X-Signature=****&X-Security-Token=****&a=");
  EXPECT_EQ(MaskQuery(""), "");
}

TEST(RedactTest, Bodies) {
  EXPECT_EQ(MaskBody(R"({"Name":"n","Result":{"ApiKey":"sk-123","Items":[{"SessionToken":"t"}]}})"),
            R"({"Name":"n","Result":{"ApiKey":"****","Items":[{"SessionToken":"****"}]}})");
  EXPECT_EQ(MaskBody("{ \"Name\" : 1 }"), "{ \"Name\" : 1 }");  // nothing masked: kept as it came
  EXPECT_EQ(MaskBody("Action=Get&SecretKey=s"), "Action=Get&SecretKey=****");
  // The spaces fail the form check, so the text is returned whole.
  EXPECT_EQ(MaskBody("plain text with Token=x"), "plain text with Token=x");
  // Reaches secrets inside an object within an array, and leaves ClientId alone.
  EXPECT_EQ(MaskBody(R"({"A":[{"B":{"Password":"p","AccessKeySecret":"s","SecretAccessKey":"k"}}],)"
                     R"("C":{"client_secret":"c","RefreshToken":"r","ClientId":"id"}})"),
            R"({"A":[{"B":{"Password":"****","AccessKeySecret":"****","SecretAccessKey":"****"}}],)"
            R"("C":{"client_secret":"****","RefreshToken":"****","ClientId":"id"}})");
  EXPECT_EQ(MaskBody("grant_type=refresh_token&client_secret=c&RefreshToken=r&password=p"),
            "grant_type=refresh_token&client_secret=****&RefreshToken=****&password=****");
}

}  // namespace
}  // namespace halvex::redact
