/*
 * Runs the tar Reader over archives built in memory by the testutil helpers. Over turns a string
 * into a byte source that hands out limited pieces, and ReadAllEntries drains a whole archive into
 * copies plus the error text, empty on success. The tests cover long names in three formats,
 * skipping of unread content, type flags, NUL bytes in names, and damaged or truncated input.
 */
#include "base/tar/tar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/tar_archive.h"

namespace zarn::tar {
namespace {

using testutil::TarEntry;
using testutil::TarLayout;

struct Seen {
  std::string name;
  char type;
  std::string linkname;
  std::string data;
};

// The source refers to bytes without copying it, so the string has to outlive the reader. The
// position sits behind a shared_ptr so that copies of the std::function advance together.
ByteSource Over(const std::string& bytes, size_t step = 1000) {
  auto pos = std::make_shared<size_t>(0);
  return [&bytes, pos, step](std::span<char> buf) -> Result<size_t> {
    // Once everything is handed out, n is 0, which a ByteSource uses to signal the end of input.
    size_t n = std::min({buf.size(), bytes.size() - *pos, step});
    std::copy_n(bytes.data() + *pos, n, buf.data());
    *pos += n;
    return n;
  };
}

// Every entry with its content; the error text when reading stops on one.
std::pair<std::vector<Seen>, std::string> ReadAllEntries(const std::string& bytes) {
  Reader r(Over(bytes));
  std::vector<Seen> seen;
  for (;;) {
    auto h = r.Next();
    // The entries completed so far are returned along with the error; one whose content fails
    // midway is left out.
    if (!h) return {seen, h.error().Text()};
    if (!*h) return {seen, ""};
    Seen s{(*h)->name, (*h)->typeflag, (*h)->linkname, ""};
    // Smaller than the largest content, so the 1300-byte entry takes five reads that yield data:
    // four of 300 and one of 100.
    char buf[300];
    for (;;) {
      auto n = r.Read(buf);
      if (!n) return {seen, n.error().Text()};
      if (*n == 0) break;
      s.data.append(buf, *n);
    }
    seen.push_back(s);
  }
}

// This is 181 bytes long, too much for the 100-byte name field. In ustar it can be split only
// after the run of d: 111 bytes of prefix and 69 of name. The other slashes leave one part too
// long.
const std::string kLongName = "release-1.2.3/skills/" + std::string(90, 'd') + "/" + std::string(60, 'e') + "/SKILL.md";

TEST(TarReaderTest, LongNamesInEveryFormat) {
  const std::vector<std::string> formats = {"pax", "gnu", "ustar"};
  std::vector<TarLayout> layouts;
  for (const auto& format : formats) {
    layouts.push_back({.entries = {{.name = "top", .type = "dir"},
                                 {.name = kLongName, .data = "# doctor\n"},
                                 {.name = "top/empty.txt"},
                                 {.name = "top/big.bin", .data = std::string(1300, 'z')}},
                     .format = format,
                     .gzip = false});
  }
  auto archives = testutil::TarBytesMany(layouts);
  for (size_t i = 0; i < formats.size(); ++i) {
    SCOPED_TRACE(formats[i]);
    auto [seen, err] = ReadAllEntries(archives[i]);
    EXPECT_EQ(err, "");
    ASSERT_EQ(seen.size(), 4u);
    // The directory was given as "top" and is expected back with the trailing slash that the
    // archive stores.
    EXPECT_EQ(seen[0].name, "top/");
    EXPECT_EQ(seen[0].type, kTypeDir);
    EXPECT_EQ(seen[1].name, kLongName);
    EXPECT_EQ(seen[1].type, kTypeReg);
    EXPECT_EQ(seen[1].data, "# doctor\n");
    EXPECT_EQ(seen[2].data, "");
    EXPECT_EQ(seen[3].data, std::string(1300, 'z'));
  }
}

// Content that is not read is skipped by the next Next.
TEST(TarReaderTest, NextSkipsUnreadContent) {
  TarLayout layout{.entries = {{.name = "a", .data = std::string(5000, 'a')}, {.name = "b", .data = "bee"}}, .gzip = false};
  std::string bytes = testutil::TarBytes(layout);
  // Pieces of 7 bytes mean that a 512-byte header takes 74 calls to the source, which exercises
  // the loop in ReadFull.
  Reader r(Over(bytes, 7));
  ASSERT_EQ((*r.Next())->name, "a");
  char buf[10];
  // Leaves 4990 bytes of content and 120 of padding for the next call to skip.
  ASSERT_EQ(*r.Read(buf), 10u);
  auto b = r.Next();
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->name, "b");
  // The buffer has room for 10 bytes, but the read stops at the end of the 3-byte content.
  EXPECT_EQ(*r.Read(buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "bee");
  EXPECT_FALSE(*r.Next());
  // Asking again after the end still reports the end.
  EXPECT_FALSE(*r.Next());
}

// Links, special files and global headers come back with their own flags;
// the legacy NUL flag becomes a file or, with a trailing slash, a folder.
TEST(TarReaderTest, TypeFlagsAsStored) {
  TarLayout layout{.entries = {{.name = "s", .type = "symlink", .linkname = "/etc/passwd"},
                           {.name = "h", .type = "link", .linkname = "s"},
                           {.name = "p", .type = "fifo"},
                           {.name = "legacy", .data = "x", .type = "nul"},
                           {.name = "legacy-dir/", .type = "nul"}},
               .gzip = false,
               .global_header = true};
  auto [seen, err] = ReadAllEntries(testutil::TarBytes(layout));
  EXPECT_EQ(err, "");
  // Five entries plus the global header, which is reported as an entry of its own and comes first.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].type, kTypeGlobalHeader);
  EXPECT_EQ(seen[1].type, kTypeSymlink);
  EXPECT_EQ(seen[1].linkname, "/etc/passwd");
  EXPECT_EQ(seen[2].type, kTypeLink);
  EXPECT_EQ(seen[3].type, '6');
  EXPECT_EQ(seen[4].type, kTypeReg);
  EXPECT_EQ(seen[4].data, "x");
  EXPECT_EQ(seen[5].type, kTypeDir);
}

// A NUL inside a pax value or a long-name record stays in the name, so the
// caller can refuse it instead of meeting a name cut short at the NUL.
TEST(TarReaderTest, NulBytesInsideNamesAreKept) {
  using namespace std::string_literals;
  // The NUL sits at offset 77, within the first 100 bytes, and the whole name is 157 bytes. The s
  // suffix keeps the NUL, which a plain literal converted to std::string would lose along with
  // everything after it.
  const std::string long_nul = "skills/" + std::string(70, 'a') + "\0"s + std::string(70, 'b') + "/SKILL.md";
  // At 119 bytes this is also longer than the 100-byte link field, so the GNU format needs a
  // long-link record for it.
  const std::string long_link = "target/" + std::string(110, 'c') + "\0"s + "d";
  struct Case {
    const char* what;
    TarLayout layout;
    std::string name, linkname;
  } cases[] = {
      {"pax path",
       {.entries = {{.name = "short", .data = "x", .pax = {{"path", "skills/a\0b/SKILL.md"s}}}}, .gzip = false},
       "skills/a\0b/SKILL.md"s, ""},
      {"pax linkpath",
       {.entries = {{.name = "l", .type = "symlink", .linkname = "t", .pax = {{"linkpath", "safe\0/etc/passwd"s}}}},
        .gzip = false},
       "l", "safe\0/etc/passwd"s},
      {"gnu long name and long link",
       {.entries = {{.name = long_nul, .data = "x"}, {.name = "s", .type = "symlink", .linkname = long_link}},
        .format = "gnu",
        .gzip = false},
       long_nul, ""},
  };
  std::vector<TarLayout> layouts;
  for (const auto& c : cases) layouts.push_back(c.layout);
  auto archives = testutil::TarBytesMany(layouts);
  for (size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    auto [seen, err] = ReadAllEntries(archives[i]);
    EXPECT_EQ(err, "");
    // Stops the test before seen[0] is read from an empty list.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].name, cases[i].name);
    EXPECT_EQ(seen[0].linkname, cases[i].linkname);
  }
  // The loop compares first entries only, so the GNU archive, third in the table, is read again to
  // check the link target of its second entry.
  auto [gnu, err] = ReadAllEntries(archives[2]);
  ASSERT_EQ(gnu.size(), 2u);
  EXPECT_EQ(gnu[1].linkname, long_link);
}

TEST(TarReaderTest, BrokenArchivesAreErrors) {
  TarLayout layout{.entries = {{.name = "a.txt", .data = std::string(700, 'a')}}, .gzip = false};
  std::string good = testutil::TarBytes(layout);
  std::string bad_sum = good;
  // Changes the first byte of the name but not the stored checksum, so the two no longer agree.
  bad_sum[0] = 'b';
  // The entry takes 512 bytes of header and 700 of content padded to 1024. After it come one zero
  // block and a copy of the header, where a second zero block would belong.
  std::string junk_after_zero = good.substr(0, 512 + 1024) + std::string(512, '\0') + good.substr(0, 512);
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"cut inside the content", good.substr(0, 900), "unexpected EOF"},
      {"cut inside a header", good.substr(0, 100), "unexpected EOF"},
      {"bad checksum", bad_sum, "tar: invalid header"},
      {"a header after one zero block", junk_after_zero, "tar: invalid header"},
      {"empty input", "", ""},
      {"ends on a block boundary", good.substr(0, 512 + 1024), ""},
  };
  // The cut at 900 leaves 388 content bytes: the first read of 300 succeeds and the second runs
  // out after 88. Empty input and a cut on a block boundary count as a normal end, so they expect
  // no error text.
  for (const auto& c : cases) {
    auto [seen, err] = ReadAllEntries(c.bytes);
    EXPECT_EQ(err, c.want) << c.what;
  }
}

}  // namespace
}  // namespace zarn::tar
