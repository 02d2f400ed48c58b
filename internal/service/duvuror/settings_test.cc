/*
 * Exercises the settings readers and writers on real files in a sandbox, and the lookup helpers on
 * a document in memory. The file tests share a fixture that fixes the umask, so the modes they
 * compare do not depend on the environment. They typically put a file in place, run it through a
 * reader or writer, and compare the bytes, modes or error text with fixed values, so a change of
 * layout or wording in the code shows up here. The TOML functions go through several of the same
 * checks.
 */
#include "internal/service/duvuror/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/files.h"
#include "internal/service/duvuror/testing_sandbox.h"
#include "internal/service/duvuror/toml_doc.h"

namespace zarn::duvuror {
namespace {

using testing::ModeOf;
using testing::Sandbox;

// The umask belongs to the whole process, so it is saved and put back around each test. With 022 a
// folder made with 0755 keeps that mode; with 077 it would end up 0700 and the mode checks would
// fail.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override { umask(old_umask_); }
  Sandbox box_;
  mode_t old_umask_ = 0;
};

TEST_F(SettingsFiles, AWriteCreatesTheMissingFoldersAndAPrivateFile) {
  const std::string path = box_.Path("a/b/settings.json");
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means that the write
  // succeeded.
  ASSERT_FALSE(WriteJSONAtomic(path, nlohmann::json{{"k", 1}}));
  EXPECT_EQ(ModeOf(box_.Path("a")), 0755u);
  EXPECT_EQ(ModeOf(box_.Path("a/b")), 0755u);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(box_.Read("a/b/settings.json"), "{\n  \"k\": 1\n}\n");
  // The YAML and TOML writers must give the same folder and file modes as the JSON one.
  for (const std::string& rel : {std::string("c/conf.yaml"), std::string("d/conf.toml")}) {
    const std::string p = box_.Path(rel);
    Error err = rel.ends_with("yaml") ? WriteYAMLAtomic(p, nlohmann::json{{"k", 1}})
                                      : WriteTOMLAtomic(p, toml::table{{"k", 1}});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(ModeOf(p), 0600u) << rel;
    EXPECT_EQ(ModeOf(store::files::ParentOf(p)), 0755u) << rel;
  }
  EXPECT_TRUE(box_.Leftovers().empty());
}

TEST_F(SettingsFiles, JSONIsWrittenSortedIndentedAndHTMLEscapedWithExactIntegers) {
  // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold; read as a
  // double it would come back as 9007199254740992.
  box_.Write("s.json", R"({"b":"x&y<>","a":1,"big":9007199254740993,"f":1.5})");
  auto doc = ReadJSONObject(box_.Path("s.json"));
  ASSERT_TRUE(doc) << doc.error().Text();
  ASSERT_FALSE(WriteJSONAtomic(box_.Path("s.json"), *doc));
  EXPECT_EQ(box_.Read("s.json"),
            "{\n  \"a\": 1,\n  \"b\": \"x\\u0026y\\u003c\\u003e\",\n  \"big\": 9007199254740993,\n  \"f\": 1.5\n}\n");

  box_.Write("t.json", R"({"b":"x&y","a":1})");
  auto t = ReadJSONObject(box_.Path("t.json"));
  ASSERT_TRUE(t);
  ASSERT_FALSE(WriteJSONAtomic(box_.Path("t.json"), *t));
  EXPECT_EQ(box_.Read("t.json"), "{\n  \"a\": 1,\n  \"b\": \"x\\u0026y\"\n}\n");
}

TEST_F(SettingsFiles, MissingBlankAndNullFilesReadAsEmpty) {
  // The blank contents are caught before the parser runs, while "null" is parsed and then taken as
  // empty.
  for (const char* content : {"", "\n\n  \n", "null"}) {
    box_.Write("s.json", content);
    auto doc = ReadJSONObject(box_.Path("s.json"));
    ASSERT_TRUE(doc) << content;
    EXPECT_EQ(*doc, nlohmann::json::object());
  }
  box_.Write("s.yaml", "\n\n");
  box_.Write("s.toml", "  \n");
  // none.json is never created, so this goes through the branch for a missing file.
  EXPECT_EQ(*ReadJSONObject(box_.Path("none.json")), nlohmann::json::object());
  EXPECT_EQ(*ReadYAMLObject(box_.Path("s.yaml")), nlohmann::json::object());
  EXPECT_TRUE(ReadTOMLObject(box_.Path("s.toml"))->empty());
  EXPECT_TRUE(ReadTOMLObject(box_.Path("none.toml"))->empty());
}

TEST_F(SettingsFiles, ContentThatIsNoMappingIsRefusedNamingTheFormat) {
  struct Case {
    const char* name;
    const char* content;
    const char* format;
    const char* cause;  // empty: any
  };
  // h.yaml repeats a key. FromYAML alone would keep the later value, so the refusal has to come
  // from a step of ReadYAMLObject that runs before it.
  const Case cases[] = {
      {"a.json", "[]", "JSON", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"b.json", "\"text\"", "JSON", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
      {"c.json", "12", "JSON", "json: cannot unmarshal number into Go value of type map[string]interface {}"},
      {"d.json", "{\"a\":", "JSON", ""},
      {"e.yaml", "- a\n- b\n", "YAML", ""},
      {"f.yaml", "just text\n", "YAML", ""},
      {"g.yaml", "a: [1,\n", "YAML", ""},
      {"h.yaml", "a: 1\na: 2\n", "YAML", ""},
      {"i.toml", "a = \n", "TOML", ""},
      {"j.toml", "[a\n", "TOML", ""},
  };
  for (const auto& c : cases) {
    const std::string path = box_.Write(c.name, c.content);
    // The TOML reader returns another type than the other two, so the lambda reduces the three
    // results to a Result<bool>; only the error is of interest.
    Result<bool> read = [&]() -> Result<bool> {
      std::string_view n = c.name;
      if (n.ends_with(".json")) {
        auto r = ReadJSONObject(path);
        if (!r) return Fail(r.error());
      } else if (n.ends_with(".yaml")) {
        auto r = ReadYAMLObject(path);
        if (!r) return Fail(r.error());
      } else {
        auto r = ReadTOMLObject(path);
        if (!r) return Fail(r.error());
      }
      return true;
    }();
    ASSERT_FALSE(read) << c.name;
    const std::string prefix = "parse " + path + " (非法 " + c.format + ",拒绝覆盖以免丢失原内容): ";
    EXPECT_TRUE(read.error().Text().starts_with(prefix)) << read.error().Text();
    // Where the cause is left empty, only the prefix is compared, so the parser's own wording may
    // change without breaking the test.
    if (*c.cause) {
      EXPECT_EQ(read.error().Text(), prefix + c.cause);
    }
    // A refused file must still hold its old content, byte for byte.
    EXPECT_EQ(box_.Read(c.name), c.content);
  }
}

TEST_F(SettingsFiles, AFifoOrAFolderInTheFilesPlaceIsRefusedWithoutBlocking) {
  const std::string fifo = box_.Path("fifo.json");
  // No process opens the FIFO for writing, so a plain blocking open for reading would hang the
  // test here instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = ReadJSONObject(fifo);
  ASSERT_FALSE(r);
  // The path is named once.
  EXPECT_EQ(r.error().Text(), "read " + fifo + ": not a regular file");
  const std::string folder = box_.Path("folder.toml");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  auto t = ReadTOMLObject(folder);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Text(), "read " + folder + ": is a directory");
}

TEST_F(SettingsFiles, YAMLKeysOfAnyKindReadAsTheirText) {
  // Covers the resolver in both places: the keys 1, true and 2 become text, the value `yes`
  // becomes a boolean, and the quoted '1' stays text next to a real integer 3.
  box_.Write("c.yaml", "1: one\ntrue: yes\nname: x\nn: 9007199254740993\nf: 1.5\nq: '1'\nnested:\n  2: [a, 3]\n");
  auto doc = ReadYAMLObject(box_.Path("c.yaml"));
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(*doc, nlohmann::json::parse(R"({"1":"one","true":true,"name":"x","n":9007199254740993,"f":1.5,
                                           "q":"1","nested":{"2":["a",3]}})"));
  ASSERT_FALSE(WriteYAMLAtomic(box_.Path("c.yaml"), *doc));
  // Reading the written file again must give an equal document, so no value may change its type on
  // the way through YAML.
  auto again = ReadYAMLObject(box_.Path("c.yaml"));
  ASSERT_TRUE(again) << box_.Read("c.yaml");
  EXPECT_EQ(*again, *doc);
  // The key is written in quotes because a bare 1 would be an integer in YAML, and it comes first
  // because "1" sorts before the letters.
  EXPECT_TRUE(box_.Read("c.yaml").starts_with("\"1\": one\nf: 1.5\n")) << box_.Read("c.yaml");
}

TEST_F(SettingsFiles, ASymlinkedSettingsPathBecomesARegularFileAndItsTargetStays) {
  const std::string target = box_.Write("elsewhere/real.json", "{\"keep\":true}");
  const std::string link = box_.Path("settings.json");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Reading follows the link, which is how "keep" from the target gets into the new file below.
  auto doc = ReadJSONObject(link);
  ASSERT_TRUE(doc);
  (*doc)["added"] = 1;
  ASSERT_FALSE(WriteJSONAtomic(link, *doc));
  struct stat st;
  // lstat looks at the path itself; stat would follow a link that was still there and report its
  // target as a regular file.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(box_.Read("elsewhere/real.json"), "{\"keep\":true}");
  EXPECT_EQ(box_.Read("settings.json"), "{\n  \"added\": 1,\n  \"keep\": true\n}\n");
}

TEST_F(SettingsFiles, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  // A folder where the file should be: the rename fails.
  const std::string path = box_.Path("cfg/settings.json");
  ASSERT_EQ(mkdir(box_.Path("cfg").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  // The temporary file is written in full before the rename fails, so this also checks that it is
  // removed afterwards.
  Error err = WriteJSONAtomic(path, nlohmann::json{{"a", 1}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "rename temp → " + path + ": is a directory");
  EXPECT_TRUE(box_.Leftovers().empty());
  // A file where the folder should be.
  box_.Write("plain", "x");
  // Fails one step earlier: "plain" is a file, so the folder cannot be made and no temporary file
  // is ever created.
  err = WriteFileAtomic(box_.Path("plain/settings.json"), "{}", 0600);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "mkdir " + box_.Path("plain") + ": not a directory");
}

TEST_F(SettingsFiles, TOMLIsSortedWithPlainKeysFirstAndTablesIndentedByTwo) {
  toml::table doc{
      {"z", "last"},
      {"tbl", toml::table{{"inner", toml::table{{"k", 2}}}, {"b", "x"}, {"a", toml::array{"p", "q"}}}},
      {"a", 1},
  };
  const std::string text = EncodeTOML(doc);
  // Plain keys have to come before the first header, since a `z` written after [tbl] would belong
  // to that table.
  EXPECT_EQ(text, "a = 1\nz = \"last\"\n\n[tbl]\na = [ \"p\", \"q\" ]\nb = \"x\"\n\n  [tbl.inner]\n  k = 2\n") << text;
  auto back = toml::parse(text);
  EXPECT_EQ(back, doc);

  // A table that holds only tables has no header of its own: its tables
  // are indented for their depth all the same, and a long list that runs
  // over several lines is no header.
  toml::array many;
  // Twelve nested lists are too long for one line, so the output has lines that begin with "["
  // without being table headers.
  for (int i = 0; i < 12; ++i) many.push_back(toml::array{"a-rather-long-text-" + std::to_string(i)});
  toml::table servers{
      {"mcp_servers", toml::table{{"web.search", toml::table{{"command", "uvx"},
                                                              {"env", toml::table{{"K", "[v]"}}}}}}},
      {"many", std::move(many)},
  };
  const std::string nested = EncodeTOML(servers);
  // The name needs its quotes, as a bare dot would split it into two tables. It lies at depth two
  // and is indented by two spaces, its `env` table by four.
  EXPECT_NE(nested.find("\n  [mcp_servers.\"web.search\"]\n  command = \"uvx\"\n"), std::string::npos) << nested;
  EXPECT_NE(nested.find("\n    [mcp_servers.\"web.search\".env]\n    K = \"[v]\"\n"), std::string::npos) << nested;
  EXPECT_EQ(toml::parse(nested), servers);
}

TEST(SettingsDocuments, NestedAndChildObjects) {
  nlohmann::json doc = {{"env", "text"}, {"m", {{"k", 1}}}};
  EXPECT_EQ(ChildObject(doc, "env"), nullptr);
  EXPECT_EQ(ChildObject(doc, "none"), nullptr);
  ASSERT_NE(ChildObject(doc, "m"), nullptr);
  // Looking up "none" must not have added it.
  EXPECT_EQ(doc.size(), 2u);
  // The text under "env" gives way to an empty mapping, while "m" is a mapping already and keeps
  // its "k".
  NestedObject(doc, "env")["x"] = 1;
  NestedObject(doc, "m")["y"] = 2;
  EXPECT_EQ(doc, nlohmann::json::parse(R"({"env":{"x":1},"m":{"k":1,"y":2}})"));
}

}  // namespace
}  // namespace zarn::duvuror
