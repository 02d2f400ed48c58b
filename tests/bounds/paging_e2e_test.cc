// Listings against a gateway whose paging never ends (every page full, or
// one row longer than asked, or the same page again; the total a thousand
// million million) and against one whose total lies but whose pages end:
// `models list`, the detached cache refresh and `infer endpoint list
// --page-all` end with the ceiling error in bounded memory, or with exactly
// the rows the pages held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int64_t kEndless = 1'000'000'000'000'000;
// The catalog is read in pages of 100 rows, so its ceiling is the row
// ceiling's 500 pages; a listing of 3-row pages meets the page ceiling.
constexpr int kRowCeilingPages = 500;
const char* const kRowCeilingError = "paging did not end after 50000 rows";
constexpr int kPageCeiling = 10000;
const char* const kPageCeilingError = "paging did not end after 10000 pages";

// A catalog or endpoint listing that always claims kEndless rows: every page
// full up to `last_page`, which holds `last_rows` rows, and empty pages after.
class Gateway {
 public:
  explicit Gateway(fake::FakeServer& server) {
    server.Allow().Method("POST").Path("/").Handle([this](const fake::Request& req) {
      const std::string action = req.Param("Action");
      json body = json::parse(req.body, nullptr, false);
      const int64_t size = body.value("PageSize", int64_t{100});
      const int64_t page = body.value("PageNumber", int64_t{1});
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++calls_[action];
      }
      if (action == "ZarnModels") return Reply({{"Result", {{"data", json::array()}}}});
      if (action != "ListFoundationModels" && action != "ListEndpoints") {
        return Reply({{"ResponseMetadata", {{"Error", {{"Code", "Unknown"}, {"Message", "no " + action}}}}}});
      }
      const int64_t last = last_page.load();
      const int64_t rows = page < last ? size + extra_rows.load() : page == last ? last_rows.load() : 0;
      const int64_t served = std::min(page, repeat_from.load());
      json items = json::array();
      for (int64_t i = 0; i < rows; ++i) {
        const std::string name = "m-" + std::to_string(served) + "-" + std::to_string(i);
        items.push_back(action == "ListEndpoints" ? json{{"Id", "ep-" + name}} : json{{"Name", name}});
      }
      return Reply({{"Result", {{"PageNumber", page}, {"PageSize", size}, {"TotalCount", kEndless}, {"Items", items}}}});
    });
  }

  int Calls(const std::string& action) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[action];
  }

  std::atomic<int64_t> last_page{kEndless};
  std::atomic<int64_t> last_rows{0};
  std::atomic<int64_t> extra_rows{0};         // rows beyond those asked on every full page
  std::atomic<int64_t> repeat_from{kEndless};  // pages after this one serve it again

 private:
  static fake::Reply Reply(const json& body) {
    return fake::Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
  }

  std::mutex mu_;
  std::map<std::string, int> calls_;
};

std::string ErrorMessage(const e2e::RunResult& r) {
  auto parsed = json::parse(r.err, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("error")) return "<no envelope> " + r.err;
  return parsed["error"].value("message", "");
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class PagingTest : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path()); }

  e2e::RunResult Run(std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args),
                            .env = {{"CI", "true"}, {"ZARN_OPENKEL_HOST", server_.BaseURL()}},
                            .time_limit = 600s,
                            .home = home_.Path()});
  }

  std::string CacheFile(const std::string& name) const {
    return home_.Join(".zarncli/cache/default/cn-beijing/default/" + name);
  }

  testutil::TempDir home_;
  fake::FakeServer server_;
  Gateway gateway_{server_};
};

// At most the row ceiling's rows are held before it fails the run (with
// the sanitizers' own cost on top); an unbounded run grows without end.
constexpr int64_t kCatalogPeakMiB = 512;

