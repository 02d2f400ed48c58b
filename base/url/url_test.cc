#include "base/url/url.h"

#include <gtest/gtest.h>

namespace halvex::nethttp {
namespace {

TEST(URLTest, ParsesEndpointAndPath) {
  auto u = ParseURL("https://open.halvex.example:443/a%20b/c?Action=X&Version=1#frag");
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(u->Scheme, "https");
  EXPECT_EQ(u->Host, "open.halvex.example:443");
  EXPECT_EQ(u->Hostname(), "open.halvex.example");
  EXPECT_EQ(u->Port(), "443");
  EXPECT_EQ(u->Path, "/a b/c");
  EXPECT_EQ(u->EscapedPath(), "/a%20b/c");
  EXPECT_EQ(u->RawQuery, "Action=X&Version=1");
  EXPECT_EQ(u->Fragment, "frag");
  EXPECT_EQ(u->RequestURI(), "/a%20b/c?Action=X&Version=1");
  EXPECT_EQ(u->String(), "https://open.halvex.example:443/a%20b/c?Action=X&Version=1#frag");
}

TEST(URLTest, KeepsRawPathWhenEncodingDiffers) {
  auto u = ParseURL("http://h/a%2Fb");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Path, "/a/b");
  EXPECT_EQ(u->EscapedPath(), "/a%2Fb");
}

TEST(URLTest, IPv6Host) {
  auto u = ParseURL("http://[::1]:80/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Host, "[::1]:80");
  EXPECT_EQ(u->Hostname(), "::1");
  EXPECT_EQ(u->Port(), "80");
}

TEST(URLTest, NoSchemeIsAPath) {
  auto u = ParseURL("open.halvex.example/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Host, "");
  EXPECT_EQ(u->Path, "open.halvex.example/");
}

TEST(URLTest, Failures) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://h:abc/", "parse \"http://h:abc/\": invalid port \":abc\" after host"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/\n", "parse \"http://h/\\n\": net/url: invalid control character in URL"},
      {"://h", "parse \"://h\": missing protocol scheme"},
      {"1a:b/c", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().Text(), c.want);
  }
}

TEST(ValuesTest, EncodeSortsAndEscapes) {
  Values v;
  v.Add("b", "x y");
  v.Add("a", "1");
  v.Add("a", "&=");
  v.Add("c", "");
  EXPECT_EQ(v.Encode(), "a=1&a=%26%3D&b=x+y&c=");
}

TEST(ValuesTest, ParseQuery) {
  auto p = ParseQuery("a=1&b=x+y&a=%41&&c");
  EXPECT_FALSE(p.error);
  EXPECT_EQ(p.values.map().at("a"), (std::vector<std::string>{"1", "A"}));
  EXPECT_EQ(p.values.Get("b"), "x y");
  EXPECT_TRUE(p.values.Has("c"));
  auto bad = ParseQuery("a=1;b=2&c=%zz&d=4");
  EXPECT_EQ(bad.error.Text(), "invalid semicolon separator in query");
  EXPECT_EQ(bad.values.Get("d"), "4");
}

TEST(EscapeTest, Forms) {
  EXPECT_EQ(QueryEscape("a b/~-_."), "a+b%2F~-_.");
  EXPECT_EQ(PathEscape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(*QueryUnescape("a+b%2f"), "a b/");
}

}  // namespace
}  // namespace halvex::nethttp
