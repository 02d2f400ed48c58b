/*
 * Serves model listing, search, detail, versions and fine-tuning settings from remote API calls
 * backed by a scoped file cache. Catalog rows come through loadFoundationCatalog and version
 * metadata through loadZarnModelsMetadata; both answer from the cache even when it is stale,
 * asking the refresher to renew it, and fetch when it has nothing usable. Metadata only enriches
 * rows, so failing to load it does not fail a listing or search. Without a cache scope the catalog
 * is fetched on each use and the enrichment is skipped.
 */
#include <algorithm>
#include <array>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/text/utf8.h"
#include "internal/apis/call.h"
#include "internal/service/model/detail_format.h"
#include "internal/service/model/listing.h"
#include "internal/service/model/metadata.h"
#include "internal/service/model/model.h"
#include "internal/service/model/ranking.h"
#include "internal/service/pagination/pagination.h"

namespace zarn::model {

namespace api = apis::model;

namespace {

// Ties the name a user passes as the type to its wire name and to the settings member that holds
// it, so GetFinetuneConfig can loop over the types instead of branching. A new type needs a row in
// the table below and a mention in the error text of GetFinetuneConfig, which lists the names by
// hand.
struct FinetuneType {
  const char* name;
  const char* wire;
  std::optional<api::CustomizationJobSettingsInstance> api::CustomizationJobSettingsModel::*member;
};
const FinetuneType kFinetuneTypes[] = {
    {"sft", "FinetuneSft", &api::CustomizationJobSettingsModel::SftSettings},
    {"lora", "FinetuneLoRA", &api::CustomizationJobSettingsModel::LoraSettings},
    {"dpo", "DPO", &api::CustomizationJobSettingsModel::DPOSettings},
    {"dpo-lora", "DPOLoRA", &api::CustomizationJobSettingsModel::LoraDPOSettings},
    {"grpo", "GRPO", &api::CustomizationJobSettingsModel::GRPOSettings},
    {"grpo-lora", "GRPOLoRA", &api::CustomizationJobSettingsModel::GRPOLoRASettings},
    {"ppo", "PPO", &api::CustomizationJobSettingsModel::PPOSettings},
    {"opd", "OPD", &api::CustomizationJobSettingsModel::OPDSettings},
    {"opd-lora", "OPDLoRA", &api::CustomizationJobSettingsModel::OPDLoRASettings},
    {"pt", "Pretrain", &api::CustomizationJobSettingsModel::ContinuePretrainSettings},
};

FinetuneTypeSettings convertSettingsInstance(const api::CustomizationJobSettingsInstance* instance,
                                             const std::string& wire_type) {
  FinetuneTypeSettings s;
  s.WireType = wire_type;
  // A null instance yields settings that carry the wire type alone, which is how GetFinetuneConfig
  // reports a requested type the model has no settings for.
  if (instance == nullptr) return s;
  s.DatasetSchema = instance->DatasetSchema;
  s.SupportBillingMethods = instance->SupportBillingMethods;
  for (const auto& p : instance->Parameters) {
    s.Parameters.push_back(
        FinetuneParameter{p.Name, p.Type, p.DisplayName, p.DefaultValue, p.Min, p.Max, p.Options, p.Description, p.Class});
  }
  for (const auto& d : instance->SupportPresetDatasets) s.SupportPresetDatasets.push_back({d.Name, d.Description});
  return s;
}

std::string joinVersions(const std::vector<api::FoundationModelVersionItem>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i].ModelVersion;
  return out;
}

SearchModel foundationItemAsSearchModel(const api::FoundationModelItem& row) {
  SearchModel m;
  copyCatalogRow(row, m);
  return m;
}

// Equal under Unicode lower-casing.
bool equalFold(std::string_view a, std::string_view b) { return text::ToLower(a) == text::ToLower(b); }

// Exact names are tried over the whole list before display names, so an earlier row whose display
// name happens to match can't hide the row that really has the name. The pointer leads into rows
// and is valid only as long as they are; null means no match.
const api::FoundationModelItem* matchFoundationModel(const std::vector<api::FoundationModelItem>& rows,
                                                     const std::string& name) {
  for (const auto& r : rows) {
    if (r.Name == name) return &r;
  }
  for (const auto& r : rows) {
    if (equalFold(r.DisplayName, name)) return &r;
  }
  return nullptr;
}

// The members are set in the constructor and not changed by the methods, so what calls share is
// the invoker and the cache behind the scope. The private helpers return a Result, and each caller
// decides whether a failure ends the call or is dropped.
class ServiceImpl final : public Service, public ModelMetaLookup {
 public:
  ServiceImpl(std::shared_ptr<apis::RawInvoker> invoker, ServiceOptions opts)
      : invoker_(std::move(invoker)), opts_(std::move(opts)) {
    if (!opts_.refresher) {
      // The lambda holds the environment by shared pointer, so it does not depend on this object.
      // It reads the scope now, which is why the options must be applied before construction; a
      // scope without an environment falls back to an empty one.
      opts_.refresher = [env = opts_.scope.env](const std::string& profile, const std::string& region,
                                                const std::string& project) {
        triggerAsyncRefresh(profile, region, project, env ? *env : Env{});
      };
    }
  }

