/*
 * Exercises the cache scope on real files below a temporary home folder. The tests write through
 * the scope or plant files by hand, shift modification times to stand in for waiting, and then
 * look at both the returned value and the file left on disk. The scope shares its environment with
 * the fixture, so a changed home or lifetime takes effect on the next call without building a new
 * scope.
 */
#include "internal/service/model/cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "base/files/write_guard.h"
#include "tests/common/temp_dir.h"

namespace zarn::model {
namespace {

using namespace std::chrono_literals;

// Gives each test its own home folder. env_ must stay declared before scope_, whose initializer
// copies the pointer; SetUp can fill in the home afterwards because both point to the same Env.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override { env_->home = home_.Path(); }
  // Sets a file's modification time `age` into the past.
  static void Age(const std::string& path, std::chrono::seconds age) {
    // The two entries are access and modification time; the cache looks only at the second. The
    // age counts from now, so repeated calls do not add up.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }
  // Permission bits only, with 0 for a file that cannot be looked at; the tests read 0 as "no such
  // file".
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  testutil::TempDir home_;
  // The scope's environment; a test changes it in place.
  std::shared_ptr<Env> env_ = std::make_shared<Env>();
  // The empty region is deliberate: it must turn up as the folder "default".
  ZarnModelsCacheScope scope_{"dev", "", "proj-a", env_};
};

TEST_F(CacheTest, FolderPerProfileRegionAndProject) {
  auto dir = scope_.Dir();
  ASSERT_TRUE(dir) << dir.error().Text();
  EXPECT_EQ(*dir, home_.Path() + "/.zarncli/cache/dev/default/proj-a");
  EXPECT_EQ(*scope_.Path(), *dir + "/zarnmodels-meta.json");
  EXPECT_EQ(*scope_.CatalogPath(), *dir + "/foundation-models.json");
  EXPECT_TRUE((ZarnModelsCacheScope{}).Empty());
}

TEST_F(CacheTest, RefusesFolderNamesThatLeaveTheCache) {
  // The explicit length 3 keeps the NUL and the "y"; built from the bare literal, the string would
  // end at "x".
  for (const std::string& bad : std::vector<std::string>{"..", ".", "a/b", "/etc", std::string("x\0y", 3)}) {
    for (int part = 0; part < 3; ++part) {
      ZarnModelsCacheScope s{"p", "r", "j", env_};
      (part == 0 ? s.Profile : part == 1 ? s.Region : s.Project) = bad;
      auto dir = s.Dir();
      EXPECT_FALSE(dir) << bad;
      // An Error is true when it holds a failure, so this expects the write to be refused, while
      // ASSERT_FALSE on a write elsewhere expects success.
      EXPECT_TRUE(s.Write({}));
      EXPECT_FALSE(s.tryAcquireRefreshLock());
    }
  }
  // Dir() resolves the home before it checks the parts, so an otherwise valid scope fails here
  // too.
  env_->home = "";
  auto dir = scope_.Dir();
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Text(), "zarnmodels cache: resolve home: $HOME is not defined");
}

TEST_F(CacheTest, WritesPrivateFilesAtomicallyAndReadsThemBack) {
  apis::model::ZarnModelItem item;
  item.Id = "m-20250615000000";
  item.Name = "alpha";
  item.ModelMetaDatas = {{"context_window", {"131072"}}};
  ASSERT_FALSE(scope_.Write({item}));
  apis::model::FoundationModelItem row;
  row.Name = "alpha";
  ASSERT_FALSE(scope_.WriteCatalog({row}));

  EXPECT_EQ(Mode(home_.Join(".zarncli")), 0700u);
  // mkdir applies the process umask, so the expected 0755 needs one that leaves those bits alone,
  // such as 022.
  EXPECT_EQ(Mode(home_.Join(".zarncli/cache")), 0755u);
  EXPECT_EQ(Mode(*scope_.Path()), 0600u);
  EXPECT_EQ(Mode(*scope_.CatalogPath()), 0600u);
  // Pins the exact stored text: compact, with empty strings and false written out instead of
  // omitted.
  EXPECT_EQ(home_.ReadFile(".zarncli/cache/dev/default/proj-a/zarnmodels-meta.json"),
            R"([{"Id":"m-20250615000000","Name":"alpha","Version":"","Status":"","PrimaryVersion":false,)"
            R"("ModelMetaDatas":[{"Key":"context_window","Data":["131072"]}]}])");

  auto items = scope_.Read();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].ModelMetaDatas[0].Data[0], "131072");
  auto rows = scope_.ReadCatalog();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Name, "alpha");
}

