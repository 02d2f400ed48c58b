// The models commands of the built binary against a fake gateway that serves
// a 250-row catalog, in a HOME where a user is signed in: listing and its
// cache, the detached refresh of a stale cache, search, detail (its five
// fetches at once), versions, fine-tuning configuration and the hidden
// refresh command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const fake::Headers kJSON{{"Content-Type", "application/json"}};
// Chosen so that pages of 100 take three requests, the last one half full.
constexpr int kRows = 250;

std::string RowName(int i) {
  char buf[32];
  // Zero padding makes the order by name the same as the order by number, which the sorting test
  // relies on.
  std::snprintf(buf, sizeof buf, "model-%03d", i);
  return buf;
}

// The catalog newest first, as the platform lists it by update time.
json CatalogRow(int i) {
  char time[32];
  // A lower index is newer: row 0 gets 00:04:10 and row 249 gets 00:00:01. Row 250, which the
  // stale-cache test adds, still fits at 00:00:00.
  std::snprintf(time, sizeof time, "2026-01-01T00:%02d:%02dZ", (kRows - i) / 60, (kRows - i) % 60);
  // Even rows make text and odd rows make images, so a modality filter keeps exactly half of the
  // 250.
  json tag = {{"TaskTypes", {i % 2 == 0 ? "TextGeneration" : "ImageGeneration"}}};
  return {{"Name", RowName(i)}, {"DisplayName", "Model " + std::to_string(i)}, {"UpdateTime", time},
          {"CreateTime", time}, {"PrimaryVersion", "250615"}, {"FoundationModelTag", tag}};
}

fake::Reply JSONReply(const json& body) { return fake::Reply{.status = 200, .headers = kJSON, .body = body.dump()}; }

// A fake gateway: the catalog in pages, the metadata, and whatever a test adds.
class Gateway {
 public:
  // Keeps a reference, so the server must outlive the gateway.
  explicit Gateway(fake::FakeServer& server) : server_(server) {}

  // Routes every action through `handle`; unknown actions get a platform error.
  void Serve(std::function<std::optional<fake::Reply>(const std::string& action, const json& body)> extra = {}) {
    // The handler holds `this`, so the gateway has to stay in place while the server runs; `extra`
    // is copied in.
    server_.Allow().Method("POST").Path("/").Handle([this, extra](const fake::Request& req) {
      const std::string action = req.Param("Action");
      // With exceptions turned off, a body that is not JSON becomes a discarded value instead of
      // throwing out of the handler.
      json body = json::parse(req.body, nullptr, false);
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Counted in a block of its own so that mu_ is free before `extra` runs. The five-fetch
        // test makes handlers wait for one another, and with the lock held the later ones would
        // never get in.
        calls_[action]++;
      }
      if (extra) {
        // Asked first, so a test can replace a built-in action; an empty result passes the request
        // on to the answers below.
        if (auto r = extra(action, body)) return *r;
      }
      if (action == "ListFoundationModels") return Catalog(body);
      if (action == "ZarnModels") return Metadata();
      return JSONReply({{"ResponseMetadata", {{"Error", {{"Code", "Unknown"}, {"Message", "no " + action}}}}}});
    });
  }

  int Calls(const std::string& action) {
    // Handlers may be counting on server threads at the same moment. An action that was never
    // called reads as 0.
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[action];
  }

  // Atomic because a test changes it while server threads may be reading it.
  std::atomic<int> rows{kRows};

 private:
  fake::Reply Catalog(const json& body) {
    const int size = body.value("PageSize", 100);
    const int page = body.value("PageNumber", 1);
    json items = json::array();
    // Read once, so the loop bound and TotalCount agree within a reply even if a test changes the
    // count meanwhile.
    const int n = rows.load();
    // Page 3 of 100 gives rows 200 to 249; a page past the end gives an empty list.
    for (int i = (page - 1) * size; i < std::min(n, page * size); ++i) items.push_back(CatalogRow(i));
    return JSONReply({{"Result", {{"PageNumber", page}, {"PageSize", size}, {"TotalCount", n}, {"Items", items}}}});
  }

  // Covers just two rows, and several tests lean on the contrast: row 0 is shut down, row 1 is
  // active and states that it can think, and the others have no metadata.
  fake::Reply Metadata() {
    json data = json::array();
    data.push_back({{"Id", "m-20250615000000"},
                    {"Name", RowName(0)},
                    {"Version", "250615"},
                    {"Status", "Shutdown"},
                    {"ModelMetaDatas", {{{"Key", "context_window"}, {"Data", {"131072"}}}}}});
    data.push_back({{"Id", "m-20250101000000"},
                    {"Name", RowName(1)},
                    {"Version", "250101"},
                    {"Status", "Active"},
                    {"ModelMetaDatas",
                     {{{"Key", "context_window"}, {"Data", {"32768"}}},
                      {{"Key", "thinking.support"}, {"Data", {"true"}}},
                      {{"Key", "input_modalities"}, {"Data", {"text", "image"}}}}}});
    return JSONReply({{"Result", {{"data", data}}}});
  }

  fake::FakeServer& server_;
  // Guards calls_ alone.
  std::mutex mu_;
  std::map<std::string, int> calls_;
};