  // ---- metadata ----

  Result<std::vector<api::ZarnModelItem>> fetchZarnModels(const Ctx& ctx) {
    auto r = apis::Call(ctx, *invoker_, api::ZarnModels(), api::ZarnModelsRequest{.IsPrimaryVersionOnly = true});
    if (!r) return Fail(r.error());
    // A response without a result counts as an empty list, not as a failure.
    if (!r->Result) return std::vector<api::ZarnModelItem>{};
    return std::move(r->Result->Data);
  }

  Result<std::map<std::string, api::ZarnModelItem>> loadZarnModelsMetadata(const Ctx& ctx) {
    const auto& scope = opts_.scope;
    // The file holds every version of every model: each is weighed as it
    // is read, and only the chosen ones stay.
    ZarnModelPicker picker;
    // Tells a readable cache without items from a useful one; an item sets it even if the picker
    // then drops it for lack of a name.
    bool any = false;
    auto cached = scope.ReadEach([&](api::ZarnModelItem&& item) {
      any = true;
      picker.Add(std::move(item));
    });
    // If the read failed, the versions picked so far are abandoned and the list is fetched anew,
    // so a partly read cache is not served.
    if (cached && *cached && any) {
      // A stale cache still answers this call; the refresher is only asked to renew it.
      if (scope.stale(kMetaFileName)) startRefresh();
      return std::move(picker).Take();
    }
    auto fetched = fetchZarnModels(ctx);
    if (!fetched) return Fail(fetched.error());
    // The list must be stored before the next step moves it away. A failed write is only a
    // warning, because the fetched data can still answer this call.
    if (Error e = scope.Write(*fetched)) warn() << "warn: zarnmodels cache write failed: " << e.Text() << "\n";
    return pickZarnModelsByName(std::move(*fetched));
  }

  Result<std::vector<SearchModel>> EnrichSearchModels(const Ctx& ctx, std::vector<SearchModel> rows) override {
    if (rows.empty() || !hasScope()) return rows;
    auto meta = loadZarnModelsMetadata(ctx);
    // Each path of this method returns the rows as a success, also when the metadata can't be
    // loaded. SearchModels relies on that and does not check the result.
    if (!meta || meta->empty()) return rows;
    for (auto& row : rows) {
      auto it = meta->find(row.Name);
      // A row without metadata passes null, which still lets empty modalities be derived from its
      // task types.
      applyZarnModelsMetadata(it == meta->end() ? nullptr : &it->second, row, &warn());
    }
    return rows;
  }

