// Sample code of a foundation model: the platform's snippet blocks reduced
// to one example per language and variant (the preferred call method wins:
// the platform SDK, then the open API, then plain REST), each with the
// install commands of its language and call method.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/inferendpoint/sample_code.h"
#include "internal/apis/registry.h"

namespace zarn::inferendpoint {

struct SampleCodeInput {
  std::string Model;
  std::string ModelVersion;
  std::vector<std::string> Scenario;  // empty: "quick_access"
};

struct SampleCodeEntry {
  std::string Scenario;
  std::string CallMethod;
  std::string ApiType;
  std::string Authentic;
  std::string Language;
  std::string IOType;
  std::string Variant;  // IOType, or ApiType when IOType is empty or "none"
  std::string Label;
  std::string Install;
  std::string Code;
  int64_t Order = 0;
};
ZARN_RECORD(SampleCodeEntry, ZARN_FIELD(Scenario, "scenario"), ZARN_FIELD(CallMethod, "call_method"),
            ZARN_FIELD(ApiType, "api_type"), ZARN_FIELD(Authentic, "authentic"), ZARN_FIELD(Language, "language"),
            ZARN_FIELD(IOType, "io_type"), ZARN_FIELD(Variant, "variant"), ZARN_FIELD(Label, "label"),
            ZARN_FIELD(Install, "install", kOmitEmpty), ZARN_FIELD(Code, "code"), ZARN_FIELD(Order, "order"));

// The label of the blocks that hold install commands.
inline constexpr std::string_view kInstallBlockLabel = "请按如下命令安装环境";

// Fetches and reduces the blocks; an answer without a result is an empty
// list. The call's error is returned unchanged.
Result<std::vector<SampleCodeEntry>> GetSampleCode(const Ctx& ctx, apis::RawInvoker& invoker,
                                                   const SampleCodeInput& input);

// The reduction: install blocks by (language, call method), the api_key
// examples one per (language, variant), sorted by order, language, variant.
std::vector<SampleCodeEntry> flattenSampleCodeBlocks(const std::vector<apis::inferendpoint::SampleCodeBlock>& blocks);

}  // namespace zarn::inferendpoint
