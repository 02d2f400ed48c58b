/*
 * Keeps, beside a settings file, what its user had at certain places and what was last written
 * there, so that the writing can be undone. Load brings in the two mappings or starts empty, Note
 * and NoteCreated update them from the document before and after a change, and Save writes them
 * out. Undo edits a document in memory and leaves the stash as it is, so Drop is a separate step.
 * IsOurs serves both directions: Note asks it whose value is being replaced, Undo what may be
 * removed.
 */
#include "internal/service/duvuror/stash.h"

#include <span>

#include "base/digest/digest.h"
#include "base/files/files.h"
#include "base/files/no_follow.h"
#include "base/jsonx/json.h"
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
    // One pass from left to right, so a decoded sign is not read again: "~01" gives "~1", not "/".
    // A "~" before any other character, or at the end, stays as it is.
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
  // Also keeps size() - 1 below from wrapping round at zero.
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


// The stash layout this version writes.
constexpr int kLayout = 2;

// What the record keeps of a value written at a place.
nlohmann::json Recorded(const nlohmann::json& value, bool secret) {
  // The digest is taken over the JSON text, so the string "5" and the number 5 give different
  // ones. IsOurs builds its side of the comparison here too: after a change of form, records
  // already saved would no longer match.
  if (secret) return nlohmann::json{{"sha256", digest::Sha256Hex(jsonx::Marshal(value))}};
  return nlohmann::json{{"value", value}};
}

bool IsHex64(const nlohmann::json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A mapping of pointers to entries that each hold nothing but the members
// `allowed` accepts.
bool IsEntryMap(const nlohmann::json& v, const std::function<bool(const nlohmann::json&)>& allowed) {
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (PointerSteps(it.key()).empty() || !it->is_object() || !allowed(*it)) return false;
  }
  return true;
}

// {} stands for a place where nothing was, {"value": null} for one that held null; Undo treats
// them differently.
bool IsUserEntry(const nlohmann::json& e) { return e.empty() || (e.size() == 1 && e.contains("value")); }

// The first layout also kept {"ours": V}: what we put where nothing was.
bool IsFirstLayoutEntry(const nlohmann::json& e) {
  for (auto it = e.begin(); it != e.end(); ++it) {
    if (it.key() != "value" && it.key() != "ours") return false;
  }
  return true;
}

bool IsRecordEntry(const nlohmann::json& e) {
  return e.size() == 1 && (e.contains("value") || (e.contains("sha256") && IsHex64(e["sha256"])));
}

Error UnknownLayout(const std::string& path, std::string_view why) {
  return Error::New("parse " + path + " (未知的 stash 格式,拒绝覆盖以免丢失原内容): " + std::string(why));
}

// Removes the value at the steps; true when there was one.
bool EraseAt(nlohmann::json& doc, const std::vector<std::string>& steps) {
  if (steps.empty()) return false;
  nlohmann::json* parent = MappingAt(doc, std::span(steps).first(steps.size() - 1));
  return parent != nullptr && parent->erase(steps.back()) > 0;
}

}  // namespace

std::string StashPathFor(const std::string& file) { return file + ".zarncli-stash"; }

Result<Stash> Stash::Load(const std::string& file) {
  Stash out;
  out.path_ = StashPathFor(file);
  auto text = store::files::ReadFileNoFollow(out.path_);
  if (!text) {
    if (store::files::IsNotExist(text.error())) return out;
    return Fail(text.error());  // it names the stash
  }
  auto doc = jsonx::Parse(*text);
  if (!doc) return Fail(ParseRefusal(out.path_, "JSON", doc.error()));
  if (!doc->is_object()) return Fail(UnknownLayout(out.path_, "not a mapping"));
  auto layout = doc->find("layout");
  // A pointer starts with a slash, so no key of the first layout can be "layout", and its absence
  // marks that layout.
  if (layout == doc->end()) {
    if (!IsEntryMap(*doc, IsFirstLayoutEntry)) return Fail(UnknownLayout(out.path_, "no layout"));
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      auto value = it->find("value");
      // What that layout had under "ours" is dropped: {"ours": "x"} becomes {}. recorded_ stays
      // false, so IsOurs goes on asking the recogniser.
      out.user_[it.key()] = value == it->end() ? nlohmann::json::object() : nlohmann::json{{"value", *value}};
    }
    return out;
  }
  if (!layout->is_number_integer() || layout->get<int64_t>() != kLayout) {
    return Fail(UnknownLayout(out.path_, "layout " + jsonx::Marshal(*layout)));
  }
  // Three members, two of them named here and "layout" found above, leave no room for another. The
  // contains() calls must come before the [] lookups, which would add a missing key to this
  // non-const document.
  if (doc->size() != 3 || !doc->contains("user") || !doc->contains("wrote") ||
      !IsEntryMap((*doc)["user"], IsUserEntry) || !IsEntryMap((*doc)["wrote"], IsRecordEntry)) {
    return Fail(UnknownLayout(out.path_, "layout 2 with other members"));
  }
  out.user_ = std::move((*doc)["user"]);
  out.wrote_ = std::move((*doc)["wrote"]);
  out.recorded_ = true;
  return out;
}

