// The custom-model service: between the `models custommodel` commands (and
// the fine-tuning exports) and the platform's custom-model actions. It checks
// and normalises input, turns friendly filter words into the platform's
// values, chains the calls one request needs (fuzzy ids, then details; the
// model, its artifacts and its endpoints), and answers every command in one
// envelope, PlanOutput. It holds only its platform client, so one service
// may serve several calls at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "base/reflect/value.h"
#include "internal/apis/custommodel/custommodel.h"
#include "internal/apis/inferendpoint/inferendpoint.h"
#include "internal/apis/registry.h"

namespace zarn::custommodel {

namespace wire = apis::custommodel;

// The answer of every operation but ExportFromMcj and GetName.
struct PlanOutput {
  bool Executed = true;
  std::string Message;
  std::vector<std::string> Operations;  // always empty, written as []
  std::optional<reflect::Value> Result;
};
ZARN_RECORD(PlanOutput, ZARN_FIELD(Executed, "executed"), ZARN_FIELD(Message, "message"),
            ZARN_FIELD(Operations, "operations"), ZARN_FIELD(Result, "result", kOmitEmpty));

// List filters; every list may hold comma-separated values.
struct ListInput {
  int64_t PageNumber = 0;  // below 1: 1
  int64_t PageSize = 0;    // below 1: 10
  std::string Keyword;
  std::vector<std::string> BaseModelIDs;
  std::vector<std::string> FoundationModelNames;
  std::vector<std::string> CustomizationTypes;
  std::vector<std::string> SupportedCustomizationTypes;
  std::vector<std::string> SourceJobs;
  std::vector<std::string> Statuses;
  std::vector<std::string> Sources;
  bool Mine = false;
  std::string SortBy;     // empty: "CreateTime"
  std::string SortOrder;  // empty: "Desc"
};

struct SearchInput {
  std::string Text;
  ListInput List;
};

struct GetInput {
  std::string Id;
  std::vector<std::string> Fields;  // the field selection, empty for all
};

struct GetOutput {
  std::optional<wire::CustomModel> CustomModel;
  std::optional<wire::ListCustomModelArtifactTypesResult> ArtifactTypes;
  std::optional<apis::inferendpoint::ListEndpointsResponse> ActiveEndpoints;
};
ZARN_RECORD(GetOutput, ZARN_FIELD(CustomModel, "custom_model", kOmitEmpty),
            ZARN_FIELD(ArtifactTypes, "artifact_types", kOmitEmpty),
            ZARN_FIELD(ActiveEndpoints, "active_endpoints", kOmitEmpty));

struct UploadInput {
  std::string OBX;
  std::string BaseModel;
  std::string Name;
  std::string Quantization;
  std::string Description;
  bool DryRun = false;
  int64_t KmsAccountID = 0;  // 0: none
};

struct UpdateInput {
  std::string Id;
  std::string Name;
  std::string Description;
  bool NameSet = false;
  bool DescSet = false;
};

struct DeleteInput {
  std::string Id;
  bool DryRun = false;
};

struct QuantizeInput {
  std::string Id;
  std::string Quantization;
  std::string Description;
};

struct AvailableQuantizationsInput {
  std::string Id;
};

struct AvailableQuantizationsOutput {
  std::string CustomModelId;
  std::vector<std::string> Quantizations;
  std::map<std::string, std::vector<std::string>> SupportedInferenceTypesByQuantization;
};
ZARN_RECORD(AvailableQuantizationsOutput, ZARN_FIELD(CustomModelId, "custom_model_id"),
            ZARN_FIELD(Quantizations, "quantizations"),
            ZARN_FIELD(SupportedInferenceTypesByQuantization, "supported_inference_types_by_quantization", kOmitEmpty));

struct ExportFromMcjInput {
  std::string ModelCustomizationJobId;
  std::string OutputName;
  std::string Name;  // may be empty
};

struct ExportFromMcjOutput {
  std::string CustomModelId;
  std::string CustomModelName;
};
ZARN_RECORD(ExportFromMcjOutput, ZARN_FIELD(CustomModelId, "custom_model_id"),
            ZARN_FIELD(CustomModelName, "custom_model_name", kOmitEmpty));

// An export's output beside its error: a failed rename still names the
// model that was created.
struct ExportFromMcjResult {
  ExportFromMcjOutput Output;
  Error Err;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual Result<PlanOutput> AvailableQuantizations(const Ctx& ctx, const AvailableQuantizationsInput* input) = 0;
  virtual Result<PlanOutput> Delete(const Ctx& ctx, const DeleteInput* input) = 0;
  virtual ExportFromMcjResult ExportFromMcj(const Ctx& ctx, const ExportFromMcjInput* input) = 0;
  virtual Result<PlanOutput> Get(const Ctx& ctx, const GetInput* input) = 0;
  virtual Result<std::string> GetName(const Ctx& ctx, std::string_view id) = 0;
  virtual Result<PlanOutput> List(const Ctx& ctx, const ListInput* input) = 0;
  virtual Result<PlanOutput> Quantize(const Ctx& ctx, const QuantizeInput* input) = 0;
  virtual Result<PlanOutput> Search(const Ctx& ctx, const SearchInput* input) = 0;
  virtual Result<PlanOutput> Update(const Ctx& ctx, const UpdateInput* input) = 0;
  virtual Result<PlanOutput> Upload(const Ctx& ctx, const UploadInput* input) = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// --- Helpers shared by the operations and the commands. ---

// The snake-case form of a field or key name: trimmed; a name with "_" is
// only lower-cased; any other is split into words (OwnerAccountId ->
// owner_account_id, IPAdapter -> ip_adapter, Int8Value -> int_8_value,
// ID -> id, custom-model -> custom_model).
std::string canonicalFieldName(std::string_view name);

// Every value split at commas, each piece trimmed, empty pieces dropped.
std::vector<std::string> trimList(const std::vector<std::string>& values);
// Trimmed, empty and repeated values dropped, in ascending byte order.
std::vector<std::string> uniqueSorted(const std::vector<std::string>& values);
// The elements of `a` found in `b`, then uniqueSorted.
std::vector<std::string> intersectStrings(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The friendly words of the filters to the platform's values; a miss is
// "unsupported customization type|status|source %q" quoting the word.
Result<std::string> convertInputFinetuneTypeToAPIFinetuneType(std::string_view word);
Result<std::string> convertInputStatusToAPIStatus(std::string_view word);
Result<std::string> convertInputSourceToAPISource(std::string_view word);

// The checks of names, descriptions, object-storage locations and base
// model ids.
Result<std::string> validateName(std::string_view name);
Result<std::optional<std::string>> optionalDescription(const std::string& text);
struct OBXLocation {
  std::string Bucket;
  std::string Prefix;
};
Result<OBXLocation> parseOBXURI(std::string_view text);
struct BaseModelID {
  std::string Name;
  std::string Version;
};
Result<BaseModelID> parseBaseModelID(std::string_view text);

}  // namespace zarn::custommodel
