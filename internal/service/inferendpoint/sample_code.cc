/*
 * Requests a model's snippet blocks and turns the answer into a sorted list of entries.
 * GetSampleCode makes the call and hands the blocks to flattenSampleCodeBlocks, which first
 * collects the install texts, then picks one example per key. Install text is joined last, because
 * it depends on the call method of the block that won.
 */
#include "internal/service/inferendpoint/sample_code.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"

namespace zarn::inferendpoint {

ZARN_RECORD_CODEC(SampleCodeEntry);

namespace {

namespace wire = apis::inferendpoint;

// Lower ranks win. Unknown methods share 99, so they lose to the three named ones and never
// replace each other.
int callMethodPreference(std::string_view method) {
  if (method == "zarn_sdk") return 0;
  if (method == "open_api") return 1;
  if (method == "rest") return 2;
  return 99;
}

std::string variantOf(const wire::SampleCodeAttributes& a) {
  return a.IOType.empty() || a.IOType == "none" ? a.ApiType : a.IOType;
}

}  // namespace

std::vector<SampleCodeEntry> flattenSampleCodeBlocks(const std::vector<wire::SampleCodeBlock>& blocks) {
  std::map<std::pair<std::string, std::string>, std::string> install;
  for (const auto& b : blocks) {
    // A later install block for the same language and call method overwrites the earlier one.
    if (b.Label == kInstallBlockLabel) install[{b.Attributes.Language, b.Attributes.CallMethod}] = b.Snapshot;
  }
  // Kept blocks in first-seen order of their (language, variant).
  std::vector<std::pair<std::string, std::string>> keys;
  // Holds pointers into `blocks`, which stays unchanged while this function runs.
  std::map<std::pair<std::string, std::string>, const wire::SampleCodeBlock*> kept;
  for (const auto& b : blocks) {
    if (b.Label == kInstallBlockLabel || b.Attributes.Authentic != "api_key") continue;
    const std::pair<std::string, std::string> key{b.Attributes.Language, variantOf(b.Attributes)};
    auto it = kept.find(key);
    if (it == kept.end()) {
      kept.emplace(key, &b);
      keys.push_back(key);
    } else if (callMethodPreference(b.Attributes.CallMethod) < callMethodPreference(it->second->Attributes.CallMethod)) {
      // Only a strictly better rank gets here, so the first block wins a tie. With "rest" seen
      // before "zarn_sdk", 0 < 2 swaps the block, while the key keeps its place in `keys`.
      it->second = &b;
    }
  }
  std::vector<SampleCodeEntry> out;
  for (const auto& key : keys) {
    const wire::SampleCodeBlock& b = *kept.at(key);
    const auto& a = b.Attributes;
    SampleCodeEntry e{a.Scenario, a.CallMethod, a.ApiType, a.Authentic, a.Language, a.IOType, key.second, b.Label,
                      "",         b.Snapshot,   b.Order};
    // Without an install block for the winner's own call method, Install stays empty and is
    // omitted from the output.
    if (auto found = install.find({a.Language, a.CallMethod}); found != install.end()) e.Install = found->second;
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const SampleCodeEntry& x, const SampleCodeEntry& y) {
    return std::tie(x.Order, x.Language, x.Variant) < std::tie(y.Order, y.Language, y.Variant);
  });
  return out;
}

Result<std::vector<SampleCodeEntry>> GetSampleCode(const Ctx& ctx, apis::RawInvoker& invoker,
                                                   const SampleCodeInput& input) {
  wire::OpenGetSampleCodeRequest req;
  req.Context = {input.Model, input.ModelVersion};
  req.Filters = wire::SampleCodeFilters{input.Scenario.empty() ? std::vector<std::string>{"quick_access"} : input.Scenario};
  auto answer = apis::Call(ctx, invoker, wire::OpenGetSampleCode(), req);
  if (!answer) return Fail(answer.error());
  if (!answer->Result) return std::vector<SampleCodeEntry>{};
  return flattenSampleCodeBlocks(answer->Result->Blocks);
}

}  // namespace zarn::inferendpoint