  Result<std::map<std::string, ModelMeta>> LookupModelMeta(const Ctx& ctx, const std::vector<std::string>& names) override {
    std::map<std::string, ModelMeta> out;
    if (names.empty() || !hasScope()) return out;
    auto meta = loadZarnModelsMetadata(ctx);
    if (!meta || meta->empty()) return out;
    for (const auto& name : names) {
      auto it = meta->find(name);
      if (it == meta->end()) continue;
      const auto& entries = it->second.ModelMetaDatas;
      // A limit that is missing or not a positive number becomes 0 here, so 0 means unknown to the
      // caller.
      ModelMeta m{metaFirstInt(entries, "context_window").value_or(0),
                  metaFirstInt(entries, "max_completion_tokens").value_or(0), metaArray(entries, "input_modalities"),
                  metaArray(entries, "output_modalities")};
      // A name with nothing to tell is left out of the map, just like a name without metadata.
      if (!m.Empty()) out[name] = std::move(m);
    }
    return out;
  }

  // Writes to the scope passed in, not to the one in the options, so one service can fill the
  // cache of another scope. The cache is not read first: the call goes to the remote each time.
  Error RefreshZarnModelsCache(const Ctx& ctx, const ZarnModelsCacheScope& scope) override {
    auto fetched = fetchZarnModels(ctx);
    if (!fetched) return fetched.error();
    return scope.Write(*fetched);
  }

  Error RefreshFoundationCatalogCache(const Ctx& ctx, const ZarnModelsCacheScope& scope) override {
    auto rows = fetchAllFoundationModels(ctx);
    if (!rows) return rows.error();
    // An empty catalog is a success without a write, so the rows already cached are not replaced
    // by nothing.
    if (rows->empty()) return {};
    return scope.WriteCatalog(*rows);
  }

  // ---- catalog ----

  Result<std::pair<std::vector<api::FoundationModelItem>, int64_t>> fetchFoundationModelsPages(
      const Ctx& ctx, const std::string& sort_by, const std::string& sort_order, const std::string& name,
      int64_t page_size, int64_t page_limit, int64_t page_delay_ms) {
    pagination::FetchAllOptions options{.PageSize = page_size,
                                        .MaxConcurrency = 0,
                                        .MaxPages = page_limit,
                                        .PageDelay = std::chrono::milliseconds(page_delay_ms)};
    // The lambda refers to the arguments and to this object, so it must not be used after this
    // method returns. Page number and size come from the pager; the sort and the name are the same
    // for each page.
    pagination::FetchFunc<api::FoundationModelItem> fetch =
        [&](const Ctx& c, int64_t page, int64_t size) -> Result<std::optional<pagination::PageResult<api::FoundationModelItem>>> {
      auto req = buildListFoundationModelsRequest(
          ListFoundationModelsInput{.PageSize = size, .PageNumber = page, .SortOrder = sort_order, .SortBy = sort_by, .Name = name});
      if (!req) return Fail(req.error());
      auto r = apis::Call(c, *invoker_, api::ListFoundationModels(), *req);
      if (!r) return Fail(r.error());
      // A response without a result gives the pager no page at all, which differs from a page with
      // zero items.
      if (!r->Result) return std::optional<pagination::PageResult<api::FoundationModelItem>>();
      return std::optional<pagination::PageResult<api::FoundationModelItem>>(
          pagination::PageResult<api::FoundationModelItem>{r->Result->TotalCount, std::move(r->Result->Items)});
    };
    auto all = pagination::FetchAll(ctx, options, fetch);
    if (!all) return Fail(all.error());
    return std::make_pair(std::move(all->Items), all->TotalCount);
  }

  Result<std::vector<api::FoundationModelItem>> fetchAllFoundationModels(const Ctx& ctx) {
    // The empty name asks for the catalog unfiltered. The rows are requested newest update first,
    // and in that order they are cached and handed on.
    auto r = fetchFoundationModelsPages(ctx, "UpdateTime", "Desc", "", 100, 0, 0);
    if (!r) return Fail(r.error());
    return std::move(r->first);
  }

