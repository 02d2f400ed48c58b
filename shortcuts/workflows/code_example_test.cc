/*
 * Checks the sample-code pipeline on in-memory data and a temporary folder, without calling the
 * service. The first two tests cover the reduction of raw blocks to entries and the decoding of
 * their attributes; the others cover paths, placeholders, banners, file writing and printing.
 * Block builds the raw input and ReadAll reads written files back for exact comparison.
 */
#include "shortcuts/workflows/code_example.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/common/temp_dir.h"
#include "internal/service/inferendpoint/inferendpoint.h"

namespace zarn::workflows {
namespace {

using inferendpoint::SampleCodeEntry;
namespace wire = apis::inferendpoint;

// The defaults describe an ordinary chat example with API-key access, so a test spells out only
// what it varies.
wire::SampleCodeBlock Block(std::string language, std::string call_method, std::string io_type, std::string code,
                            int64_t order = 1, std::string label = "", std::string authentic = "api_key",
                            std::string api_type = "chat") {
  wire::SampleCodeBlock b;
  b.Attributes.Language = std::move(language);
  b.Attributes.CallMethod = std::move(call_method);
  b.Attributes.IOType = std::move(io_type);
  b.Attributes.Authentic = std::move(authentic);
  b.Attributes.ApiType = std::move(api_type);
  b.Label = std::move(label);
  b.Order = order;
  b.Snapshot = std::move(code);
  return b;
}

// Yields an empty string for a file that cannot be opened, and follows links, so a test that cares
// about links has to check for them separately.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Nine blocks shrink to three entries. Of the python call methods zarn_sdk wins, of the two equal
// curl blocks the first, and the ak_sk block is dropped. The blocks with an empty IO type carry
// install commands and become no entries themselves.
TEST(SampleCodeReduction, PreferredCallMethodAndInstallCommands) {
  const std::vector<wire::SampleCodeBlock> blocks = {
      Block("python", "rest", "text", "rest-1"),
      Block("python", "zarn_sdk", "text", "sdk"),
      Block("python", "open_api", "text", "open"),
      Block("curl", "rest", "text", "curl-1"),
      Block("curl", "rest", "text", "curl-2"),
      Block("java", "rest", "text", "aksk", 1, "", "ak_sk"),
      Block("python", "zarn_sdk", "", "pip install zarn", 0, "请按如下命令安装环境"),
      Block("python", "rest", "", "pip install requests", 0, "请按如下命令安装环境"),
      Block("golang", "rest", "none", "go-chat", 0),
  };
  const auto entries = inferendpoint::flattenSampleCodeBlocks(blocks);
  // ASSERT stops the test here, since the lines below index into the vector.
  ASSERT_EQ(entries.size(), 3u);
  // Sorted by order, then language, then variant.
  EXPECT_EQ(entries[0].Language, "golang");
  // The IO type is "none", so the variant comes from the API type, Block's default "chat".
  EXPECT_EQ(entries[0].Variant, "chat");
  EXPECT_EQ(entries[0].Install, "");
  EXPECT_EQ(entries[1].Code, "curl-1");
  EXPECT_EQ(entries[2].Code, "sdk");
  // The install text follows the chosen call method: the one for zarn_sdk is attached, not "pip
  // install requests".
  EXPECT_EQ(entries[2].Install, "pip install zarn");
}

TEST(SampleCodeAttributes, UnknownKeysAreKeptAndWrittenBack) {
  wire::SampleCodeAttributes a;
  const nlohmann::json given = {{"Language", "python"}, {"Zeta", {1, 2}}, {"Alpha", "x"}};
  // ZarnDecode returns an error value, so false means success.
  ASSERT_FALSE(wire::ZarnDecode(given, a));
  EXPECT_EQ(a.Language, "python");
  ASSERT_EQ(a.Extra.size(), 2u);
  // Known fields are written even when empty, and the two extra keys are merged in among them in
  // alphabetical order.
  EXPECT_EQ(reflect::ToJSON(a).dump(),
            R"({"Alpha":"x","ApiType":"","Authentic":"","CallMethod":"","IOType":"","Language":"python",)"
            R"("Region":"","Scenario":"","Zeta":[1,2]})");
}

TEST(CodeExampleFiles, PathsTemplatesAndBanners) {
  // Each row is variant, language, expected path. "a/b" keeps only "b", ".." and "none" add no
  // folder, and a language without a file gives an empty path.
  const std::tuple<const char*, const char*, const char*> paths[] = {
      {"text", "python", "text/python.py"}, {"text", "golang", "text/go/main.go"}, {"none", "java", "java/Main.java"},
      {"", "node", "node.ts"},               {"a/b", "curl", "b/curl.sh"},          {"..", "python", "python.py"},
      {"text", "rust", ""},
  };
  for (const auto& [variant, language, want] : paths) {
    EXPECT_EQ(codeExampleFilePath(variant, language), want) << variant << " " << language;
  }
  // $ZARN_API_KEY has to survive unchanged, while {MODEL_SETTINGS} leaves nothing between its
  // bars.
  EXPECT_EQ(replaceCodeTemplateVars("{TEMPLATE_MODEL_ID}|{TEMPLATE_BASE_URL}|{TEMPLATE_REGION}|{SYSTEM_PROMPT}|"
                                    "$YOUR_ENDPOINT_ID|{MODEL_SETTINGS}|$ZARN_API_KEY",
                                    "ep-1", "https://x/api/v3"),
            "ep-1|https://x/api/v3|cn-beijing|你是人工智能助手|ep-1||$ZARN_API_KEY");
  // The two trailing newlines are dropped rather than turned into bare "//" lines; the blank line
  // at the end comes from the banner itself.
  EXPECT_EQ(installBanner("golang", "go get a\ngo get b\n\n"), "// Install:\n// go get a\n// go get b\n\n");
  EXPECT_EQ(installBanner("python", "pip install x"), "# Install:\n# pip install x\n\n");
  EXPECT_TRUE(examplesFolderFor("ep-1"));
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(examplesFolderFor(bad)) << bad;
}

TEST(CodeExampleFiles, WritesEachPathOnceAndNeverThroughALink) {
  testutil::TempDir dir;
  const std::string outside = dir.WriteFile("outside/keep.txt", "untouched");
  const std::string folder = dir.Path() + "/ex";
  std::filesystem::create_directories(folder);
  // A link planted where a file goes is replaced; one planted where a
  // sub-folder goes is refused.
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/python.py").c_str()), 0);
  // This link leads to a real directory, so a check that followed links would accept it and
  // curl.sh would land in outside/.
  ASSERT_EQ(::symlink((dir.Path() + "/outside").c_str(), (folder + "/text").c_str()), 0);
  // One entry per outcome: the first is written, the second loses python.py to it, the third is
  // stopped by the linked folder, and the fourth has no file name.
  std::vector<SampleCodeEntry> entries(4);
  entries[0].Language = "python";
  entries[0].Code = "print(1)";
  entries[0].Install = "pip install zarn";
  entries[1].Language = "python";
  entries[1].Code = "second";
  entries[2].Language = "curl";
  entries[2].Variant = "text";
  entries[2].Code = "curl";
  entries[3].Language = "rust";
  entries[3].Code = "fn main";
  std::ostringstream warnings;
  writeCodeExampleFiles(warnings, folder, entries);
  EXPECT_EQ(ReadAll(folder + "/python.py"), "# Install:\n# pip install zarn\n\nprint(1)");
  // The content check alone would also pass if the text had been written through the link, so the
  // link must be gone and its old target unchanged.
  EXPECT_FALSE(std::filesystem::is_symlink(folder + "/python.py"));
  EXPECT_EQ(ReadAll(outside), "untouched");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/outside/curl.sh"));
  // Comparing the whole text also proves that the duplicate and the rust entry are skipped without
  // a warning.
  EXPECT_EQ(warnings.str(), "Warning: failed to create dir " + folder + "/text: mkdir " + folder +
                                "/text: not a directory\n");

  std::ostringstream printed;
  // The entry has no label, so the heading is the display name alone, without a dash.
  printCodeExampleBlocks(printed, {entries[0]});
  EXPECT_EQ(printed.str(), "# ── Python ──\n# Install: pip install zarn\n\nprint(1)\n\n");
}

}  // namespace
}  // namespace zarn::workflows
