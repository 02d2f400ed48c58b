#include "internal/service/duvuror/stash.h"

#include <span>

#include "base/files/files.h"
#include "internal/service/duvuror/settings.h"

namespace zarn::duvuror {

namespace {

// The keys of a JSON pointer ("/env/ANTHROPIC_MODEL"), "~1" and "~0" read
// as "/" and "~"; none for a text that is no pointer.
std::vector<std::string> PointerSteps(std::string_view pointer) {
  std::vector<std::string> steps;
  if (!pointer.starts_with('/')) return steps;
  size_t i = 1;
  for (;;) {
    const size_t slash = pointer.find('/', i);
    std::string_view raw = pointer.substr(i, slash == std::string_view::npos ? slash : slash - i);
    std::string step;
    for (size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] == '~' && k + 1 < raw.size() && (raw[k + 1] == '0' || raw[k + 1] == '1')) {
        step += raw[k + 1] == '1' ? '/' : '~';
        ++k;
      } else {
        step += raw[k];
      }
    }
    steps.push_back(std::move(step));
    if (slash == std::string_view::npos) return steps;
    i = slash + 1;
  }
}

// The mapping at the steps, or null; J is a json or a const json.
template <typename J>
J* MappingAt(J& doc, std::span<const std::string> steps) {
  J* at = doc.is_object() ? &doc : nullptr;
  for (const std::string& step : steps) {
    if (at == nullptr) return nullptr;
    at = ChildObject(*at, step);
  }
  return at;
}

// The value at the steps (the way there mappings), or null.
template <typename J>
J* At(J& doc, const std::vector<std::string>& steps) {
  if (steps.empty()) return &doc;
  J* parent = MappingAt(doc, std::span(steps).first(steps.size() - 1));
  if (parent == nullptr) return nullptr;
  auto it = parent->find(steps.back());
  return it == parent->end() ? nullptr : &*it;
}

// Null, or a mapping that holds nothing but such places.
bool IsEmptyPlace(const nlohmann::json& v) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& member : v) {
    if (!IsEmptyPlace(member)) return false;
  }
  return true;
}

Error Stash(const std::string& file, const nlohmann::json& before, const nlohmann::json& after,
            const std::vector<std::string_view>& pointers, std::string_view our_key, bool created_only);

}  // namespace

std::string StashPathFor(const std::string& file) { return file + ".zarncli-stash"; }

Error StashUserValues(const std::string& file, const nlohmann::json& before, const nlohmann::json& after,
                      const std::vector<std::string_view>& pointers, std::string_view our_key) {
  return Stash(file, before, after, pointers, our_key, false);
}

Error StashCreatedPlaces(const std::string& file, const nlohmann::json& before, const nlohmann::json& after,
                         const std::vector<std::string_view>& pointers) {
  return Stash(file, before, after, pointers, "", true);
}

namespace {

Error Stash(const std::string& file, const nlohmann::json& before, const nlohmann::json& after,
            const std::vector<std::string_view>& pointers, std::string_view our_key, bool created_only) {
  auto stash = ReadJSONObject(StashPathFor(file));
  if (!stash) return stash.error();
  bool grew = false;
  for (std::string_view text : pointers) {
    const std::string key(text);
    const std::vector<std::string> steps = PointerSteps(text);
    if (steps.empty() || stash->contains(key)) continue;
    const nlohmann::json* was = At(before, steps);
    const nlohmann::json* now = At(after, steps);
    if (was == nullptr && now == nullptr) continue;
    if (created_only && was != nullptr) continue;
    if (was != nullptr && now != nullptr && *was == *now) continue;
    nlohmann::json entry = nlohmann::json::object();
    const bool ours = was != nullptr && was->is_string() && !our_key.empty() &&
                      was->get_ref<const std::string&>() == our_key;
    if (was != nullptr && !ours) {
      entry["value"] = *was;
    } else if (now != nullptr && !now->is_object() && !now->is_array() &&
               !(now->is_string() && now->get_ref<const std::string&>() == our_key)) {
      // What we put where nothing was, so the reset can take it away again
      // (never the plan's key).
      entry["ours"] = *now;
    }
    (*stash)[key] = std::move(entry);
    grew = true;
  }
  if (!grew) return {};
  return WriteJSONAtomic(StashPathFor(file), *stash);
}

}  // namespace

Result<bool> RestoreUserValues(const std::string& file, nlohmann::json& doc) {
  auto stash = ReadJSONObject(StashPathFor(file));
  if (!stash) return false;
  bool changed = false;
  for (auto it = stash->begin(); it != stash->end(); ++it) {
    const std::vector<std::string> steps = PointerSteps(it.key());
    if (steps.empty() || !it->is_object()) continue;
    if (!it->contains("value")) {
      // Nothing was there: an empty place the reset left goes, and so does
      // a value of ours that is still as we wrote it.
      nlohmann::json* parent = MappingAt(doc, std::span(steps).first(steps.size() - 1));
      if (parent == nullptr) continue;
      auto place = parent->find(steps.back());
      auto ours = it->find("ours");
      if (place != parent->end() && (IsEmptyPlace(*place) || (ours != it->end() && *place == *ours))) {
        parent->erase(place);
        changed = true;
      }
      continue;
    }
    // The way there must be mappings (or nothing yet).
    nlohmann::json* parent = &doc;
    bool reachable = parent->is_object();
    for (size_t i = 0; reachable && i + 1 < steps.size(); ++i) {
      nlohmann::json& next = (*parent)[steps[i]];
      if (next.is_null()) next = nlohmann::json::object();
      reachable = next.is_object();
      parent = &next;
    }
    if (!reachable) continue;
    const std::string& last = steps.back();
    auto place = parent->find(last);
    const nlohmann::json& value = (*it)["value"];
    if (place == parent->end() || IsEmptyPlace(*place)) {
      (*parent)[last] = value;
      changed = true;
    } else if (place->is_object() && value.is_object()) {
      for (auto member = value.begin(); member != value.end(); ++member) {
        if (!place->contains(member.key())) {
          (*place)[member.key()] = member.value();
          changed = true;
        }
      }
    }
  }
  return changed;
}

Error DropStash(const std::string& file) { return store::files::RemoveIfExists(StashPathFor(file)); }

}  // namespace zarn::duvuror