  Result<std::vector<api::FoundationModelItem>> loadFoundationCatalog(const Ctx& ctx) {
    if (!hasScope()) return fetchAllFoundationModels(ctx);
    const auto& scope = opts_.scope;
    auto cached = scope.ReadCatalog();
    // An unreadable cache and an empty one are treated alike: both lead to a fetch, and neither is
    // reported.
    if (cached && !cached->empty()) {
      if (scope.stale(kCatalogFileName)) startRefresh();
      return std::move(*cached);
    }
    auto rows = fetchAllFoundationModels(ctx);
    if (!rows) return rows;
    if (!rows->empty()) (void)scope.WriteCatalog(*rows);  // a failure to store only costs the next run a fetch
    return rows;
  }

  // The steps run in a fixed order: load, filter by name, sort, filter by modality, cut to the
  // page, enrich. Paging has to follow both filters, or pages would come out short and a total
  // would count rows that were filtered away.
  Result<ListFoundationModelsOutput> ListFoundationModels(const Ctx& ctx, const ListFoundationModelsInput& input) override {
    // NoCache goes straight to the remote and does not store what it gets. It covers the catalog
    // only; the enrichment below still goes through the metadata cache.
    auto catalog = input.NoCache ? fetchAllFoundationModels(ctx) : loadFoundationCatalog(ctx);
    if (!catalog) return Fail(catalog.error());
    std::vector<api::FoundationModelItem> rows = std::move(*catalog);

    // The fragment may occur anywhere in the name, whatever its case; display names are not
    // searched. A blank name keeps the rows as they are.
    if (std::string frag = text::ToLower(TrimSpace(input.Name)); !frag.empty()) {
      std::erase_if(rows, [&](const api::FoundationModelItem& r) {
        return text::ToLower(r.Name).find(frag) == std::string::npos;
      });
    }
    auto sort_by = normalizeListSortBy(input.SortBy);
    if (!sort_by) return Fail(sort_by.error());
    auto sort_order = normalizeListSortOrder(input.SortOrder);
    if (!sort_order) return Fail(sort_order.error());
    if (!sort_by->empty()) {
      // Returns a reference so that the comparisons copy no strings. Times are compared as text,
      // and a sort key other than the two times falls back to the name.
      auto field = [&](const api::FoundationModelItem& r) -> const std::string& {
        if (*sort_by == "CreateTime") return r.CreateTime;
        if (*sort_by == "UpdateTime") return r.UpdateTime;
        return r.Name;
      };
      const bool asc = *sort_order == "Asc";
      // Equal fields keep their catalog order in both directions, because descending uses a strict
      // greater-than instead of reversing an ascending result.
      std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return asc ? field(a) < field(b) : field(a) > field(b);
      });
    }
    if (!IsBlank(input.Modality)) {
      auto modality = normalizeListModality(input.Modality);
      if (!modality) return Fail(modality.error());
      std::erase_if(rows, [&](const api::FoundationModelItem& r) { return !matchesFoundationModelModality(*modality, r); });
    }
    // Only the rows of the page are converted and enriched.
    ListFoundationModelsOutput out = buildListFoundationModelsOutput(std::move(rows), input);

