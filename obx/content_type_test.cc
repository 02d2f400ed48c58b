/*
 * Checks the extension lookup against a table of keys and expected media types, then the
 * case-blind list search and the millisecond clock.
 */
#include "obx/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::obx {
namespace {

TEST(ExtensionBasedContentTypeRecognizer, EdgeCasesAndRows) {
  // Only the text after the last dot counts, so x.tar.gz is looked up as gz, while x-gzip and
  // nokia-op-logo are matched whole, hyphens included. "notes." has an empty extension and falls
  // back to the default, whereas the empty key gives no type.
  const std::pair<std::string, std::string> cases[] = {
      {"data/train.jsonl", "binary/octet-stream"},  // no row for jsonl
      {"a.JPG", "binary/octet-stream"},             // no case folding
      {"dir.v2/file", "binary/octet-stream"},       // the dot lies before the last slash
      {"x.tar.gz", "application/gzip"},
      {"notes.", "binary/octet-stream"},
      {"", ""},
      {"noext", "binary/octet-stream"},
      {"a.txt", "text/plain"},
      {"logs/run.log", "text/plain"},
      {"m.json", "application/json"},
      {"p.parquet", "binary/octet-stream"},
      {"r.md", "binary/octet-stream"},
      {"c.yaml", "binary/octet-stream"},
      {"i.bmp", "image/x-ms-bmp"},
      {"s.js", "application/javascript"},
      {"b.bz2", "application/x-bzip2"},
      {"t.tgz", "application/x-gtar-compressed"},
      {"w.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"v.x-gzip", "application/x-gzip"},
      {"u.nokia-op-logo", "image/vnd.nok-oplogo-color"},
  };
  ExtensionBasedContentTypeRecognizer r;
  for (const auto& [key, type] : cases) EXPECT_EQ(r.ContentType(key), type) << key;
}

TEST(ContainsIgnoreCase, ComparesWithoutCase) {
  EXPECT_TRUE(ContainsIgnoreCase({"Host", "Content-Length"}, "content-length"));
  EXPECT_FALSE(ContainsIgnoreCase({"Host"}, "content-length"));
  // The bound also checks the unit: a time in seconds would be about a thousand times too small.
  EXPECT_GT(GetUnixTimeMs(), 1700000000000);
}

}  // namespace
}  // namespace zarn::obx
