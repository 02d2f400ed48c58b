// The records of "infer_endpoint.open_get_sample_code": the platform's
// ready-made snippets for calling a model, one block per scenario, call
// method, API style, authentication, language and input/output type, plus
// blocks of install commands. The operation is registered with the
// endpoint operations; this is its typed handle.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::apis::inferendpoint {

struct SampleCodeContext {
  std::string Model;
  std::string ModelVersion;
};
ZARN_RECORD(SampleCodeContext, ZARN_FIELD(Model, "Model"), ZARN_FIELD(ModelVersion, "ModelVersion", kOmitEmpty));

struct SampleCodeFilters {
  std::vector<std::string> Scenario;
};
ZARN_RECORD(SampleCodeFilters, ZARN_FIELD(Scenario, "scenario", kOmitEmpty));

struct OpenGetSampleCodeRequest {
  SampleCodeContext Context;
  std::optional<SampleCodeFilters> Filters;
  std::string ProjectName;
};
ZARN_RECORD(OpenGetSampleCodeRequest, ZARN_FIELD(Context, "Context"), ZARN_FIELD(Filters, "Filters", kOmitEmpty),
            ZARN_FIELD(ProjectName, "ProjectName", kOmitEmpty));

// Seven known attributes; every other key of the attribute object is kept
// in Extra as its raw value and written back, in alphabetical key order
// with the known keys (which win over an Extra entry of the same name).
struct SampleCodeAttributes {
  std::string Scenario;
  std::string CallMethod;
  std::string ApiType;
  std::string Authentic;
  std::string Language;
  std::string IOType;
  std::string Region;
  std::map<std::string, nlohmann::json> Extra;
};
reflect::Value ZarnEncode(const SampleCodeAttributes& a);
Error ZarnDecode(const nlohmann::json& j, SampleCodeAttributes& out);

struct SampleCodeAttributeAxis {
  std::string Key;
  std::vector<std::string> Order;
};
ZARN_RECORD(SampleCodeAttributeAxis, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Order, "Order"));

struct SampleCodeBlock {
  SampleCodeAttributes Attributes;
  std::string Label;
  int64_t Order = 0;
  std::string Snapshot;  // the snippet's text
};
ZARN_RECORD(SampleCodeBlock, ZARN_FIELD(Attributes, "Attributes"), ZARN_FIELD(Label, "Label"),
            ZARN_FIELD(Order, "Order"), ZARN_FIELD(Snapshot, "Snapshot"));

struct OpenGetSampleCodeResult {
  std::vector<SampleCodeAttributeAxis> AttributesOrder;
  std::vector<SampleCodeBlock> Blocks;
};
ZARN_RECORD(OpenGetSampleCodeResult, ZARN_FIELD(AttributesOrder, "AttributesOrder"), ZARN_FIELD(Blocks, "Blocks"));

struct OpenGetSampleCodeResponse {
  std::optional<OpenGetSampleCodeResult> Result;
};
ZARN_RECORD(OpenGetSampleCodeResponse, ZARN_FIELD(Result, "Result", kOmitEmpty));

const Operation<OpenGetSampleCodeRequest, OpenGetSampleCodeResponse>& OpenGetSampleCode();

}  // namespace zarn::apis::inferendpoint