    if (!out.Items.empty() && hasScope()) {
      auto meta = loadZarnModelsMetadata(ctx);
      if (meta && !meta->empty()) {
        for (auto& row : out.Items) {
          // Unlike in a search, a row without metadata is left alone here, and only the status and
          // the callable id are taken over.
          auto it = meta->find(row.Name);
          if (it == meta->end()) continue;
          if (std::string_view s = TrimSpace(it->second.Status); !s.empty()) row.LifecycleStatus = std::string(s);
          if (std::string_view v = TrimSpace(it->second.Version); !v.empty()) {
            // Name demo with version 250101 becomes demo-250101. Without a version the id is left
            // as the conversion set it.
            row.CallableModelID = row.Name + "-" + std::string(v);
          }
        }
      }
    }
    return out;
  }

  // ---- search ----

  void maybeRefreshCacheNow(const Ctx& ctx) {
    if (!hasScope()) return;
    // Errors and empty answers are dropped without a write, so whatever the cache held before
    // stays in use. The catalog is tried even if the metadata failed.
    if (auto meta = fetchZarnModels(ctx); meta && !meta->empty()) (void)opts_.scope.Write(*meta);  // best effort
    if (auto rows = fetchAllFoundationModels(ctx); rows && !rows->empty()) {
      (void)opts_.scope.WriteCatalog(*rows);  // best effort: the search reads whatever the cache holds
    }
  }

  Result<SearchModelsOutput> SearchModels(const Ctx& ctx, const SearchModelsInput& input) override {
    const std::string keyword(TrimSpace(input.Keyword));
    // The refresh has to finish before the catalog is loaded, so that this search already reads
    // the new rows.
    if (input.RefreshCache) maybeRefreshCacheNow(ctx);
    auto catalog = loadFoundationCatalog(ctx);
    if (!catalog) return Fail(catalog.error());
    std::vector<SearchModel> rows;
    rows.reserve(catalog->size());
    for (const auto& r : *catalog) rows.push_back(foundationItemAsSearchModel(r));
    // The result is used unchecked because EnrichSearchModels has no failing path. Enrichment
    // comes before the filters and the ranking, so both work on completed rows.
    rows = *EnrichSearchModels(ctx, std::move(rows));
    if (!keyword.empty()) rows = filterByKeyword(std::move(rows), keyword);
    rows = applyStructuredFilters(std::move(rows), input);
    rows = reRankSearchResults(std::move(rows), keyword);
    // The cut comes last, so Size counts rows that passed the filters, in ranked order. A Size of
    // 0 or less keeps them all, and resize is reached only when it shrinks the list.
    if (input.Size > 0 && static_cast<size_t>(input.Size) < rows.size()) rows.resize(static_cast<size_t>(input.Size));
    return SearchModelsOutput{std::move(rows)};
  }

  // ---- detail ----

  Result<api::FoundationModelItem> getFoundationModelFromWire(const Ctx& ctx, const std::string& name) {
    api::ListFoundationModelsRequest req{.PageSize = 100, .PageNumber = 1};
    req.Filter = api::ListFoundationModelsFilter{.Name = name};
    auto r = apis::Call(ctx, *invoker_, api::ListFoundationModels(), req);
    if (!r) return Fail(r.error());
    if (r->Result) {
      for (const auto& row : r->Result->Items) {
        // The remote answer is compared again, so a filter that matches more loosely can't return
        // a different model.
        if (row.Name == name) return row;
      }
    }
    // The whole filter is replaced, so the name condition is gone from the second request. It is
    // sent only when the first one found no exact name.
    req.Filter = api::ListFoundationModelsFilter{.DisplayName = name};
    r = apis::Call(ctx, *invoker_, api::ListFoundationModels(), req);
    if (!r) return Fail(r.error());
    if (r->Result) {
      for (const auto& row : r->Result->Items) {
        if (equalFold(row.DisplayName, name)) return row;
      }
    }
    return Fail("model " + gofmt::Quote(name) + " not found");
  }

  Result<api::FoundationModelItem> getFoundationModel(const Ctx& ctx, const std::string& name, bool no_cache) {
    if (!no_cache && hasScope()) {
      auto rows = loadFoundationCatalog(ctx);
      if (!rows) return Fail(rows.error());
      // The hit is copied because rows ends with this block. A miss does not end the lookup: the
      // remote is asked next, so a model newer than the cached catalog can still be found.
      if (const auto* hit = matchFoundationModel(*rows, name)) return *hit;
    }
    return getFoundationModelFromWire(ctx, name);
  }

  Result<std::optional<api::ModelRateLimit>> getModelRateLimit(const Ctx& ctx, const std::string& name) {
    auto r = apis::Call(ctx, *invoker_, api::ListModelRateLimit(), api::ListModelRateLimitRequest{{name}});
    if (!r) return Fail(r.error());
    if (r->Result) {
      for (const auto& item : r->Result->Items) {
        // Having no entry for the name is a success with an empty optional, which keeps it apart
        // from a failed call.
        if (item.FoundationModelName == name) return std::optional<api::ModelRateLimit>(item);
      }
    }
    return std::optional<api::ModelRateLimit>();
  }

  Result<std::optional<api::ModelRateLimit>> GetModelRateLimit(const Ctx& ctx, const std::string& name) override {
    return getModelRateLimit(ctx, std::string(TrimSpace(name)));
  }

  // Finds the catalog row, settles the version, then runs five remote calls side by side and
  // merges their answers. The row and the version must be known first, since the calls are built
  // from them. A failure in one of the five fails the whole detail, but an answer without data
  // only leaves its part empty.
  Result<ModelDetailOutput> GetModelDetail(const Ctx& ctx, const GetModelDetailInput& input) override {
    const std::string id(TrimSpace(input.ID));
    if (id.empty()) return Fail("model id is required");
    auto [ref_name, ref_version] = splitModelReference(id);
    auto row = getFoundationModel(ctx, ref_name, input.NoCache);
    if (!row) return Fail(row.error());
    std::string version(TrimSpace(input.Version));
    // An explicit version wins over the one inside the reference, and that wins over the primary
    // version of the row.
    if (version.empty()) version = ref_version;
    if (version.empty()) version = row->PrimaryVersion;
    if (version.empty()) {
      return Fail("model " + gofmt::Quote(row->Name) + " has no primary version; please pass --version");
    }
    // The name comes from the row and not from the input, as the match may have been made on the
    // display name. The tasks refer to it, so row must not change until they are joined.
    const std::string& name = row->Name;

    // The child context lets one failing task stop the other four without touching the caller's
    // context.
    auto [task_ctx, cancel] = ctx.WithCancel();
    std::once_flag first;
    Error failure;
    auto fail = [&](const Error& e) {
      // Only the first failure is kept. Once it cancels the context, the other tasks may fail just
      // because of that, and their errors would hide the cause.
      std::call_once(first, [&] {
        failure = e;
        cancel();
      });
    };
    // Each task writes one of these and no other, so no lock is needed. They are declared outside
    // the block below so that they outlive the threads.
    std::optional<api::FoundationModelVersionBaseConfig> config;
    std::vector<api::ModelMetaData> metas;
    std::map<std::string, std::string> task_types;
    std::optional<api::ModelChargeItem> charge;
    std::optional<api::ModelRateLimit> rate_limit;
    {
      // The destructor of a jthread joins it, so leaving this block waits for the five tasks, also
      // after a cancellation.
      std::array<std::jthread, 5> tasks;
      const Ctx& c = task_ctx;
      tasks[0] = std::jthread([&] {
        api::ListFoundationModelVersionJSONBaseConfigsRequest req{
            .FoundationModelName = name, .FoundationModelVersion = version, .PageNumber = 1, .PageSize = 1};
        auto r = apis::Call(c, *invoker_, api::ListFoundationModelVersionJSONBaseConfigs(), req);
        if (!r) return fail(r.error());
        auto items = r->Configs();
        if (!items.empty()) config = items.front().BaseConfig;
      });
      tasks[1] = std::jthread([&] {
        api::ListModelMetaDatasRequest req{
            .FoundationModelName = name, .FoundationModelVersion = version, .PageNum = 1, .PageSize = 1000};
        auto r = apis::Call(c, *invoker_, api::ListModelMetaDatas(), req);
        if (!r) return fail(r.error());
        metas = r->Metas();
      });
      tasks[2] = std::jthread([&] {
        auto r = apis::Call(c, *invoker_, api::ListTaskTypes(), api::ListTaskTypesRequest{});
        if (!r) return fail(r.error());
        task_types = r->Types();
      });
      tasks[3] = std::jthread([&] {
        api::ListModelChargeItemsRequest req{.PageNumber = 1, .PageSize = 1};
        req.Filter = api::ListModelChargeItemsFilter{.FoundationModelNames = {name}};
        req.Fields = {"Base", "Price"};
        auto r = apis::Call(c, *invoker_, api::ListModelChargeItems(), req);
        if (!r) return fail(r.error());
        if (r->Result) {
          for (const auto& item : r->Result->Items) {
            // Only an item with exactly this name is taken, as with the rate limit; otherwise the
            // charge stays empty.
            if (item.FoundationModelName == name) {
              charge = item;
              break;
            }
          }
        }
      });
      tasks[4] = std::jthread([&] {
        auto r = getModelRateLimit(c, name);
        if (!r) return fail(r.error());
        rate_limit = std::move(*r);
      });
    }  // the tasks are joined here
    // The child context is ended on success too. From here on the threads are gone, so failure and
    // the results can be read directly.
    cancel();
    if (failure) return Fail(failure);

    DetailParts parts;
    // The parts point into local variables, so they have to be merged before this method returns.
    // A null pointer tells the merge that a part has no data.
    parts.row = &*row;
    parts.version = version;
    parts.config = config ? &*config : nullptr;
    parts.metas = std::move(metas);
    parts.task_types = std::move(task_types);
    parts.charge = charge ? &*charge : nullptr;
    parts.rate_limit = rate_limit ? &*rate_limit : nullptr;
    return mergeModelDetail(parts, &warn());
  }

  // ---- versions and fine-tuning configuration ----

  Result<ListFoundationModelVersionsOutput> ListFoundationModelVersions(
      const Ctx& ctx, const ListFoundationModelVersionsInput& input) override {
    if (IsBlank(input.ModelName)) return Fail("model name is required");
    api::ListFoundationModelVersionsRequest req{.FoundationModelName = input.ModelName};
    if (!input.ModelVersions.empty()) req.Filter = api::ListFoundationModelVersionsFilter{input.ModelVersions};
    auto r = apis::Call(ctx, *invoker_, api::ListFoundationModelVersions(), req);
    if (!r) return Fail(r.error());
    // Items stays unset when the response has no result, and becomes an empty list when there is a
    // result without versions.
    ListFoundationModelVersionsOutput out{input.ModelName, std::nullopt};
    if (r->Result) {
      out.Items.emplace();
      for (const auto& item : r->Result->Items) out.Items->push_back({item.ModelVersion, item.ActiveConfigurationId});
    }
    return out;
  }

  Result<GetFinetuneConfigOutput> GetFinetuneConfig(const Ctx& ctx, const GetFinetuneConfigInput& input) override {
    if (IsBlank(input.ModelName)) return Fail("model name is required");
    std::string config_id(TrimSpace(input.ConfigurationId));
    std::string version(TrimSpace(input.ModelVersion));
    // A given configuration id skips the version lookup. The version is then not checked and
    // serves only as the fallback label in the output.
    if (config_id.empty()) {
      auto listed = apis::Call(ctx, *invoker_, api::ListFoundationModelVersions(),
                               api::ListFoundationModelVersionsRequest{.FoundationModelName = input.ModelName});
      if (!listed) return Fail(Wrap("list versions", listed.error()));
      if (!listed->Result || listed->Result->Items.empty()) {
        return Fail("no versions found for model " + gofmt::Quote(input.ModelName));
      }
      const auto& items = listed->Result->Items;
      // Without a requested version the first one listed is taken.
      const api::FoundationModelVersionItem* chosen = &items.front();
      if (!version.empty()) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.ModelVersion == version; });
        if (it == items.end()) {
          return Fail("version " + gofmt::Quote(version) + " not found for model " + gofmt::Quote(input.ModelName) +
                      " (available: " + joinVersions(items) + ")");
        }
        chosen = &*it;
      }
      if (chosen->ActiveConfigurationId.empty()) {
        return Fail("model " + gofmt::Quote(input.ModelName) + " version " + gofmt::Quote(chosen->ModelVersion) +
                    " has no ActiveConfigurationId");
      }
      config_id = chosen->ActiveConfigurationId;
      // Kept so that the output can name the version even if the configuration response does not.
      version = chosen->ModelVersion;
    }
    auto got = apis::Call(ctx, *invoker_, api::GetFoundationModelVersionConfiguration(),
                          api::GetFoundationModelVersionConfigurationRequest{input.ModelName, config_id});
    if (!got) return Fail(Wrap("get configuration", got.error()));
    if (!got->Result || !got->Result->Configuration) return Fail("empty configuration response");
    const auto& result = *got->Result;
    GetFinetuneConfigOutput out;
    out.ModelName = input.ModelName;
    out.ModelVersion = result.FoundationModelVersion.empty() ? version : result.FoundationModelVersion;
    out.ConfigurationId = result.Id;
    const auto& settings = result.Configuration->CustomizationJobSettings;
    // A configuration without job settings is a success with no entries.
    if (!settings) return out;
    const std::string filter = LowerASCII(TrimSpace(input.Type));
    for (const auto& t : kFinetuneTypes) {
      if (!filter.empty() && filter != t.name) continue;
      // The pointer to member picks the settings field that belongs to this row of the table.
      const auto& member = (*settings).*(t.member);
      if (member) {
        out.Settings[t.name] = convertSettingsInstance(&*member, t.wire);
      } else if (!filter.empty()) {
        // A type asked for by name gets an entry even when the model has no settings for it.
        // Without a filter such types are simply left out.
        out.Settings[t.name] = convertSettingsInstance(nullptr, t.wire);
      }
    }
    // A filter that names a table row stores an entry in one branch or the other, so an empty map
    // here means the type is unknown.
    if (!filter.empty() && out.Settings.empty()) {
      return Fail("unsupported --type " + gofmt::Quote(input.Type) +
                  " (valid: sft/lora/dpo/dpo-lora/grpo/grpo-lora/ppo/opd/opd-lora/pt)");
    }
    return out;
  }

 private:
  bool hasScope() const { return !opts_.scope.Empty(); }
  std::ostream& warn() const { return opts_.warn ? *opts_.warn : std::cerr; }
  // The background refresh gets copies of the scope's parts and is not waited for.
  void startRefresh() const { opts_.refresher(opts_.scope.Profile, opts_.scope.Region, opts_.scope.Project); }

  // GetModelDetail calls this from five threads at once, so an invoker has to allow concurrent
  // use.
  std::shared_ptr<apis::RawInvoker> invoker_;
  ServiceOptions opts_;
};

}  // namespace

