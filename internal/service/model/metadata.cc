/*
 * Reads typed values out of the keyed metadata entries of model versions and completes search rows
 * with them. The readers give an empty result for input they can't use, and
 * applyZarnModelsMetadata then leaves the row's field as it was. ZarnModelPicker weighs versions
 * as they come and holds one per name in its map. Modalities that are still empty after the picked
 * version has been applied are derived from the row's task types.
 */
#include "internal/service/model/metadata.h"

#include <algorithm>
#include <charconv>

#include "base/core/strings.h"

namespace zarn::model {

namespace {

struct Capability {
  const char* name;
  const char* key;
};
constexpr Capability kCapabilities[] = {
    {"thinking", "thinking.support"},         {"mcp", "mcp.support"},
    {"functioncall", "functioncall.support"}, {"web_browsing", "web_browsing.support"},
    {"knowledge_base", "knowledge_base.support"}, {"caching", "caching.support"},
    {"response_format", "response_format.support"}, {"reasoning_effort", "reasoning_effort.support"},
};

// An empty list means the task type says nothing about that side: ImageGeneration adds the output
// image and leaves the inputs to other task types.
struct TaskModalities {
  const char* task;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// Built once on the first call and then shared. The lookup stops at the first matching row, so a
// second row for a task would be ignored.
const std::vector<TaskModalities>& TaskTable() {
  static const std::vector<TaskModalities> table = {
      {"TextGeneration", {"text"}, {"text"}},
      {"ImageGeneration", {}, {"image"}},
      {"VideoGeneration", {}, {"video"}},
      {"MusicGeneration", {}, {"audio"}},
      {"3DGeneration", {}, {"3d"}},
      {"Chat", {"text"}, {"text"}},
      {"Thinking", {"text"}, {"text"}},
      {"TextToImage", {"text"}, {"image"}},
      {"ImageToImage", {"image"}, {"image"}},
      {"TextToVideo", {"text"}, {"video"}},
      {"ImageToVideo", {"image"}, {"video"}},
      {"TextTo3D", {"text"}, {"3d"}},
      {"ImageTo3D", {"image"}, {"3d"}},
      {"TextToSpeech", {"text"}, {"audio"}},
      {"SpeechToText", {"audio"}, {"text"}},
      {"SpeechSynthesis", {"text"}, {"audio"}},
      {"SpeechRecognition", {"audio"}, {"text"}},
      {"SpeechToSpeech", {"audio"}, {"audio"}},
      {"SimultaneousInterpretation", {"audio"}, {"audio"}},
      {"SoundReproduction", {"audio"}, {"audio"}},
      {"VoiceDesign", {"text"}, {"audio"}},
      {"VoicePodcast", {"text"}, {"audio"}},
      {"RealTimeSpeech", {"audio"}, {"audio"}},
      {"VisualQA", {"text", "image"}, {"text"}},
      {"VisualQuestionAnswering", {"text", "image"}, {"text"}},
      {"GUIAgent", {"text", "image"}, {"text"}},
      {"TextEmbedding", {"text"}, {"embedding"}},
      {"ImageEmbedding", {"image"}, {"embedding"}},
      {"MultimodalEmbedding", {"text", "image"}, {"embedding"}},
      {"TextVectorization", {"text"}, {"embedding"}},
      {"ImageVectorization", {"image"}, {"embedding"}},
  };
  return table;
}

}  // namespace

std::string metaFirstString(const Entries& entries, std::string_view key) {
  for (const auto& e : entries) {
    // An entry without values is passed over, but an empty first value ends the search and looks
    // to the caller like a missing key.
    if (e.Key == key && !e.Data.empty()) return e.Data[0];
  }
  return "";
}

std::optional<int64_t> metaFirstInt(const Entries& entries, std::string_view key) {
  const std::string first = metaFirstString(entries, key);
  std::string_view text = TrimSpace(first);
  if (text.empty()) return std::nullopt;
  auto v = ParseInt64(text);
  if (!v || *v <= 0) return std::nullopt;
  return v;
}

std::vector<std::string> metaArray(const Entries& entries, std::string_view key) {
  for (const auto& e : entries) {
    // The first entry with the key decides even when it has no values, unlike in metaFirstString;
    // later ones are not merged in.
    if (e.Key != key) continue;
    std::vector<std::string> out;
    for (const auto& v : e.Data) {
      std::string_view t = TrimSpace(v);
      if (!t.empty()) out.emplace_back(t);
    }
    return out;
  }
  return {};
}

std::map<std::string, bool> extractCapabilities(const Entries& entries) {
  std::map<std::string, bool> out;
  if (entries.empty()) return out;
  for (const auto& c : kCapabilities) {
    std::string v = metaFirstString(entries, c.key);
    // A missing or empty value leaves the name out, so a caller can tell an unstated capability
    // from a false one.
    if (v.empty()) continue;
    out[c.name] = EqualFoldASCII(TrimSpace(v), "true");
  }
  return out;
}

std::vector<SupportedParam> extractSupportedParams(const Entries& entries, std::ostream* warn) {
  std::string v = metaFirstString(entries, "supported_params");
  if (v.empty()) return {};
  return apis::model::ParseSupportedParams(v, warn);
}

int64_t idTimestamp(std::string_view id) {
  size_t run = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] >= '0' && id[i] <= '9') {
      if (++run == 14) {
        int64_t v = 0;
        // The 14th digit sits at i, so the run begins at i - 13 and the end pointer is i + 1: in
        // v-20240101000000 that is i = 15 and the range 2 to 16. Fourteen digits fit an int64_t,
        // so the parse can't overflow.
        std::from_chars(id.data() + i - 13, id.data() + i + 1, v);
        return v;
      }
    } else {
      // Digits on both sides of a separator are not joined: 2024-0101000000 has runs of 4 and 10
      // and gives 0.
      run = 0;
    }
  }
  return 0;
}

