/*
 * Checks the PKCE and state values in three ways: against a known pair, by shape with the system's
 * random source, and byte for byte with a fixed one.
 */
#include "internal/auth/pkce.h"

#include <gtest/gtest.h>

#include "base/core/testing_fakes.h"

namespace zarn::auth {
namespace {

TEST(PKCE, ChallengeOfTheStandardsExamplePair) {
  EXPECT_EQ(PKCEChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PKCE, FreshValuesHaveTheirShapes) {
  auto a = GeneratePKCE();
  auto b = GeneratePKCE();
  ASSERT_TRUE(a && b);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters once padding is dropped.
  EXPECT_EQ(a->verifier.size(), 43u);
  EXPECT_EQ(a->verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(a->challenge, PKCEChallenge(a->verifier));
  EXPECT_EQ(a->challenge.size(), 43u);
  EXPECT_EQ(a->method, "S256");
  EXPECT_NE(a->verifier, b->verifier);

  auto s1 = GenerateState();
  auto s2 = GenerateState();
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(s1->size(), 32u);
  EXPECT_EQ(s1->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*s1, *s2);
}

TEST(PKCE, ValuesComeFromTheRandomSource) {
  FixedRandom sevens({7});
  auto p = GeneratePKCE(sevens);
  ASSERT_TRUE(p);
  // Three bytes of 7 encode as "BwcH"; 32 bytes give ten such groups, and the two bytes left over
  // give "Bwc".
  EXPECT_EQ(p->verifier, "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc");
  EXPECT_EQ(p->challenge, PKCEChallenge(p->verifier));
  EXPECT_EQ(*GenerateState(sevens), "07070707070707070707070707070707");

  // A source without bytes must surface as an error from both generators.
  FixedRandom failing({});
  EXPECT_EQ(GeneratePKCE(failing).error().Text(), "crypto/rand: no random bytes available");
  EXPECT_EQ(GenerateState(failing).error().Text(), "crypto/rand: no random bytes available");
}

}  // namespace
}  // namespace zarn::auth