// Expects the error on stderr as a JSON object with error.message. Anything else comes back marked
// and in full, so a failed comparison shows what was printed.
std::string ErrorMessage(const e2e::RunResult& r) {
  auto parsed = json::parse(r.err, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("error")) return "<no envelope> " + r.err;
  return parsed["error"].value("message", "");
}

std::optional<struct stat> Stat(const std::string& path) {
  struct stat st {};
  // Any failure of stat counts as absent, which lets tests use this to check that a file is not
  // there.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  // readdir gives no fixed order, so the names are sorted for comparison with a literal list.
  // Hidden files are kept, so a leftover .refresh.lock would show.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test has its own HOME and server. Every Run starts a new process, so what one run leaves
// for the next is what it wrote under home_.
class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::WriteSignedInHome(home_.Path()); }

  e2e::RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    // Set after the caller's variables, so a test cannot replace these two by accident.
    env["CI"] = "true";
    env["ZARN_OPENKEL_HOST"] = server_.BaseURL();
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 60s, .home = home_.Path()});
  }

  json RunJSON(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    auto r = Run(args, env);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return one.
    EXPECT_EQ(r.exit_code, 0) << r;
    auto j = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r;
    return j;
  }

  // The last three folders are profile, region and project, the same three the refresh command
  // takes as its scope.
  std::string CacheDir() const { return home_.Join(".zarncli/cache/default/cn-beijing/default"); }

  testutil::TempDir home_;
  fake::FakeServer server_;
  // Must be declared after server_, as it is initialised with a reference to it.
  Gateway gateway_{server_};
};

