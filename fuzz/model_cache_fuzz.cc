// The model cache under a private HOME: the ZarnModels metadata file or the
// foundation-model catalog file holds the input (the first byte picks
// which; the other holds a fixed valid list), and the model service answers
// a search, a listing and a limits lookup from the two files. The service's
// platform calls all fail, so only what the files hold is read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "base/core/ctx.h"
#include "fuzz/fuzz_input.h"
#include "internal/service/model/cache.h"
#include "internal/service/model/model.h"

namespace {

namespace model = zarn::model;

constexpr std::string_view kMeta =
    R"([{"Id":"m-20250615000000","Name":"alpha","Version":"v1","Status":"Active","PrimaryVersion":true,)"
    R"("ModelMetaDatas":[{"Key":"context_window","Data":["131072"]},{"Key":"input_modalities","Data":["text"]}]}])";
constexpr std::string_view kCatalog =
    R"([{"Name":"alpha","DisplayName":"Alpha","Description":"d","FoundationModelTag":{"TaskTypes":["TextGeneration"]}}])";

class OfflineInvoker final : public zarn::apis::RawInvoker {
 public:
  zarn::Result<nlohmann::json> Invoke(const zarn::Ctx&, zarn::apis::Road, const std::string&,
                                      const nlohmann::json&) override {
    return zarn::Fail("offline");
  }
};

model::ZarnModelsCacheScope g_scope{"p", "r", "j"};
std::string g_meta_path;
std::string g_catalog_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto env = std::make_shared<const zarn::Env>(zarn::fuzz::MakeTempHome("modelcache"));
  g_scope.env = env;
  std::string dir = env->home + "/.zarncli/cache";
  mkdir(dir.c_str(), 0755);
  for (const char* part : {"/p", "/r", "/j"}) {
    dir += part;
    mkdir(dir.c_str(), 0755);
  }
  g_meta_path = *g_scope.Path();
  g_catalog_path = *g_scope.CatalogPath();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::fuzz::Input in(data, size);
  bool into_catalog = in.Byte() & 1;
  zarn::fuzz::WriteWhole(g_meta_path, into_catalog ? kMeta : in.Rest());
  zarn::fuzz::WriteWhole(g_catalog_path, into_catalog ? in.Rest() : kCatalog);

  std::ostringstream warnings;
  auto service = model::NewService(std::make_shared<OfflineInvoker>(),
                                   {model::WithZarnModelsCacheScope(g_scope),
                                    model::WithRefresher([](const std::string&, const std::string&, const std::string&) {}),
                                    model::WithWarnings(&warnings)});
  const zarn::Ctx ctx = zarn::Ctx::Background();
  (void)service->SearchModels(ctx, model::SearchModelsInput{});
  // A file that did not decode was removed by the search; the rest read it again.
  zarn::fuzz::WriteWhole(g_meta_path, into_catalog ? kMeta : in.Rest());
  zarn::fuzz::WriteWhole(g_catalog_path, into_catalog ? in.Rest() : kCatalog);
  (void)service->ListFoundationModels(ctx, model::ListFoundationModelsInput{});
  if (auto* lookup = dynamic_cast<model::ModelMetaLookup*>(service.get())) {
    (void)lookup->LookupModelMeta(ctx, {"alpha", "beta"});
  }
  return 0;
}
