/*
 * Tests the model service against a scripted API and a temporary home folder, covering cached
 * listings, metadata lookup, cache refreshes, model detail and fine-tune configuration. The
 * fixture ties together an invoker, which scripts replies and records calls, and a cache scope
 * whose environment points at the temporary home. Tests script the replies, call the service, and
 * judge the outcome by returned values, call counts, files left in the home folder, and captured
 * warnings or refresh requests. Replies must be scripted before the call that needs them, while
 * the environment can still change after the service is built, because it is shared by pointer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "internal/apis/testing_fakes.h"
#include "internal/service/model/model.h"
#include "tests/common/temp_dir.h"

namespace zarn::model {
namespace {

using nlohmann::json;

// Builds one metadata record. Each entry becomes a Key whose value sits in a one-element Data
// list. Values stay strings, so the service has to turn "8192" into a number itself.
json Meta(std::string name, std::vector<std::pair<std::string, std::string>> entries, std::string version = "1") {
  json m = json::array();
  for (auto& [k, v] : entries) m.push_back({{"Key", k}, {"Data", {v}}});
  return {{"Id", "v-20250101000000"}, {"Name", name}, {"Version", version}, {"ModelMetaDatas", m}};
}

class ModelServiceTest : public ::testing::Test {
 protected:
  // Cache paths are built from this home, so setting it before each test keeps the cache files
  // inside the temporary folder.
  void SetUp() override { env_->home = home_.Path(); }

  // The platform's metadata (two models) and catalog (the same two) answer
  // every call.
  void ScriptMeta() {
    invoker_->Always("ZarnModels", json{{"Result", {{"data", {Meta("a", {{"context_window", "8192"}, {"input_modalities", "text"}}),
                                                             Meta("b", {{"max_input_tokens", "10"}})}}}}});
  }
  void ScriptCatalog() {
    invoker_->Always("ListFoundationModels",
                     json{{"Result", {{"TotalCount", 2}, {"Items", {{{"Name", "a"}}, {{"Name", "b"}, {"DisplayName", "Bee"}}}}}}});
  }

  std::shared_ptr<Service> Make() { return Make({"p", "r", "j", env_}); }
  std::shared_ptr<Service> Make(ZarnModelsCacheScope scope) {
    return NewService(invoker_, {WithZarnModelsCacheScope(scope), WithWarnings(&warn_),
                                 WithRefresher([this](const std::string& p, const std::string&, const std::string&) {
                                   // Records the request and refreshes nothing, so a stale cache
                                   // stays stale for the rest of the test. The argument kept is
                                   // the scope's first part, "p" for the default scope.
                                   refreshed_.push_back(p);
                                 })});
  }

  testutil::TempDir home_;
  // The cache scopes' environment; a test changes it in place.
  std::shared_ptr<Env> env_ = std::make_shared<Env>();
  std::shared_ptr<apis::ScriptedInvoker> invoker_ = std::make_shared<apis::ScriptedInvoker>();
  std::ostringstream warn_;
  std::vector<std::string> refreshed_;
};

TEST_F(ModelServiceTest, StaleCachesAreServedAndRefreshedInTheBackground) {
  auto svc = Make();
  ScriptMeta();
  ScriptCatalog();
  // With no cache files yet, this call has to fetch catalog and metadata. A missing file is
  // fetched in the foreground and is no reason to ask the refresher.
  ASSERT_TRUE(svc->ListFoundationModels(Ctx::Background(), {}));
  EXPECT_EQ(invoker_->CallsTo("ListFoundationModels").size(), 1);
  EXPECT_EQ(invoker_->CallsTo("ZarnModels").size(), 1);
  EXPECT_TRUE(refreshed_.empty());

  // One nanosecond makes the files just written count as stale. The service already built sees the
  // change because its scope holds this same environment object.
  env_->vars["ZARNCLI_MODEL_CACHE_TTL"] = "1ns";
  auto out = svc->ListFoundationModels(Ctx::Background(), {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->Items.size(), 2u);
  // The scripted catalog row carries no version; the "1" matches the default version of the
  // metadata record named "a".
  EXPECT_EQ(out->Items[0].CallableModelID, "a-1");
  EXPECT_EQ(invoker_->CallsTo("ListFoundationModels").size(), 1) << "the stale file answered";
  EXPECT_EQ(refreshed_, (std::vector<std::string>{"p", "p"})) << "catalog and metadata each ask";
}

TEST_F(ModelServiceTest, NoCacheBypassesTheCatalogFileOnly) {
  auto svc = Make();
  ScriptMeta();
  ScriptCatalog();
  ASSERT_TRUE(svc->ListFoundationModels(Ctx::Background(), {}));
  // A second scope with the same parts and environment yields the path of the file that the
  // service wrote.
  auto path = *ZarnModelsCacheScope{"p", "r", "j", env_}.CatalogPath();
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(svc->ListFoundationModels(Ctx::Background(), {.NoCache = true}));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // An unchanged modification time is the sign that the bypassing call did not rewrite the catalog
  // file.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(invoker_->CallsTo("ListFoundationModels").size(), 2);
  EXPECT_EQ(invoker_->CallsTo("ZarnModels").size(), 1) << "the metadata still comes from its cache";
}

TEST_F(ModelServiceTest, WithoutAScopeNothingIsCachedOrEnriched) {
  // The default scope names no cache location, so the service must manage without files and
  // without fetching metadata, even when asked to enrich rows.
  auto svc = Make({});
  ScriptCatalog();
  // Metadata lookup is a separate interface of the service object, reached by a cast; a null
  // result would mean that the service does not implement it.
  auto* lookup = dynamic_cast<ModelMetaLookup*>(svc.get());
  ASSERT_NE(lookup, nullptr);
  SearchModel row;
  row.Name = "a";
  auto rows = lookup->EnrichSearchModels(Ctx::Background(), {row});
  ASSERT_TRUE(rows);
  EXPECT_FALSE((*rows)[0].ContextWindow);
  EXPECT_TRUE(lookup->LookupModelMeta(Ctx::Background(), {"a"})->empty());
  EXPECT_EQ(invoker_->CallsTo("ZarnModels").size(), 0);
  ASSERT_TRUE(svc->ListFoundationModels(Ctx::Background(), {}));
  EXPECT_FALSE(::access(home_.Join(".zarncli").c_str(), F_OK) == 0);
}

TEST_F(ModelServiceTest, LookupModelMetaLeavesOutNamesWithoutLimits) {
  auto svc = Make();
  ScriptMeta();
  // Only "a" comes back: "b" has a metadata record, but with max_input_tokens alone and no context
  // window, and "c" has no record.
  auto meta = dynamic_cast<ModelMetaLookup&>(*svc).LookupModelMeta(Ctx::Background(), {"a", "b", "c"});
  ASSERT_TRUE(meta);
  ASSERT_EQ(meta->size(), 1u);
  EXPECT_EQ(meta->at("a").ContextWindow, 8192);
  EXPECT_EQ(meta->at("a").InputModalities, (std::vector<std::string>{"text"}));
}

TEST_F(ModelServiceTest, AFailedCacheWriteOnlyWarns) {
  // An ordinary file where a directory is needed makes creating the cache folders fail, while the
  // API replies still succeed.
  home_.WriteFile(".zarncli/cache", "a file where the folder belongs");
  auto svc = Make();
  ScriptMeta();
  ScriptCatalog();
  auto out = svc->ListFoundationModels(Ctx::Background(), {});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Items[0].CallableModelID, "a-1");
  // rfind with position 0 is a prefix test. The rest of the message is left open because it holds
  // the system's own error text.
  EXPECT_EQ(warn_.str().rfind("warn: zarnmodels cache write failed: zarnmodels cache: mkdir: ", 0), 0u) << warn_.str();
}

TEST_F(ModelServiceTest, RefreshesWriteTheGivenScope) {
  auto svc = Make({});
  ZarnModelsCacheScope target{"x", "y", "z", env_};
  invoker_->Always("ListFoundationModels", json{{"Result", {{"Items", json::array()}}}});
  invoker_->Always("ZarnModels", json::object());
  // An Error is true when it holds a failure, so EXPECT_FALSE asserts success here. The service
  // has no scope of its own; the files must land under the target passed in.
  EXPECT_FALSE(svc->RefreshZarnModelsCache(Ctx::Background(), target));
  EXPECT_FALSE(svc->RefreshFoundationCatalogCache(Ctx::Background(), target));
  EXPECT_EQ(home_.ReadFile(".zarncli/cache/x/y/z/zarnmodels-meta.json"), "[]") << "an empty list is written";
  EXPECT_FALSE(::access(target.CatalogPath()->c_str(), F_OK) == 0) << "an empty catalog is not";

  // Scripting the same call again replaces the earlier reply, so the next refresh fails and its
  // error must name the call in front of the cause.
  invoker_->Always("ZarnModels", Fail(std::string("offline")));
  Error err = svc->RefreshZarnModelsCache(Ctx::Background(), target);
  EXPECT_EQ(err.Text(), "model.zarn_models: offline");
}

// Answers the metadata at once and holds every catalog page until the
// caller's context ends.
std::shared_ptr<apis::ScriptedInvoker> StallingCatalog() {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->Always("ZarnModels", json{{"Result", {{"data", {Meta("fresh", {})}}}}});
  inv->AlwaysCall("ListFoundationModels", [](const Ctx& ctx, const json&) -> Result<json> {
    // SleepFor returns true only when the full hour has passed. When the context ends first, the
    // reply carries the context's own error, which lets the test recognise the deadline.
    if (ctx.SleepFor(std::chrono::hours(1))) return Fail("the stall outlived an hour");
    return Fail(ctx.Err());
  });
  return inv;
}

TEST_F(ModelServiceTest, RefreshScopeGivesUpAtItsDeadlineAndKeepsTheOldCatalog) {
  ZarnModelsCacheScope scope{"x", "y", "z", env_};
  apis::model::FoundationModelItem old;
  old.Name = "old";
  // Seeds a catalog to be compared byte for byte later, so that even a partial or empty rewrite
  // would show.
  ASSERT_FALSE(scope.WriteCatalog({old}));
  const std::string before = home_.ReadFile(".zarncli/cache/x/y/z/foundation-models.json");

  auto svc = NewService(StallingCatalog(), {WithWarnings(&warn_)});
  // The metadata reply is immediate and the catalog reply never comes, so the 50 ms run out during
  // the catalog fetch, after the metadata could be stored.
  Error err = RefreshScope(Ctx::Background(), *svc, scope, std::chrono::milliseconds(50));
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsError(err, ErrDeadlineExceeded())) << err.Text();
  EXPECT_EQ(home_.ReadFile(".zarncli/cache/x/y/z/foundation-models.json"), before);
  EXPECT_NE(home_.ReadFile(".zarncli/cache/x/y/z/zarnmodels-meta.json").find("fresh"), std::string::npos)
      << "what came in time is kept";
}

TEST_F(ModelServiceTest, DetailFailsWithTheFailingFetch) {
  auto svc = Make({});
  invoker_->Always("ListFoundationModelVersionJSONBaseConfigs", json::object());
  invoker_->Always("ListModelMetaDatas", json::object());
  invoker_->Always("ListTaskTypes", json::object());
  invoker_->Always("ListModelChargeItems", json::object());
  invoker_->AlwaysCall("ListFoundationModels", [](const Ctx&, const json& body) -> Result<json> {
    // Any display name filter gets the "Bee" row, whatever name was asked for, and other catalog
    // queries get an empty list.
    if (body.contains("Filter") && body["Filter"].contains("DisplayName")) {
      return json{{"Result", {{"Items", {{{"Name", "b"}, {"DisplayName", "Bee"}, {"PrimaryVersion", "7"}}}}}}};
    }
    return json{{"Result", {{"Items", json::array()}}}};
  });
  // One failing fetch among the detail's several must fail the whole call, although the others
  // have replies.
  invoker_->On("ListModelRateLimit", Fail(std::string("offline")));
  auto err = svc->GetModelDetail(Ctx::Background(), {.ID = "bEE"});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(), "model.list_model_rate_limit: offline");

  invoker_->Always("ListModelRateLimit", json::object());
  auto d = svc->GetModelDetail(Ctx::Background(), {.ID = "bEE"});
  ASSERT_TRUE(d) << d.error().Text();
  // The ID joins the row's name "b" and its PrimaryVersion "7". The row was found from "bEE", so
  // display names match regardless of case.
  EXPECT_EQ(d->ID, "b-7");
  EXPECT_EQ(d->Name, "b");

  // The script offers the "Bee" row to a display name filter for "nobody" too, so a returned row
  // alone must not count as a match.
  auto missing = svc->GetModelDetail(Ctx::Background(), {.ID = "nobody"});
  EXPECT_EQ(missing.error().Text(), "model \"nobody\" not found");
  EXPECT_EQ(svc->GetModelDetail(Ctx::Background(), {.ID = "  "}).error().Text(), "model id is required");
}

TEST_F(ModelServiceTest, FinetuneConfigWithoutJobSettingsIgnoresTheType) {
  auto svc = Make({});
  invoker_->AlwaysCall("GetFoundationModelVersionConfiguration", [](const Ctx&, const json&) -> Result<json> {
    return json{{"Result", {{"Id", "c"}, {"Configuration", json::object()}}}};
  });
  // The configuration is empty, so the unknown type "foo" has nothing to select from and causes no
  // error. The reply has no version either; "v" comes from the request.
  auto out = svc->GetFinetuneConfig(Ctx::Background(), {.ModelName = "m", .ModelVersion = "v", .ConfigurationId = "c", .Type = "foo"});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(out->Settings.empty());
  EXPECT_EQ(out->ModelVersion, "v");
  // A reply without a Result is an error of its own, distinct from the failed call scripted next.
  invoker_->Always("GetFoundationModelVersionConfiguration", json::object());
  EXPECT_EQ(svc->GetFinetuneConfig(Ctx::Background(), {.ModelName = "m", .ConfigurationId = "c"}).error().Text(),
            "empty configuration response");
  invoker_->Always("GetFoundationModelVersionConfiguration", Fail(std::string("offline")));
  EXPECT_EQ(svc->GetFinetuneConfig(Ctx::Background(), {.ModelName = "m", .ConfigurationId = "c"}).error().Text(),
            "get configuration: model.get_foundation_model_version_configuration: offline");
}

}  // namespace
}  // namespace zarn::model