// The steps build on each other: the first run fills the cache and the later ones are expected to
// leave the call counts as they are.
TEST_F(ModelsTest, ListPagesTheCachedCatalog) {
  gateway_.Serve();
  json first = RunJSON({"models", "list"});
  EXPECT_EQ(first["page_number"], 1);
  EXPECT_EQ(first["page_size"], 100);
  EXPECT_EQ(first["total_count"], kRows);
  // Without paging flags the whole catalog is expected, although the paging fields say page 1 of
  // size 100.
  ASSERT_EQ(first["items"].size(), static_cast<size_t>(kRows));
  EXPECT_EQ(first["items"][0]["name"], RowName(0));
  EXPECT_EQ(first["items"][0]["lifecycle_status"], "Shutdown");
  // The id is the name and the version joined by a dash, "model-000-250615". Row 2 has no
  // metadata, so no such id is expected for it.
  EXPECT_EQ(first["items"][0]["callable_model_id"], RowName(0) + "-250615");
  EXPECT_FALSE(first["items"][2].contains("callable_model_id"));
  EXPECT_EQ(gateway_.Calls("ListFoundationModels"), 3) << "250 rows in pages of 100";
  EXPECT_EQ(gateway_.Calls("ZarnModels"), 1);

  for (const char* name : {"zarnmodels-meta.json", "foundation-models.json"}) {
    auto st = Stat(CacheDir() + "/" + name);
    ASSERT_TRUE(st) << name;
    // The mask drops the file type bits and leaves the permissions; the cache files are for the
    // owner alone.
    EXPECT_EQ(st->st_mode & 0777, 0600u) << name;
  }
  // The 0700 on the top folder keeps other users out of the tree, although the cache folder below
  // it is 0755.
  EXPECT_EQ(Stat(home_.Join(".zarncli"))->st_mode & 0777, 0700u);
  EXPECT_EQ(Stat(home_.Join(".zarncli/cache"))->st_mode & 0777, 0755u);

  // Page 4 would start at row 300 of 250: an empty list with the full total, not an error.
  json page4 = RunJSON({"models", "list", "--page-number", "4", "--page-size", "100"});
  EXPECT_EQ(page4["items"], json::array());
  EXPECT_EQ(page4["total_count"], kRows);
  EXPECT_EQ(page4["page_number"], 4);

  // Two pages of 100 and then a stop; page_number names the last page read.
  json limited = RunJSON({"models", "list", "--page-all", "--page-limit", "2"});
  EXPECT_EQ(limited["items"].size(), 200u);
  EXPECT_EQ(limited["page_number"], 2);

  // The name filter ignores letter case and matches model-240 to model-249. The total is therefore
  // 10, while the page size cuts the rows to two.
  json sorted = RunJSON({"models", "list", "--sort-by", "name", "--sort-order", "ASC", "--page-size", "2",
                         "--name", "MODEL-24"});
  EXPECT_EQ(sorted["total_count"], 10);
  EXPECT_EQ(sorted["items"][0]["name"], "model-240");
  EXPECT_EQ(sorted["items"][1]["name"], "model-241");

  // "Vision" stands for the image rows, the odd half of the catalog: 125.
  json images = RunJSON({"models", "list", "--modality", "Vision"});
  EXPECT_EQ(images["total_count"], kRows / 2);

  EXPECT_EQ(gateway_.Calls("ListFoundationModels"), 3) << "later runs answer from the cache";
  EXPECT_EQ(gateway_.Calls("ZarnModels"), 1);

  // A catalog file that does not parse is dropped and fetched again.
  home_.WriteFile(".zarncli/cache/default/cn-beijing/default/foundation-models.json", "{");
  EXPECT_EQ(RunJSON({"models", "list"})["total_count"], kRows);
  // Three more page requests on top of the first three.
  EXPECT_EQ(gateway_.Calls("ListFoundationModels"), 6);
  // Reading the file back shows that the broken one was replaced, not just passed over.
  EXPECT_EQ(json::parse(home_.ReadFile(".zarncli/cache/default/cn-beijing/default/foundation-models.json")).size(),
            static_cast<size_t>(kRows));

  auto bad = Run({"models", "list", "--sort-order", "up"});
  EXPECT_EQ(bad.exit_code, 1) << bad;
  EXPECT_EQ(ErrorMessage(bad), "invalid sort order \"up\", valid: Asc/Desc");
  // Errors leave stdout empty, so a script reading it gets no half answer.
  EXPECT_EQ(bad.out, "");
  auto bad_modality = Run({"models", "list", "--modality", "3d"});
  EXPECT_EQ(ErrorMessage(bad_modality), "unsupported modality \"3d\", want one of: text, image, video, audio, embed");
}

