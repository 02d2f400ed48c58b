/*
 * Runs the writers against real temporary folders and checks content, mode and the number of
 * entries left behind. The entry count is what shows stray temporary files, both after success and
 * after failure. The listing test compares a file built item by item with the same record rendered
 * in one go.
 */
#include "internal/output/atomic_write.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/jsonx/json.h"
#include "tests/common/temp_dir.h"

namespace zarn::output {
namespace {

// Permission bits only. A file that can't be examined gives -1, which equals no real mode.
int Mode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Counts hidden names too, so a leftover scratch file that starts with a dot would show.
int Entries(const std::string& dir) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (auto* e = ::readdir(d)) n += std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..";
  ::closedir(d);
  return n;
}

TEST(WriteSensitiveFile, ReplacesAnExistingFileWithAPrivateOne) {
  testutil::TempDir dir;
  // The old text is longer than the new, so a write over it without truncation would leave a
  // visible tail.
  std::string path = dir.WriteFile("bill.json", "old contents that are longer");
  // Starts from 0644, so the 0600 below has to come from the replacement and not from the old
  // file.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_FALSE(WriteSensitiveFile(path, "{\"new\":1}"));
  EXPECT_EQ(dir.ReadFile("bill.json"), "{\"new\":1}");
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(Entries(dir.Path()), 1) << "no temporary file is left behind";

  // Empty data still creates the file, and with the private mode.
  ASSERT_FALSE(WriteSensitiveFile(dir.Join("new.txt"), ""));
  EXPECT_EQ(Mode(dir.Join("new.txt")), 0600);
}

TEST(WriteSensitiveFile, RefusesWhatItCannotWriteSafely) {
  testutil::TempDir dir;
  EXPECT_EQ(WriteSensitiveFile("", "x").Text(), "WriteSensitiveFile: empty path");

  std::string missing = dir.Join("no/such/file.json");
  EXPECT_EQ(WriteSensitiveFile(missing, "x").Text(),
            "WriteSensitiveFile " + missing + ": parent dir " + dir.Join("no/such") + ": stat " + dir.Join("no/such") +
                ": no such file or directory");
  EXPECT_EQ(Entries(dir.Path()), 0) << "the folder is never created";

  // Here the parent exists but is a regular file, which takes the "not a directory" branch and not
  // the failed stat.
  std::string file = dir.WriteFile("plain", "x");
  EXPECT_EQ(WriteSensitiveFile(file + "/inner.json", "x").Text(),
            "WriteSensitiveFile " + file + "/inner.json: parent " + file + " is not a directory");

  // A target that cannot be replaced (a folder) fails at the rename and
  // leaves no temporary file.
  ::mkdir(dir.Join("taken").c_str(), 0700);
  ::mkdir(dir.Join("taken/sub").c_str(), 0700);
  Error err = WriteSensitiveFile(dir.Join("taken"), "x");
  // Compares only the start of the text, up to the rename step; the system's reason after it is
  // left open.
  EXPECT_EQ(err.Text().rfind("WriteSensitiveFile " + dir.Join("taken") + ": rename: ", 0), 0u) << err.Text();
  // The two entries are "plain" and "taken"; a forgotten temporary file would make three.
  EXPECT_EQ(Entries(dir.Path()), 2);
}

// The file a listing writes item by item is the file the whole record
// makes: the list first, in the middle or last, with no items or several
// (nested, with characters the writer escapes).
TEST(ListingFile, WritesWhatTheWholeRecordWrites) {
  using ojson = nlohmann::ordered_json;
  const std::vector<ojson> none;
  // Covers nested values, a bare number, and empty objects and lists, which the writer and the
  // added indentation must both render alike.
  const std::vector<ojson> some = {ojson::parse(R"({"a":"<x&y>","b":[1,{"c":null}],"d":{}})"), ojson::parse("2"),
                                   ojson::parse(R"({"e":[]})")};
  const std::vector<std::vector<std::string>> layouts = {{"items", "total"}, {"head", "items", "tail"}, {"head", "items"}};
  for (const auto& layout : layouts) {
    for (const auto* items : {&none, &some}) {
      ojson whole = ojson::object(), empty = ojson::object();
      for (const auto& key : layout) {
        // The other keys hold a string that looks like the empty list Finish searches for. Its
        // line break is escaped once written, so the search must pass over it and find the real
        // key.
        whole[key] = key == "items" ? ojson(*items) : ojson("[] \n  \"items\": []");
        empty[key] = key == "items" ? ojson::array() : whole[key];
      }
      const jsonx::WriteOptions opts{.indent = 2, .escape_html = true, .trailing_newline = false};
      testutil::TempDir dir;
      ListingFile file;
      ASSERT_FALSE(file.Open(dir.Join("list.json")));
      for (const auto& item : *items) ASSERT_FALSE(file.Add(item));
      EXPECT_EQ(file.Count(), static_cast<int64_t>(items->size()));
      // The scratch file has lost its name by now, and the target doesn't exist until Finish.
      EXPECT_EQ(Entries(dir.Path()), 0) << "nothing is seen before the listing is whole";
      // The record is rendered with the same options as the items; other indentation or escaping
      // would break the byte comparison below.
      ASSERT_FALSE(file.Finish(jsonx::Write(empty, opts), "items"));
      EXPECT_EQ(dir.ReadFile("list.json"), jsonx::Write(whole, opts)) << layout.front() << " " << items->size();
      EXPECT_EQ(Mode(dir.Join("list.json")), 0600);
      EXPECT_EQ(Entries(dir.Path()), 1);
    }
  }
}

// The folder is checked in Open, so a long listing fails before its first item is fetched or
// added.
TEST(ListingFile, RefusesAMissingFolderBeforeAnything) {
  testutil::TempDir dir;
  ListingFile file;
  Error err = file.Open(dir.Join("no/such/list.json"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("WriteSensitiveFile " + dir.Join("no/such/list.json") + ": parent dir "))
      << err.Text();
}

}  // namespace
}  // namespace zarn::output
