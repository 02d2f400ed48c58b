// Listings against a gateway whose paging never ends (every page full, or
// one row longer than asked, or the same page again; the total a thousand
// million million) and against one whose total lies but whose pages end:
// `models list`, the detached cache refresh and `infer endpoint list
// --page-all` end with the ceiling error in bounded memory, or with exactly
// the rows the pages held.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
const char* const kBytesCeilingError = "paging held more than 67108864 bytes";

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
      if (page >= fail_from.load()) {
        return Reply({{"ResponseMetadata", {{"Error", {{"Code", "InternalError"}, {"Message", "page broke"}}}}}});
      }
      json items = json::array();
      for (int64_t i = 0; i < rows; ++i) {
        const std::string name = "m-" + std::to_string(served) + "-" + std::to_string(i);
        items.push_back(action == "ListEndpoints" ? json{{"Id", "ep-" + name}} : json{{"Name", name}});
        if (row_bytes.load() > 0) items.back()["Description"] = std::string(static_cast<size_t>(row_bytes.load()), 'd');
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
  std::atomic<int64_t> row_bytes{0};           // a description this long on every row
  std::atomic<int64_t> fail_from{kEndless};    // pages from this one on answer an error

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

// Fat rows: what the rows carry is held no further than the byte budget,
// far below the row ceiling's weight (some 2 GB of these rows).
TEST_F(PagingTest, EndpointListPageAllOfFatRowsEndsAtTheByteCeiling) {
  gateway_.row_bytes = 40000;
  auto r = Run({"infer", "endpoint", "list", "--page-all"});
  EXPECT_EQ(r.exit_code, 1) << r;
  EXPECT_EQ(ErrorMessage(r), kBytesCeilingError) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_LT(gateway_.Calls("ListEndpoints"), 40);
  EXPECT_LT(r.peak_rss_mib, kCatalogPeakMiB);
}

// Where the output is the list itself, rows print as the pages come: rows
// that weigh more than the budget in all reach the row ceiling, not the
// byte one, in bounded memory. The text of a listing that ends is the one
// the whole result prints; one that fails leaves its rows unfinished on
// standard output and its error where every failure goes.
TEST_F(PagingTest, EndpointListPageAllStreamsRowsWhereTheOutputIsTheList) {
  gateway_.row_bytes = 2000;
  auto endless = Run({"infer", "endpoint", "list", "--page-all", "--transform", "Items.#.Id"});
  EXPECT_EQ(endless.exit_code, 1) << endless.err;
  EXPECT_EQ(ErrorMessage(endless), kRowCeilingError) << endless.err;
  EXPECT_TRUE(endless.out.starts_with("[\n  \"ep-m-1-0\",\n  \"ep-m-1-1\",")) << endless.out.substr(0, 100);
  EXPECT_EQ(std::count(endless.out.begin(), endless.out.end(), '\n'), 50000);
  EXPECT_TRUE(json::parse(endless.out, nullptr, false).is_discarded());
  EXPECT_LT(endless.peak_rss_mib, kCatalogPeakMiB);

  gateway_.row_bytes = 10;
  gateway_.last_page = 3;
  gateway_.last_rows = 7;
  auto whole = Run({"infer", "endpoint", "list", "--page-all"});
  ASSERT_EQ(whole.exit_code, 0) << whole;
  auto streamed = Run({"infer", "endpoint", "list", "--page-all", "--transform", "Items"});
  ASSERT_EQ(streamed.exit_code, 0) << streamed;
  EXPECT_EQ(streamed.out, nlohmann::ordered_json::parse(whole.out)["Items"].dump(2) + "\n");

  gateway_.last_page = kEndless;
  gateway_.fail_from = 30;
  auto held = Run({"infer", "endpoint", "list", "--page-all"});
  auto failed = Run({"infer", "endpoint", "list", "--page-all", "--transform", "Items"});
  EXPECT_NE(held.exit_code, 0) << held;
  EXPECT_EQ(failed.exit_code, held.exit_code) << failed.err;
  EXPECT_EQ(failed.err, held.err);
  EXPECT_NE(ErrorMessage(failed).find("page broke"), std::string::npos) << failed.err;
  EXPECT_EQ(held.out, "");
  EXPECT_TRUE(failed.out.starts_with("[\n  {")) << failed.out.substr(0, 100);
  EXPECT_TRUE(json::parse(failed.out, nullptr, false).is_discarded());
}

}  // namespace
}  // namespace zarn