bool Stash::IsOurs(const Place& place, const nlohmann::json& value, const Recognise& ours) const {
  if (!recorded_) return ours && ours(place.pointer, value);
  auto it = wrote_.find(std::string(place.pointer));
  // The form of the saved record, not place.secret, decides whether digests are compared, so a
  // place whose secret flag has changed since still matches its record.
  return it != wrote_.end() && *it == Recorded(value, it->contains("sha256"));
}

void Stash::Note(const nlohmann::json& before, const nlohmann::json& after, std::span<const Place> places,
                 const Recognise& ours) {
  // Traced for one place: "theirs" turned into "m1" keeps {"value": "theirs"} and records "m1". A
  // later change from "m1" to "m2" finds the value ours, so the kept entry stays and only the
  // record moves. Had the user put "x" there in between, "x" would replace "theirs".
  for (const Place& place : places) {
    const std::string key(place.pointer);
    const std::vector<std::string> steps = PointerSteps(place.pointer);
    const nlohmann::json* was = At(before, steps);
    const nlohmann::json* now = At(after, steps);
    const bool users = was != nullptr && !IsOurs(place, *was, ours);
    if (users && now != nullptr && *was == *now) {
      // The user's, and left as it was: neither noted nor recorded.
      wrote_.erase(key);
      continue;
    }
    if (users) {
      // Kept in full even at a secret place, since a digest could not be given back.
      user_[key] = nlohmann::json{{"value", *was}};
    } else if (!user_.contains(key) && (was != nullptr || now != nullptr)) {
      user_[key] = nlohmann::json::object();
    }
    if (now != nullptr) {
      wrote_[key] = Recorded(*now, place.secret);
    } else {
      wrote_.erase(key);
    }
  }
  // Set after the loop: for a stash that came without a record, IsOurs has to ask `ours` at each
  // place, and with the flag set an empty wrote_ would make every value the user's.
  recorded_ = true;
}

void Stash::NoteCreated(const nlohmann::json& before, const nlohmann::json& after,
                        std::span<const std::string_view> pointers) {
  for (std::string_view pointer : pointers) {
    const std::vector<std::string> steps = PointerSteps(pointer);
    const std::string key(pointer);
    if (user_.contains(key) || At(before, steps) != nullptr || At(after, steps) == nullptr) continue;
    user_[key] = nlohmann::json::object();
  }
  // From here on IsOurs no longer asks the recogniser, so on a stash without a record Note has to
  // run first.
  recorded_ = true;
}

Error Stash::Save() const {
  return WriteJSONAtomic(path_, nlohmann::json{{"layout", kLayout}, {"user", user_}, {"wrote", wrote_}});
}

bool Stash::Undo(nlohmann::json& doc, std::span<const Place> places, const Recognise& ours) const {
  bool changed = false;
  for (const Place& place : places) {
    const std::vector<std::string> steps = PointerSteps(place.pointer);
    const nlohmann::json* now = At(std::as_const(doc), steps);
    // EraseAt stands left of the || so that it runs even when `changed` is already true.
    if (now != nullptr && IsOurs(place, *now, ours)) changed = EraseAt(doc, steps) || changed;
  }
  for (auto it = user_.begin(); it != user_.end(); ++it) {
    const std::vector<std::string> steps = PointerSteps(it.key());
    if (steps.empty()) continue;
    auto value = it->find("value");
    if (value == it->end()) {
      // Nothing was there: the place goes once it is empty.
      const nlohmann::json* now = At(std::as_const(doc), steps);
      if (now != nullptr && IsEmptyPlace(*now)) changed = EraseAt(doc, steps) || changed;
      continue;
    }
    // The way there must be mappings (or nothing yet).
    nlohmann::json* parent = &doc;
    bool reachable = parent->is_object();
    for (size_t i = 0; reachable && i + 1 < steps.size(); ++i) {
      // [] adds a missing step as null, which then becomes a mapping. All steps after a new one
      // are new as well, so the walk cannot fail once it has altered doc; it stops only at an
      // existing value that is no mapping.
      nlohmann::json& next = (*parent)[steps[i]];
      if (next.is_null()) next = nlohmann::json::object();
      reachable = next.is_object();
      parent = &next;
    }
    if (!reachable) continue;
    const std::string& last = steps.back();
    auto place = parent->find(last);
    if (place == parent->end() || IsEmptyPlace(*place)) {
      (*parent)[last] = *value;
      changed = true;
    } else if (place->is_object() && value->is_object()) {
      for (auto member = value->begin(); member != value->end(); ++member) {
        // With {"a": 1} in the place and {"a": 0, "b": 2} kept, the result is {"a": 1, "b": 2}.
        if (!place->contains(member.key())) {
          (*place)[member.key()] = member.value();
          changed = true;
        }
      }
    }
  }
  return changed;
}

Error Stash::Drop() const { return store::files::RemoveIfExists(path_); }

}  // namespace zarn::duvuror