TEST_F(ModelsTest, StaleCacheIsServedWhileADetachedRefreshRewritesIt) {
  gateway_.Serve();
  // The cache goes stale after one second, so the two-second sleep below is enough to pass the
  // limit.
  const std::map<std::string, std::string> ttl{{"ZARNCLI_MODEL_CACHE_TTL", "1s"}};
  ASSERT_EQ(RunJSON({"models", "list"}, ttl)["total_count"], kRows);
  const std::string meta = CacheDir() + "/zarnmodels-meta.json";
  const std::string catalog = CacheDir() + "/foundation-models.json";
  // The times of both files are kept so that the wait below can tell a rewrite from the files of
  // the first run.
  const auto meta_before = Stat(meta)->st_mtim;
  const auto catalog_before = Stat(catalog)->st_mtim;

  std::this_thread::sleep_for(2s);
  // One more row tells old data from new: the stale answer must still say 250, while the refreshed
  // file must hold 251.
  gateway_.rows = kRows + 1;  // the platform's catalog grew meanwhile
  json stale = RunJSON({"models", "list"}, ttl);
  EXPECT_EQ(stale["total_count"], kRows) << "the stale file answers this run";

  // Compares the nanoseconds as well, since a rewrite may fall within the same second.
  auto changed = [](const timespec& a, const timespec& b) { return a.tv_sec != b.tv_sec || a.tv_nsec != b.tv_nsec; };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool rewritten = false;
  // The refresh goes on after the run that started it has ended, so there is nothing to join and
  // the test polls, for 20 seconds at most.
  while (std::chrono::steady_clock::now() < deadline) {
    auto m = Stat(meta);
    auto c = Stat(catalog);
    bool lock_gone = !Stat(CacheDir() + "/.refresh.lock");
    // All of these must hold in one pass: with one file rewritten or the lock still there, the
    // refresh may be half done.
    if (m && c && changed(m->st_mtim, meta_before) && changed(c->st_mtim, catalog_before) && lock_gone) {
      rewritten = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(rewritten) << "files: " << ::testing::PrintToString(ListDir(CacheDir()));
  // An exact match, so a lock or temporary file left behind fails the test.
  EXPECT_EQ(ListDir(CacheDir()), (std::vector<std::string>{"foundation-models.json", "zarnmodels-meta.json"}));
  auto cached = json::parse(home_.ReadFile(".zarncli/cache/default/cn-beijing/default/foundation-models.json"));
  EXPECT_EQ(cached.size(), static_cast<size_t>(kRows + 1));
  // The rewrite must give the new file the same narrow permissions as the first one.
  EXPECT_EQ(Stat(catalog)->st_mode & 0777, 0600u);
}

TEST_F(ModelsTest, RefreshCommandNeedsAScopeAndWritesItsFolder) {
  gateway_.Serve();
  auto none = Run({"models", "_refresh-cache"});
  EXPECT_EQ(none.exit_code, 1) << none;
  EXPECT_EQ(ErrorMessage(none), "at least one of --cache-profile / --cache-region / --cache-project must be set");

  // A lock already in place must not stop the command when it is run directly, and the listing
  // below expects the lock to be gone afterwards.
  home_.WriteFile(".zarncli/cache/default/cn-beijing/default/.refresh.lock", "");
  auto r = Run({"models", "_refresh-cache", "--cache-profile", "default", "--cache-region", "cn-beijing",
                "--cache-project", "default"});
  EXPECT_EQ(r.exit_code, 0) << r;
  // The command prints nothing on stdout even on success; its result is the files.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ListDir(CacheDir()), (std::vector<std::string>{"foundation-models.json", "zarnmodels-meta.json"}));
  for (const char* name : {"zarnmodels-meta.json", "foundation-models.json"}) {
    EXPECT_EQ(Stat(CacheDir() + "/" + name)->st_mode & 0777, 0600u) << name;
  }

  // A scope that the run's configuration does not resolve to is refused.
  auto other = Run({"models", "_refresh-cache", "--cache-profile", "default", "--cache-region", "cn-beijing",
                    "--cache-project", "other"});
  EXPECT_EQ(other.exit_code, 1) << other;
  // The message names the refused scope as profile/region/project.
  EXPECT_NE(ErrorMessage(other).find("\"default/cn-beijing/other\""), std::string::npos) << other;
  EXPECT_FALSE(Stat(home_.Join(".zarncli/cache/default/cn-beijing/other/foundation-models.json")));

  // With ".." as the project, default/cn-beijing/.. would lead to the folder default, so that is
  // where the check below looks for a stray file.
  auto escape = Run({"models", "list", "--project-name", ".."});
  EXPECT_EQ(escape.exit_code, 0) << "a refused cache folder only means no caching: " << escape;
  EXPECT_FALSE(Stat(home_.Join(".zarncli/cache/default/foundation-models.json")));
}

TEST_F(ModelsTest, SearchRanksEnrichedRows) {
  gateway_.Serve();
  // "model-00" fits model-000 to model-009, and --size keeps the first three: 009, 008 and 007.
  json hits = RunJSON({"models", "search", "model-00", "--size", "3"});
  ASSERT_EQ(hits["items"].size(), 3u) << hits.dump();
  // One family ("model"); the digits after it are the generation, newest first.
  EXPECT_EQ(hits["items"][0]["name"], "model-009");
  EXPECT_EQ(hits["items"][2]["name"], "model-007");

  json one = RunJSON({"models", "search", "--keyword", "MODEL-001"});
  ASSERT_EQ(one["items"].size(), 1u) << one.dump();
  const json& row = one["items"][0];
  // The metadata holds the text "32768"; the command is expected to give it as a number.
  EXPECT_EQ(row["context_window"], 32768);
  EXPECT_EQ(row["capabilities"], json({{"thinking", true}}));
  EXPECT_EQ(row["input_modalities"], json({"text", "image"}));
  // The metadata of row 1 names no output modalities, so they come from its task type,
  // ImageGeneration.
  EXPECT_EQ(row["output_modalities"], json({"image"})) << "from the task type";
  EXPECT_EQ(row["lifecycle_status"], "Active");

  json with_deprecated = RunJSON({"models", "search", "--keyword", "model-000", "--include-deprecated"});
  ASSERT_EQ(with_deprecated["items"].size(), 1u);
  EXPECT_EQ(with_deprecated["items"][0]["lifecycle_status"], "Shutdown");

  // Only row 1 states the capability. The strict filter must drop the rows that say nothing about
  // it, which are nearly the whole catalog.
  json strict = RunJSON({"models", "search", "--capability", "thinking", "--strict-filter"});
  ASSERT_EQ(strict["items"].size(), 1u);
  EXPECT_EQ(strict["items"][0]["name"], "model-001");

  json none = RunJSON({"models", "search", "no-such-model"});
  // No hit is a success with an empty list; comparing the whole object also rules out further
  // members.
  EXPECT_EQ(none, json({{"items", json::array()}}));

  auto bad = Run({"models", "search", "--size", "-2"});
  EXPECT_EQ(bad.exit_code, 1) << bad;
  EXPECT_EQ(ErrorMessage(bad), "invalid --size \"-2\", want a non-negative integer");
}

TEST_F(ModelsTest, GetRunsItsFiveFetchesAtOnce) {
  // Each of the five answers waits until all five requests are in; fetches
  // made one after another would never all arrive and fail.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  // Waiting on the condition variable releases `mu`, so the other handlers can come in and count
  // themselves. The fifth wakes the rest, and `arrived` stays at 5, so a late waker passes too.
  auto together = [&](fake::Reply reply) {
    std::unique_lock<std::mutex> lock(mu);
    ++arrived;
    cv.notify_all();
    // The limit of five seconds turns serial fetching into an error reply instead of a hang.
    if (!cv.wait_for(lock, 5s, [&] { return arrived >= 5; })) {
      return JSONReply({{"ResponseMetadata", {{"Error", {{"Code", "Serial"}, {"Message", "fetches came one by one"}}}}}});
    }
    return reply;
  };
  gateway_.Serve([&](const std::string& action, const json& body) -> std::optional<fake::Reply> {
    // The values are deliberately uneven, with a number as text, a zero and a fraction in quotes,
    // so that the checks below show how each is converted.
    if (action == "ListFoundationModelVersionJSONBaseConfigs") {
      EXPECT_EQ(body["FoundationModelVersion"], "260215");
      return together(JSONReply(json::parse(R"({"Result":{"ListBaseConfigs":[{"BaseConfig":{
          "Domains":["nlp"],"TaskTypes":["TextGeneration"],
          "Modalities":{"InputModalities":["text"],"OutputModalities":["text"]},
          "Labels":{"supportChat":true},"ScheduledLabels":{"supportFinetune":true},
          "ModelInfo":{"ContextWindow":131072,"MaxCompletionTokenLength":"200000","MaxInputTokenLength":0},
          "ModelPerformance":"87.9","PriceAdvantage":3}}]}})")));
    }
    // This reply has its list at the top level, without the Result member that the others wrap
    // theirs in.
    if (action == "ListModelMetaDatas") {
      return together(JSONReply(json::parse(R"({"ModelMetaDatas":[
          {"Key":"input_modalities","Data":["text","image"]},{"Key":"API.Responses.Support","Data":["TRUE"]},
          {"Key":"mcp.support","Data":["yes"]},{"Key":"mcp.support_apis","Data":[" responses ",""]}]})")));
    }
    if (action == "ListTaskTypes") return together(JSONReply({{"Result", {{"TaskTypes", {{"TextGeneration", "Text"}}}}}}));
    if (action == "ListModelChargeItems") {
      return together(JSONReply(json::parse(R"({"Result":{"Items":[{"FoundationModelName":"model-001","State":"Available",
          "ChargeItems":[{"Price":0,"UnitCode":"tokens","OriginalPrice":0.8}]}]}})")));
    }
    // The name is the wanted one plus a letter, so a comparison by prefix would wrongly take it.
    if (action == "ListModelRateLimit") {
      return together(JSONReply(json::parse(R"({"Result":{"Items":[{"FoundationModelName":"model-001x"}]}})")));
    }
    return std::nullopt;
  });
  // The id is split at its last dash: the name keeps its own dash as "model-001" and the version
  // is "260215".
  json d = RunJSON({"models", "get", "model-001-260215"});
  EXPECT_EQ(d["id"], "model-001-260215");
  EXPECT_EQ(d["name"], "model-001");
  EXPECT_EQ(d["version"], "260215");
  // The metadata's text and image win over the configuration's text for the input; the output is
  // named by the configuration alone.
  EXPECT_EQ(d["modalities"], json::parse(R"({"input":["text","image"],"output":["text"]})"));
  // Limits are divided by 1024: 131072 gives "128k" and 200000 gives "195.3125k". The input limit
  // of 0 is left out.
  EXPECT_EQ(d["limits"], json::parse(R"({"context_window":"128k","max_completion_token_length":"195.3125k"})"));
  EXPECT_EQ(d["capabilities"]["chat"], json::parse(R"({"supported":true})"));
  // A label found only under ScheduledLabels counts as planned, not as supported.
  EXPECT_EQ(d["capabilities"]["finetune"], json::parse(R"({"supported":false,"scheduled":true})"));
  // "yes" is read as true, the blanks around "responses" are trimmed and the empty entry is
  // dropped.
  EXPECT_EQ(d["tools"]["mcp"], json::parse(R"({"supported":true,"apis":["responses"]})"));
  EXPECT_EQ(d["task_types"], json::parse(R"([{"key":"TextGeneration","label":"Text"}])"));
  // The list has a fixed length of ten, although the metadata speaks of one API. That one matches
  // whatever the letter case of its key and of "TRUE".
  ASSERT_EQ(d["api_support"].size(), 10u);
  EXPECT_EQ(d["api_support"][1], json::parse(R"({"name":"Responses","key":"api.responses.support","path":"/v3/responses","supported":true})"));
  // "87.9" is cut to 87, not rounded to 88.
  EXPECT_EQ(d["quality"], json::parse(R"({"model_performance":87,"price_advantage":3})"));
  // A price of 0 is left out, while the original price stays.
  EXPECT_EQ(d["pricing"], json::parse(R"({"state":"Available","charge_items":[{"unit_code":"tokens","original_price":0.8}]})"));
  EXPECT_FALSE(d.contains("rate_limit")) << "no item of exactly that name";

  auto missing = Run({"models", "get"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(ErrorMessage(missing), "model id is required");
}

TEST_F(ModelsTest, VersionsAndFinetuneConfig) {
  gateway_.Serve([&](const std::string& action, const json& body) -> std::optional<fake::Reply> {
    if (action == "ListFoundationModelVersions") {
      // An answer without a Result stands for a model that has no versions.
      if (body["FoundationModelName"] == "empty") return JSONReply(json::object());
      return JSONReply(json::parse(R"({"Result":{"Items":[
          {"FoundationModelName":"m","ModelVersion":"250615","ActiveConfigurationId":"cfg-1"},
          {"FoundationModelName":"m","ModelVersion":"250101"}]}})"));
    }
    if (action == "GetFoundationModelVersionConfiguration") {
      // The id must come from the version listed above; 250615 is the one that has an
      // ActiveConfigurationId.
      EXPECT_EQ(body["Id"], "cfg-1");
      return JSONReply(json::parse(R"({"Result":{"Id":"cfg-1","FoundationModelName":"m","Configuration":{
          "CustomizationJobSettings":{"SftSettings":{"Parameters":[{"Name":"epoch","Type":"int","Min":"1","Max":"10",
          "DefaultValue":"3","IncrementalLearningLocked":true}]},"ContinuePretrainSettings":{"DatasetSchema":"s"}}}}})"));
    }
    return std::nullopt;
  });
  EXPECT_EQ(RunJSON({"models", "versions", "m"}),
            json::parse(R"({"model_name":"m","items":[{"model_version":"250615","active_configuration_id":"cfg-1"},
                {"model_version":"250101"}]})"));
  // A model without versions is expected to give null for items, not an empty list.
  EXPECT_EQ(RunJSON({"models", "versions", "--model", "empty"}), json::parse(R"({"model_name":"empty","items":null})"));

  // With no version given, 250615 is used, which is both the first listed and the newest. The
  // configuration's IncrementalLearningLocked is not passed on.
  EXPECT_EQ(RunJSON({"models", "finetune-config", "m"}),
            json::parse(R"({"model_name":"m","model_version":"250615","configuration_id":"cfg-1","settings":{
                "pt":{"wire_type":"Pretrain","dataset_schema":"s"},
                "sft":{"wire_type":"FinetuneSft","parameters":[{"name":"epoch","type":"int","default_value":"3","min":"1","max":"10"}]}}})"));
  // The type is read whatever its letter case. The configuration has no settings for it, so the
  // entry carries only its wire type.
  EXPECT_EQ(RunJSON({"models", "finetune-config", "m", "--type", "GRPO"})["settings"],
            json::parse(R"({"grpo":{"wire_type":"GRPO"}})"));

  // An unknown version (999) and a known one without a configuration (250101) must get different
  // messages, and the first lists the versions there are.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"models", "finetune-config"}, "model name is required (pass positionally or via --model)"},
      {{"models", "versions"}, "model name is required (pass positionally or via --model)"},
      {{"models", "finetune-config", "m", "999"}, "version \"999\" not found for model \"m\" (available: 250615, 250101)"},
      {{"models", "finetune-config", "m", "250101"}, "model \"m\" version \"250101\" has no ActiveConfigurationId"},
      {{"models", "finetune-config", "m", "--type", "foo"},
       "unsupported --type \"foo\" (valid: sft/lora/dpo/dpo-lora/grpo/grpo-lora/ppo/opd/opd-lora/pt)"},
      {{"models", "finetune-config", "empty"}, "no versions found for model \"empty\""},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << r;
    EXPECT_EQ(ErrorMessage(r), c.message) << r;
  }
}

}  // namespace
}  // namespace zarn
