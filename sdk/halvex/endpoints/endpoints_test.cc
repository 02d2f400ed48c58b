/*
 * Tests scheme prefixing, lookups in a loaded endpoint file, failed loads and the order of
 * options. The resolver tests write small YAML files into a temporary directory and run them
 * through Load, so the parser and the decoder are exercised together with EndpointFor.
 */
#include "sdk/halvex/endpoints/endpoints.h"

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

namespace halvex::endpoints {
namespace {

using zarn::testutil::TempDir;

TEST(AddScheme, Table) {
  const struct {
    const char* in;
    bool plain;
    const char* want;
  } cases[] = {
      {"host.example:8080", false, "https://host.example:8080"},
      {"host.example:8080", true, "http://host.example:8080"},
      {"http://host.example", false, "http://host.example"},
      {"ftp://x", true, "ftp://x"},
      {"://x", false, "https://://x"},
      {"a:b://x", false, "https://a:b://x"},
  };
  // The input is streamed into the message so that a failing row can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(AddScheme(c.in, c.plain), c.want) << c.in;
}

TEST(FileEndpointConfigResolver, ResolvesFromTheFile) {
  TempDir dir;
  // One entry per case: a regional service, a global one that also has an unknown key to be
  // ignored, and a global one without a host.
  std::string path = dir.WriteFile("endpoint",
                                   "zarn:\n"
                                   "  Service: zarn\n"
                                   "  IsGlobal: false\n"
                                   "  RegionEndpointMap:\n"
                                   "    cn-beijing: zarn.bj.example\n"
                                   "iam:\n"
                                   "  IsGlobal: true\n"
                                   "  GlobalEndpoint: iam.example\n"
                                   "  Unknown: ignored\n"
                                   "bare:\n"
                                   "  IsGlobal: true\n");
  // Giving the path to the constructor reads nothing, so even a service and region present in the
  // file resolve to the default host.
  FileEndpointConfigResolver never_loaded(path);
  EXPECT_EQ(never_loaded.EndpointFor("zarn", "cn-beijing")->URL, halvexutil::DefaultOpenAPIHost());

  FileEndpointConfigResolver r(path);
  ASSERT_FALSE(r.Load());
  EXPECT_EQ(r.EndpointFor("zarn", "cn-beijing")->URL, "zarn.bj.example");
  // A region missing from a known service falls back to the default host, just as the unknown
  // service "other" does below.
  EXPECT_EQ(r.EndpointFor("zarn", "cn-shanghai")->URL, halvexutil::DefaultOpenAPIHost());
  EXPECT_EQ(r.EndpointFor("iam", "anywhere")->URL, "iam.example");
  // Being global decides the branch, so the missing GlobalEndpoint comes back as an empty URL and
  // not as the default host.
  EXPECT_EQ(r.EndpointFor("bare", "anywhere")->URL, "");
  EXPECT_EQ(r.EndpointFor("other", "cn-beijing")->URL, halvexutil::DefaultOpenAPIHost());
  EXPECT_EQ(r.EndpointFor("zarn", "cn-beijing")->SigningRegion, "");
}

TEST(FileEndpointConfigResolver, BadFilesAreErrorsNamingTheFile) {
  TempDir dir;
  FileEndpointConfigResolver missing(dir.Join("missing"));
  zarn::Error e = missing.Load();
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find(dir.Join("missing")), std::string::npos) << e.Text();

  // The first text fails in the YAML parser. The others parse but do not fit: a word for a
  // boolean, a sequence at the top level, and a sequence for the region map.
  for (const char* content : {"zarn: [unclosed\n", "zarn:\n  IsGlobal: maybe\n", "- a\n- b\n",
                              "zarn:\n  RegionEndpointMap: [a, b]\n"}) {
    std::string path = dir.WriteFile("bad", content);
    FileEndpointConfigResolver r(path);
    // Seeded by hand so that the check after the failed Load can tell a kept table from a cleared
    // or replaced one.
    r.EndpointConfig = std::map<std::string, ServiceEndpointInfo>{{"keep", {}}};
    zarn::Error err = r.Load();
    ASSERT_TRUE(err) << content;
    EXPECT_NE(err.Text().find(path), std::string::npos) << err.Text();
    ASSERT_TRUE(r.EndpointConfig.has_value());
    EXPECT_EQ(r.EndpointConfig->count("keep"), 1u) << "a failed load keeps the previous table";
  }
}

TEST(Options, SetAppliesInOrder) {
  Options o;
  // IPVersion is given twice to show that the later option wins.
  o.Set({WithSite("a"), WithIPVersion("DualStack"), WithIPVersion("v4"), WithRunningEnvironment("env")});
  EXPECT_EQ(o.Site, "a");
  EXPECT_EQ(o.IPVersion, "v4");
  EXPECT_EQ(o.RunningEnvironment, "env");
}

}  // namespace
}  // namespace halvex::endpoints
