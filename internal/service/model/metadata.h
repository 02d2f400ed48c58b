// Readers of the ZarnModels metadata: keyed entries of one version, the one
// preferred version per model name, and the completion of a search row from
// it (limits, modalities, capabilities, supported parameters, lifecycle).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/apis/model/model.h"
#include "internal/service/model/model.h"

namespace zarn::model {

using Entries = std::vector<apis::model::ZarnModelMetaData>;

// The first value of the first entry with that key and a value; "".
std::string metaFirstString(const Entries& entries, std::string_view key);
// metaFirstString, trimmed, as a decimal integer above 0; none otherwise.
std::optional<int64_t> metaFirstInt(const Entries& entries, std::string_view key);
// The values of the first entry with that key, trimmed, empty ones dropped.
std::vector<std::string> metaArray(const Entries& entries, std::string_view key);
// Capability name to whether its ".support" value reads "true" (any case).
std::map<std::string, bool> extractCapabilities(const Entries& entries);
// The parameters of the "supported_params" value; warnings go to `warn`.
std::vector<SupportedParam> extractSupportedParams(const Entries& entries, std::ostream* warn);

// The leftmost 14 consecutive digits of a version id as a number; 0 when none.
int64_t idTimestamp(std::string_view id);

// One version per name: among the versions with a context window (or all,
// when none has one) the latest by idTimestamp, the earlier listed on a tie.
// The chosen items are moved out of `items`.
std::map<std::string, apis::model::ZarnModelItem> pickZarnModelsByName(std::vector<apis::model::ZarnModelItem> items);

// The same choice made one item at a time, in list order: only the version
// each name holds so far is kept, so a long list need not be held whole.
class ZarnModelPicker {
 public:
  void Add(apis::model::ZarnModelItem&& item);
  std::map<std::string, apis::model::ZarnModelItem> Take() &&;

 private:
  struct Choice {
    apis::model::ZarnModelItem item;
    int64_t stamp = 0;
    bool window = false;
  };
  std::map<std::string, Choice, std::less<>> chosen_;
};

struct Modalities {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};
// Input and output modalities of a tag's task types, first seen order.
Modalities deriveModalitiesFromTaskTypes(const FoundationModelTag* tag);

// Completes a search row from its preferred metadata item (may be null).
void applyZarnModelsMetadata(const apis::model::ZarnModelItem* item, SearchModel& row, std::ostream* warn);

// Appends `value` unless the list holds it already.
void appendUniqueStr(std::vector<std::string>& list, const std::string& value);

}  // namespace zarn::model