TEST_F(CacheTest, BrokenOrEmptyFilesReadAsNothing) {
  // A lone brace fails validation, which reads as an empty list and not as an error, and removes
  // the file.
  const std::string path = home_.WriteFile(".zarncli/cache/dev/default/proj-a/zarnmodels-meta.json", "{");
  auto items = scope_.Read();
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(Mode(path), 0u) << "an undecodable file is deleted";

  // "[]" goes through the element-by-element reader, "null" through the whole-document one; both
  // must give no rows.
  for (const char* text : {"null", "[]"}) {
    home_.WriteFile(".zarncli/cache/dev/default/proj-a/foundation-models.json", text);
    auto rows = scope_.ReadCatalog();
    ASSERT_TRUE(rows) << text;
    EXPECT_TRUE(rows->empty()) << text;
  }
  // Well-formed files whose values do not fit the records are dropped too;
  // odd but fitting ones are kept.
  struct Case {
    const char* text;
    // Also says whether the file survives: with 0 it must be gone. In the first case "a" decodes
    // before the 5 fails, yet no row may come back.
    size_t rows;  // 0: dropped
  } cases[] = {
      {R"([{"Name":"a"},{"Name":5}])", 0},
      {R"([{"Name":"a","FoundationModelTag":{"RestrictOpenTimeStamp":1.5}}])", 0},
      {R"([{"Name":"a","Extra":1e400}])", 0},
      {R"([{"Name":"a"},"b"])", 0},
      {R"([{"Name":"a"},])", 0},
      {R"({"Name":"a"})", 0},
      {R"( [ {"name":"a","Extra":{"x":[1e300,null]}} , null , {"Name":"c","Tags":null} ] )", 3},
  };
  for (const auto& c : cases) {
    const std::string catalog = home_.WriteFile(".zarncli/cache/dev/default/proj-a/foundation-models.json", c.text);
    auto rows = scope_.ReadCatalog();
    ASSERT_TRUE(rows) << c.text;
    EXPECT_EQ(rows->size(), c.rows) << c.text;
    EXPECT_EQ(Mode(catalog) != 0, c.rows != 0) << c.text;
  }
  // Relies on the last case being the one whose file is kept. It shows that "name" matches Name
  // whatever its case, and that a null element still takes a place as a blank record.
  auto kept = scope_.ReadCatalog();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 3u);
  EXPECT_EQ((*kept)[0].Name, "a");
  EXPECT_EQ((*kept)[1].Name, "");
  EXPECT_EQ((*kept)[2].Name, "c");

  // No folder exists for this profile; a missing file is an empty list, not an error.
  ZarnModelsCacheScope missing{"none", "r", "j", env_};
  auto none = missing.Read();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// ReadEach hands over what Read gives, in file order, and says false
