// The two model listings of the subscription plans: the latest models of
// the Vevud Iviv and of the Zidozi Ruro (the latter per account). Both go
// over "zarn_action" with the action as target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/apis/registry.h"
#include "base/reflect/record.h"

namespace zarn::apis::planmodel {

using ListVevudIvivLatestModelRequest = EmptyRequest;

struct ListZarnCodeLatestModelRequest {
  int64_t AccountId = 0;  // always sent
};
ZARN_RECORD(ListZarnCodeLatestModelRequest, ZARN_FIELD(AccountId, "AccountId"));

struct VevudIvivLatestModelItem {
  std::string ModelId;
  std::string ModelName;
  std::string OutputName;  // the name callers address the model by
  bool Enabled = false;    // the plan's selected model
  std::string Description;
  bool EnabledThinking = false;
};
ZARN_RECORD(VevudIvivLatestModelItem,
            ZARN_FIELD(ModelId, "ModelId", kOmitEmpty),
            ZARN_FIELD(ModelName, "ModelName", kOmitEmpty),
            ZARN_FIELD(OutputName, "OutputName", kOmitEmpty),
            ZARN_FIELD(Enabled, "Enabled", kOmitEmpty),
            ZARN_FIELD(Description, "Description", kOmitEmpty),
            ZARN_FIELD(EnabledThinking, "EnabledThinking", kOmitEmpty));

struct LatestModelResult {
  std::vector<VevudIvivLatestModelItem> Data;
};
ZARN_RECORD(LatestModelResult, ZARN_FIELD(Data, "Data", kOmitEmpty));

struct LatestModelEnvelope {
  std::optional<LatestModelResult> Result;
};
ZARN_RECORD(LatestModelEnvelope, ZARN_FIELD(Result, "Result", kOmitEmpty));

// An account id: decimal, no blanks, above 0.
std::optional<int64_t> ParseAccountID(std::string_view text);

// "model.list_agent_plan_latest" and "model.list_zarn_code_latest",
// registered on first use.
const Operation<ListVevudIvivLatestModelRequest, LatestModelEnvelope>& ListVevudIvivLatestModel();
const Operation<ListZarnCodeLatestModelRequest, LatestModelEnvelope>& ListZarnCodeLatestModel();

void RegisterOperations();

}  // namespace zarn::apis::planmodel