std::map<std::string, apis::model::ZarnModelItem> pickZarnModelsByName(std::vector<apis::model::ZarnModelItem> items) {
  ZarnModelPicker picker;
  for (auto& item : items) picker.Add(std::move(item));
  return std::move(picker).Take();
}

void ZarnModelPicker::Add(apis::model::ZarnModelItem&& item) {
  if (item.Name.empty()) return;
  // The window and the stamp are read here because item is moved from below. A non-empty first
  // value counts as a window, whether or not it is a number.
  const bool window = !metaFirstString(item.ModelMetaDatas, "context_window").empty();
  const int64_t stamp = idTimestamp(item.Id);
  auto it = chosen_.find(item.Name);
  if (it == chosen_.end()) {
    // The key is copied out first, as the next call moves the item that holds it.
    std::string name = item.Name;
    chosen_.emplace(std::move(name), Choice{std::move(item), stamp, window});
    return;
  }
  // A version with a window beats every one without; among equals the
  // latest stamp wins, and the one seen first keeps a tie.
  Choice& c = it->second;
  if (window != c.window ? window : stamp > c.stamp) c = Choice{std::move(item), stamp, window};
}

std::map<std::string, apis::model::ZarnModelItem> ZarnModelPicker::Take() && {
  std::map<std::string, apis::model::ZarnModelItem> out;
  while (!chosen_.empty()) {
    // A key inside a map is const, but the key of an extracted node can be moved. Nodes come out
    // in ascending order, so the end is the right hint, and the picker is left empty.
    auto node = chosen_.extract(chosen_.begin());
    out.emplace_hint(out.end(), std::move(node.key()), std::move(node.mapped().item));
  }
  return out;
}

void appendUniqueStr(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

Modalities deriveModalitiesFromTaskTypes(const FoundationModelTag* tag) {
  Modalities out;
  if (tag == nullptr) return out;
  // FilterTaskTypes is read first, so its modalities lead. TextToImage followed by ImageToImage
  // gives the inputs text and image, and the output image once.
  for (const auto* list : {&tag->FilterTaskTypes, &tag->TaskTypes}) {
    for (const auto& key : *list) {
      for (const auto& row : TaskTable()) {
        if (key != row.task) continue;
        for (const auto& m : row.inputs) appendUniqueStr(out.inputs, m);
        for (const auto& m : row.outputs) appendUniqueStr(out.outputs, m);
        break;
      }
    }
  }
  return out;
}

void applyZarnModelsMetadata(const apis::model::ZarnModelItem* item, SearchModel& row, std::ostream* warn) {
  if (item != nullptr) {
    const auto& entries = item->ModelMetaDatas;
    if (std::string_view s = TrimSpace(item->Status); !s.empty()) row.LifecycleStatus = std::string(s);
    if (auto v = metaFirstInt(entries, "context_window")) row.ContextWindow = v;
    if (auto v = metaFirstInt(entries, "max_input_tokens")) row.MaxInputTokens = v;
    if (auto v = metaFirstInt(entries, "max_completion_tokens")) row.MaxCompletionTokens = v;
    if (auto v = metaArray(entries, "input_modalities"); !v.empty()) row.InputModalities = std::move(v);
    if (auto v = metaArray(entries, "output_modalities"); !v.empty()) row.OutputModalities = std::move(v);
    if (auto v = extractCapabilities(entries); !v.empty()) row.Capabilities = std::move(v);
    if (auto v = extractSupportedParams(entries, warn); !v.empty()) row.SupportedParams = std::move(v);
  }
  // This runs after the metadata and also for a null item. Each side is filled on its own, so
  // stated outputs stay while empty inputs are derived.
  if (row.InputModalities.empty() || row.OutputModalities.empty()) {
    auto derived = deriveModalitiesFromTaskTypes(row.FoundationModelTag ? &*row.FoundationModelTag : nullptr);
    if (row.InputModalities.empty()) row.InputModalities = std::move(derived.inputs);
    if (row.OutputModalities.empty()) row.OutputModalities = std::move(derived.outputs);
  }
}

}  // namespace zarn::model