// (deleting the file) exactly where Read gives nothing.
TEST_F(CacheTest, ReadEachHandsOverWhatReadGives) {
  const std::string meta = ".zarncli/cache/dev/default/proj-a/zarnmodels-meta.json";
  const char* texts[] = {
      R"([{"Id":"a-1","Name":"a"},null,{"Name":"b","ModelMetaDatas":[{"Key":"k","Data":["v"]}]}])",
      R"( [ {"name":"lower","ID":"x"} ] )",
      "[]",
      "null",
      R"([{"Name":"a"},{"Name":5}])",
      R"([{"Name":"a"},{"Name":"b"},)",
      R"({"Name":"a"})",
      "",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const std::string path = home_.WriteFile(meta, text);
    auto all = scope_.Read();
    ASSERT_TRUE(all);
    const bool dropped = Mode(path) == 0;
    // Read() has deleted the file if it was bad, so it is planted again to give ReadEach the same
    // input.
    home_.WriteFile(meta, text);
    std::vector<std::string> ids;
    std::vector<std::string> names;
    auto read = scope_.ReadEach([&](apis::model::ZarnModelItem&& item) {
      ids.push_back(item.Id);
      names.push_back(item.Name);
    });
    ASSERT_TRUE(read);
    EXPECT_EQ(Mode(path) == 0, dropped);
    EXPECT_EQ(*read, !dropped);
    // The collected names mean nothing after false: with a 5 as the second Name, the sink has
    // already taken "a" when decoding fails. The text cut off after a comma fails validation
    // first, before an item is handed over.
    if (!*read) continue;
    ASSERT_EQ(names.size(), all->size());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(ids[i], (*all)[i].Id);
      EXPECT_EQ(names[i], (*all)[i].Name);
    }
  }
  ZarnModelsCacheScope missing{"none", "r", "j", env_};
  // The sink must not be called at all for a missing file.
  auto none = missing.ReadEach([](apis::model::ZarnModelItem&&) { ADD_FAILURE(); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(CacheTest, LifetimeFromTheEnvironment) {
  const std::string path = home_.WriteFile(".zarncli/cache/dev/default/proj-a/foundation-models.json", "[]");
  // At 40 seconds the file is fresh under five minutes and stale under the 30 seconds set next.
  Age(path, 40s);
  EXPECT_FALSE(scope_.stale("foundation-models.json")) << "five minutes by default";
  env_->vars["ZARNCLI_MODEL_CACHE_TTL"] = "30s";
  EXPECT_TRUE(scope_.stale("foundation-models.json"));
  // A value that does not parse, is empty, or is not above zero falls back to five minutes; it
  // never turns caching off.
  const std::pair<const char*, std::chrono::nanoseconds> cases[] = {
      {"30s", 30s}, {"1h30m", 90min}, {"0", 5min}, {"-1m", 5min}, {"soon", 5min}, {"", 5min}};
  for (const auto& [text, want] : cases) {
    env_->vars["ZARNCLI_MODEL_CACHE_TTL"] = text;
    EXPECT_EQ(modelCacheTTL(*env_), want) << text;
  }
  EXPECT_TRUE(scope_.stale("zarnmodels-meta.json")) << "a missing file is never fresh";
}

// Under a dry run's guard on HOME the cache is neither written nor
// refreshed, silently, also when its folders are there already.
TEST_F(CacheTest, ADryRunStoresNothingAndStartsNoRefresh) {
  ASSERT_FALSE(scope_.Write({}));  // the folders exist before the dry run
  const std::string meta = *scope_.Path();
  // Removed so that a file found at the end could only come from a write under the guard.
  std::remove(meta.c_str());
  store::files::HomeWriteGuard guard(home_.Path());
  apis::model::ZarnModelItem item;
  item.Id = "m-1";
  // No error although nothing is stored: a successful Write does not prove that the file exists.
  EXPECT_FALSE(scope_.Write({item}));
  EXPECT_FALSE(scope_.WriteCatalog({}));
  EXPECT_FALSE(scope_.tryAcquireRefreshLock());
  EXPECT_EQ(Mode(meta), 0u);
  EXPECT_EQ(Mode(*scope_.CatalogPath()), 0u);
  EXPECT_EQ(Mode(*scope_.Dir() + "/.refresh.lock"), 0u);
}

TEST_F(CacheTest, LockIsHeldForTenMinutes) {
  ASSERT_TRUE(scope_.tryAcquireRefreshLock());
  const std::string lock = *scope_.Dir() + "/.refresh.lock";
  EXPECT_EQ(Mode(lock), 0644u);
  // The lock is the file itself, not tied to its taker, so even the same scope is refused a second
  // time.
  EXPECT_FALSE(scope_.tryAcquireRefreshLock());
  Age(lock, 9min);
  EXPECT_FALSE(scope_.tryAcquireRefreshLock());
  // Eleven minutes before now, past the ten-minute limit; the old file is then deleted and created
  // anew, which makes the lock young again.
  Age(lock, 11min);
  EXPECT_TRUE(scope_.tryAcquireRefreshLock()) << "an abandoned lock is taken over";
  scope_.ReleaseRefreshLock();
  EXPECT_EQ(Mode(lock), 0u);
  scope_.ReleaseRefreshLock();  // nothing to release is no failure
}

}  // namespace
}  // namespace zarn::model
