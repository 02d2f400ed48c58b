#include "internal/output/atomic_write.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/common/temp_dir.h"

namespace zarn::output {
namespace {

int Mode(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

int Entries(const std::string& dir) {
  int n = 0;
  DIR* d = ::opendir(dir.c_str());
  while (auto* e = ::readdir(d)) n += std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..";
  ::closedir(d);
  return n;
}

TEST(WriteSensitiveFile, ReplacesAnExistingFileWithAPrivateOne) {
  testutil::TempDir dir;
  std::string path = dir.WriteFile("bill.json", "old contents that are longer");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_FALSE(WriteSensitiveFile(path, "{\"new\":1}"));
  EXPECT_EQ(dir.ReadFile("bill.json"), "{\"new\":1}");
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(Entries(dir.Path()), 1) << "no temporary file is left behind";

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

  std::string file = dir.WriteFile("plain", "x");
  EXPECT_EQ(WriteSensitiveFile(file + "/inner.json", "x").Text(),
            "WriteSensitiveFile " + file + "/inner.json: parent " + file + " is not a directory");

  // A target that cannot be replaced (a folder) fails at the rename and
  // leaves no temporary file.
  ::mkdir(dir.Join("taken").c_str(), 0700);
  ::mkdir(dir.Join("taken/sub").c_str(), 0700);
  Error err = WriteSensitiveFile(dir.Join("taken"), "x");
  EXPECT_EQ(err.Text().rfind("WriteSensitiveFile " + dir.Join("taken") + ": rename: ", 0), 0u) << err.Text();
  EXPECT_EQ(Entries(dir.Path()), 2);
}

}  // namespace
}  // namespace zarn::output