TEST_F(PagingTest, ModelsListEndsAtTheCeilingOfAnEndlessCatalog) {
  gateway_.extra_rows = 1;
  auto r = Run({"models", "list", "--page-size", "2"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(ErrorMessage(r).find(kRowCeilingError), std::string::npos) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(gateway_.Calls("ListFoundationModels"), kRowCeilingPages);
  EXPECT_FALSE(Exists(CacheFile("foundation-models.json")));
  EXPECT_LT(r.peak_rss_mib, kCatalogPeakMiB);
}

TEST_F(PagingTest, TheRefreshChildEndsAtTheCeilingKeepingTheOldCatalogAndDroppingItsLock) {
  home_.WriteFile(".zarncli/cache/default/cn-beijing/default/foundation-models.json", R"([{"Name":"old"}])");
  home_.WriteFile(".zarncli/cache/default/cn-beijing/default/.refresh.lock", "");
  auto r = Run({"models", "_refresh-cache", "--cache-profile", "default", "--cache-region", "cn-beijing",
                "--cache-project", "default"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(ErrorMessage(r).find(kRowCeilingError), std::string::npos) << r;
  EXPECT_EQ(gateway_.Calls("ListFoundationModels"), kRowCeilingPages);
  EXPECT_EQ(home_.ReadFile(".zarncli/cache/default/cn-beijing/default/foundation-models.json"), R"([{"Name":"old"}])");
  EXPECT_FALSE(Exists(CacheFile(".refresh.lock")));
  EXPECT_LT(r.peak_rss_mib, kCatalogPeakMiB);
}

TEST_F(PagingTest, EndpointListPageAllEndsAtTheCeiling) {
  auto r = Run({"infer", "endpoint", "list", "--page-all", "--page-size", "3"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_NE(ErrorMessage(r).find(kPageCeilingError), std::string::npos) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(gateway_.Calls("ListEndpoints"), kPageCeiling);
  EXPECT_LT(r.peak_rss_mib, kCatalogPeakMiB);
}

// A gateway that serves its third page again and again: the listing is the
// first three pages, each cut to the rows asked.
TEST_F(PagingTest, APageServedAgainEndsTheListing) {
  gateway_.repeat_from = 3;
  gateway_.extra_rows = 1;
  auto endpoints = Run({"infer", "endpoint", "list", "--page-all", "--page-size", "50"});
  ASSERT_EQ(endpoints.exit_code, 0) << endpoints;
  json eps = json::parse(endpoints.out);
  ASSERT_TRUE(eps.contains("Items")) << endpoints.out.substr(0, 300);
  EXPECT_EQ(eps["Items"].size(), 150u);
  EXPECT_EQ(eps["Items"].back()["Id"], "ep-m-3-49");
  EXPECT_LT(gateway_.Calls("ListEndpoints"), 100);
}

// The total claims far more, but the pages end: a short third page or an
// empty fourth one. Exactly the rows the pages held come back.
TEST_F(PagingTest, ListingsEndAtTheFirstShortOrEmptyPageWhateverTheTotalSays) {
  struct Case {
    int64_t last_page, last_rows;
    size_t want;
  };
  for (const Case c : {Case{3, 7, 207}, Case{4, 0, 300}}) {
    gateway_.last_page = c.last_page;
    gateway_.last_rows = c.last_rows;
    auto models = Run({"models", "list", "--no-cache"});
    ASSERT_EQ(models.exit_code, 0) << models;
    json listed = json::parse(models.out);
    EXPECT_EQ(listed["items"].size(), c.want) << models.out.substr(0, 300);
    EXPECT_EQ(listed["total_count"], c.want);

    auto endpoints = Run({"infer", "endpoint", "list", "--page-all", "--page-size", "100"});
    ASSERT_EQ(endpoints.exit_code, 0) << endpoints;
    json eps = json::parse(endpoints.out);
    ASSERT_TRUE(eps.contains("Items")) << endpoints.out.substr(0, 300);
    EXPECT_EQ(eps["Items"].size(), c.want);
    EXPECT_EQ(eps["Items"].back()["Id"], "ep-m-" + std::to_string(c.last_rows ? c.last_page : c.last_page - 1) + "-" +
                                             std::to_string((c.last_rows ? c.last_rows : 100) - 1));
  }
}

}  // namespace
}  // namespace zarn
