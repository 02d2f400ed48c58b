/*
 * Pins the results of the URL parser and of the query and escaping helpers by comparing exact
 * strings. Some tests take one literal URL and check its fields and derived forms; others run a
 * table of inputs and expected outputs through one loop. Where a test goes on to read a parsed
 * URL, it asserts success first, since the later checks dereference the result. The tests share no
 * state, so their order does not matter.
 */
#include "base/url/url.h"

#include <gtest/gtest.h>

namespace zarn::url {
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

// "%2F" decodes to "/", so Path alone cannot tell "/a%2Fb" from "/a/b". EscapedPath has to return
// the form as written, or a request would name a different resource.
TEST(URLTest, KeepsRawPathWhenEncodingDiffers) {
  auto u = ParseURL("http://h/a%2Fb");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Path, "/a/b");
  EXPECT_EQ(u->EscapedPath(), "/a%2Fb");
}

// The colons inside the brackets belong to the address; the one after "]" starts the port.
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

// The wording is compared in full, including the quoting: the newline in the input appears as a
// backslash and "n". "1a" cannot be a scheme because a scheme starts with a letter, so its colon
// counts as part of the first path segment.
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
      // The user info (a password, a token) never reaches the message.
      {"https://u:p@h:abc/", "parse \"https://h:abc/\": invalid port \":abc\" after host"},
      {"http://tok@h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().Text(), c.want);
  }
}

TEST(URLTest, UserInfoAndTheLastAt) {
  auto u = ParseURL("http://u:p@x@127.0.0.1:8/a@b");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->User, "u:p@x");
  EXPECT_EQ(u->Hostname(), "127.0.0.1");
  EXPECT_EQ(u->Path, "/a@b");
}

// A relative path replaces what follows the last "/" of the base: "/b/c/d;p" plus "g" gives
// "/b/c/g". Surplus ".." steps stop at the root. An empty reference keeps the base query, "?y"
// replaces it, and a reference without a host keeps the base's user info.
TEST(URLTest, ResolveReference) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"https://a/x?q=1", "http://other:8/y", "http://other:8/y"},
      {"http://u:p@a/x", "/y", "http://u:p@a/y"},
      {"http://a/x", "/a b", "http://a/a%20b"},
  };
  for (const auto& c : cases) {
    auto base = ParseURL(c.base);
    auto ref = ParseURL(c.ref);
    ASSERT_TRUE(base && ref) << c.ref;
    EXPECT_EQ(base->ResolveReference(*ref).String(), c.want) << c.base << " + " << c.ref;
  }
}

// The origin decides where credentials may go: the default port is the
// written one, case and user info do not count, the scheme and any other
// port do.
TEST(URLTest, Origin) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://Open.Halvex.Example/x?y=1", "https://open.halvex.example:443"},
      {"https://open.halvex.example:443/", "https://open.halvex.example:443"},
      {"HTTP://h/", "http://h:80"},
      {"http://h:80/", "http://h:80"},
      {"http://h:/", "http://h:80"},
      {"http://h:8080/", "http://h:8080"},
      {"http://u:p@h:8080/", "http://h:8080"},
      {"http://[::1]/", "http://[::1]:80"},
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"ftp://h/", "ftp://h"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(u->Origin(), c.origin) << c.url;
  }
}

TEST(URLTest, MessageFormsDropUserInfo) {
  struct Case {
    const char* in;
    const char* stripped;
    const char* redacted;
  } cases[] = {
      {"https://u:p@h.example/a/b?X-Signature=s#f", "https://h.example/a/b?X-Signature=s#f", "https://h.example/a/b"},
      {"http://h/a@b", "http://h/a@b", "http://h/a@b"},
      {"http://a@b@127.0.0.1:1/x", "http://127.0.0.1:1/x", "http://127.0.0.1:1/x"},
      {"https://u:p@h:bad", "https://h:bad", "https://h:bad"},
      {"http://h?next=http://u:p@x", "http://h?next=http://u:p@x", "http://h"},
      {"//tok@h/p", "//h/p", "//h/p"},
      {"h/u@p", "h/u@p", "h/u@p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StripUserInfo(c.in), c.stripped) << c.in;
    EXPECT_EQ(Redact(c.in), c.redacted) << c.in;
  }
}

// Only keys are sorted: the two values of "a" stay in the order they were added. An empty value
// still writes its "=".
TEST(ValuesTest, EncodeSortsAndEscapes) {
  Values v;
  v.Add("b", "x y");
  v.Add("a", "1");
  v.Add("a", "&=");
  v.Add("c", "");
  EXPECT_EQ(v.Encode(), "a=1&a=%26%3D&b=x+y&c=");
}

// The empty piece between "&&" is skipped, and "c" without "=" becomes a key with an empty value.
TEST(ValuesTest, ParseQuery) {
  auto p = ParseQuery("a=1&b=x+y&a=%41&&c");
  EXPECT_FALSE(p.error);
  EXPECT_EQ(p.values.map().at("a"), (std::vector<std::string>{"1", "A"}));
  EXPECT_EQ(p.values.Get("b"), "x y");
  EXPECT_TRUE(p.values.Has("c"));
  // Two pairs are bad here, the one with ";" and the one with "%zz". The error kept is the first,
  // and parsing still goes on to "d".
  auto bad = ParseQuery("a=1;b=2&c=%zz&d=4");
  EXPECT_EQ(bad.error.Text(), "invalid semicolon separator in query");
  EXPECT_EQ(bad.values.Get("d"), "4");
}

// Decoding accepts lower-case hex ("%2f") although encoding writes upper case.
TEST(EscapeTest, Forms) {
  EXPECT_EQ(QueryEscape("a b/~-_."), "a+b%2F~-_.");
  EXPECT_EQ(PathEscape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(*QueryUnescape("a+b%2f"), "a b/");
}

// Escaping works byte by byte, so the two UTF-8 bytes C3 A9 of one character become two escapes.
TEST(EscapeUnreserved, KeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(EscapeUnreserved("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(EscapeUnreserved("a/b c+d=e", false), "a%2Fb%20c%2Bd%3De");
  EXPECT_EQ(EscapeUnreserved("a/b c", true), "a/b%20c");
  EXPECT_EQ(EscapeUnreserved("$&,:;@!*'()\xC3\xA9"), "%24%26%2C%3A%3B%40%21%2A%27%28%29%C3%A9");
}

}  // namespace
}  // namespace zarn::url
