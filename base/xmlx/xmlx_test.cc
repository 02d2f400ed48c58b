/*
 * Checks ReadRoot from both sides: accepted documents have their root name and child text compared
 * exactly, while refused ones only have to come back as a failed Result. The documents are
 * literals or strings built inside each test, so the cases share no state and run in any order.
 * Where a document should be accepted, ASSERT_TRUE ends the test before a failed Result is read.
 */
#include "base/xmlx/xmlx.h"

#include <gtest/gtest.h>

namespace zarn::xmlx {
namespace {

TEST(ReadRoot, ChildrenOfTheRootWithTheirText) {
  auto r = ReadRoot(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- answer -->\n"
      "<InitiateMultipartUploadResult xmlns=\"http://obx/doc/\">\n"
      "  <Bucket>b</Bucket>\n  <Key>a/k.jsonl</Key>\n  <UploadId>u-1</UploadId>\n"
      "  <Empty/>\n</InitiateMultipartUploadResult>\n");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->name, "InitiateMultipartUploadResult");
  EXPECT_EQ(r->Child("Bucket"), "b");
  EXPECT_EQ(r->Child("Key"), "a/k.jsonl");
  EXPECT_EQ(r->Child("UploadId"), "u-1");
  // An empty element and an absent one both read as "", so only the count of four below shows that
  // <Empty/> was kept as a child.
  EXPECT_EQ(r->Child("Empty"), "");
  EXPECT_EQ(r->Child("Missing"), "");
  EXPECT_EQ(r->children.size(), 4u);
}

TEST(ReadRoot, TextIsUnescaped) {
  struct Case {
    std::string inner;
    std::string text;
  };
  // The numeric references cover one, two and four UTF-8 bytes: &#65; is A, &#xe9; is C3 A9 and
  // &#x1F600; is F0 9F 98 80.
  const Case cases[] = {
      {"&lt;a&gt; &amp; &apos;b&apos; &quot;c&quot;", "<a> & 'b' \"c\""},
      {"&#65;&#x42;&#xe9;&#x1F600;", "AB\xC3\xA9\xF0\x9F\x98\x80"},
      {"<![CDATA[<raw> & ]]>", "<raw> & "},
      {"a<!-- note -->b", "ab"},
      {"<obx:Inner>x</obx:Inner>y", "xy"},
  };
  for (const auto& c : cases) {
    auto r = ReadRoot("<R><V>" + c.inner + "</V></R>");
    ASSERT_TRUE(r) << c.inner << ": " << r.error().Text();
    EXPECT_EQ(r->Child("V"), c.text) << c.inner;
  }
}

TEST(ReadRoot, PrefixedNamesAreReadWithoutThePrefix) {
  auto r = ReadRoot("<s:Result xmlns:s='x'><s:ETag>\"e\"</s:ETag></s:Result>");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->name, "Result");
  EXPECT_EQ(r->Child("ETag"), "\"e\"");
}

TEST(ReadRoot, MalformedOrUnsafeDocumentsAreRefused) {
  const std::string cases[] = {
      "",
      "   ",
      "{\"UploadId\":\"u\"}",
      "<!DOCTYPE R [<!ENTITY x \"boom\">]><R><V>&x;</V></R>",
      "<R><!DOCTYPE x></R>",
      "<R><V>&bogus;</V></R>",
      "<R><V>&#0;</V></R>",
      "<R><V>&#xD800;</V></R>",
      "<R><V>&#x110000;</V></R>",
      "<R><V>&#;</V></R>",
      "<R><V>&amp</V></R>",
      "<R><V>x</W></R>",
      "<R><V>x</V>",
      "<R a=b></R>",
      "<R a=\"1></R>",
      "<R></R><S></S>",
      "<R></R>trailing",
      "<R><V><![CDATA[x</V></R>",
      "<R><!-- open",
      std::string(200, '<'),
  };
  for (const auto& doc : cases) EXPECT_FALSE(ReadRoot(doc)) << doc;
}

TEST(ReadRoot, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string doc;
  for (int i = 0; i < 10000; ++i) doc += "<a>";
  EXPECT_FALSE(ReadRoot(doc));
  // The root and 60 nested elements make 61 levels, within the limit of 64. The "t" sits in the
  // innermost one and still counts as the text of the outermost "a".
  std::string ok = "<R>";
  for (int i = 0; i < 60; ++i) ok += "<a>";
  ok += "t";
  for (int i = 0; i < 60; ++i) ok += "</a>";
  ok += "</R>";
  auto r = ReadRoot(ok);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Child("a"), "t");
}

}  // namespace
}  // namespace zarn::xmlx
