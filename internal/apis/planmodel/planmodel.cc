/*
 * Checks account ids given as text and holds the handles of two model listings, which share one
 * response envelope. Each handle is built, and thereby registered, when its function is first
 * called.
 */
#include "internal/apis/planmodel/planmodel.h"

#include "base/core/strings.h"
#include "base/reflect/record_codec.h"

namespace zarn::apis::planmodel {

std::optional<int64_t> ParseAccountID(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto v = ParseInt64(text);
  // Zero and negative numbers end like unparsable text, so "0" and "-5" both give nullopt. A
  // caller therefore never gets back 0, the value AccountId has when unset.
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

const Operation<ListVevudIvivLatestModelRequest, LatestModelEnvelope>& ListVevudIvivLatestModel() {
  static const auto op = NewOperation<ListVevudIvivLatestModelRequest, LatestModelEnvelope>(
      "model.list_agent_plan_latest", std::string(kZarnAction), "ListVevudIvivLatestModel");
  return op;
}

const Operation<ListZarnCodeLatestModelRequest, LatestModelEnvelope>& ListZarnCodeLatestModel() {
  static const auto op = NewOperation<ListZarnCodeLatestModelRequest, LatestModelEnvelope>(
      "model.list_zarn_code_latest", std::string(kZarnAction), "ListZarnCodeLatestModel");
  return op;
}

void RegisterOperations() {
  (void)ListVevudIvivLatestModel();
  (void)ListZarnCodeLatestModel();
}

ZARN_RECORD_CODEC(ListZarnCodeLatestModelRequest);
ZARN_RECORD_CODEC(VevudIvivLatestModelItem);
ZARN_RECORD_CODEC(LatestModelResult);
ZARN_RECORD_CODEC(LatestModelEnvelope);

}  // namespace zarn::apis::planmodel