// The option keeps its own scope and copies it when applied, so one option can be used for several
// services.
Option WithZarnModelsCacheScope(ZarnModelsCacheScope scope) {
  return [scope = std::move(scope)](ServiceOptions& o) { o.scope = scope; };
}
// A refresher set here keeps the constructor from installing the default one.
Option WithRefresher(Refresher refresher) {
  return [refresher = std::move(refresher)](ServiceOptions& o) { o.refresher = refresher; };
}
// The stream is not owned and must outlive the service. With null, warnings go to the standard
// error stream.
Option WithWarnings(std::ostream* warn) {
  return [warn](ServiceOptions& o) { o.warn = warn; };
}

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker, const std::vector<Option>& options) {
  ServiceOptions opts;
  // Options are applied in list order, so a later one overrides an earlier one for the same field.
  for (const auto& o : options) o(opts);
  return std::make_shared<ServiceImpl>(std::move(invoker), std::move(opts));
}

Error RefreshScope(const Ctx& ctx, Service& svc, const ZarnModelsCacheScope& scope, std::chrono::nanoseconds deadline) {
  // Both refreshes share one time limit: with 30 seconds, a first refresh that takes 20 leaves 10
  // for the second.
  const Ctx bounded = ctx.WithTimeout(deadline);
  Error meta = svc.RefreshZarnModelsCache(bounded, scope);
  Error catalog = svc.RefreshFoundationCatalogCache(bounded, scope);
  // The catalog is refreshed even after the metadata failed. If both fail, only the metadata error
  // is returned.
  return meta ? meta : catalog;
}

}  // namespace zarn::model
