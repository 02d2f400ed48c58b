// What a configuration changed in another tool's settings file, kept beside
// it in "FILE.zarncli-stash" (JSON, mode 0600) so that a reset takes away
// only what is ours and gives the user's own values back:
//
//   {"layout": 2,
//    "user":  {POINTER: {"value": V} | {}},
//    "wrote": {POINTER: {"value": V} | {"sha256": HEX}}}
//
// POINTER is a JSON pointer into the tool's document ("/env/ANTHROPIC_MODEL").
// "user" holds what the user had at a place before we first changed it ({}:
// nothing); "wrote" what the last configuration left there, a secret only as
// the SHA-256 of its JSON text. The stash never holds the plan's key. A stash
// of the first layout (pointers at the top, no record of what was written)
// is read as the user's values without a record.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/core/json_library.h"

namespace zarn::duvuror {

// The stash of a tool's file.
std::string StashPathFor(const std::string& file);

// A place of the tool's document that a configuration sets or removes. A
// secret place is recorded by its digest only.
struct Place {
  std::string_view pointer;
  bool secret = false;
};

// Whether the value at a place is recognisably ours, asked only where the
// stash holds no record of what was written (a file configured by an earlier
// version, or never).
using Recognise = std::function<bool(std::string_view pointer, const nlohmann::json& value)>;

class Stash {
 public:
  // The stash of `file`, read without following a symbolic link. None there
  // is an empty stash without a record. One that cannot be read, does not
  // parse or has a layout this version does not know is refused, naming the
  // stash: "read STASH: ...", "parse STASH (非法 JSON,拒绝覆盖以免丢失原内容):
  // ..." or "parse STASH (未知的 stash 格式,拒绝覆盖以免丢失原内容): ...".
  static Result<Stash> Load(const std::string& file);

  // A configuration turns `before` into `after`. At each place whose value
  // it changes, what the user had there (their value, or nothing when the
  // value there was ours) is noted once, their newer value replacing it; and
  // what `after` holds there becomes the record.
  void Note(const nlohmann::json& before, const nlohmann::json& after, std::span<const Place> places,
            const Recognise& ours);
  // The mappings a configuration made where nothing was, so that the reset
  // takes them away again once they are empty.
  void NoteCreated(const nlohmann::json& before, const nlohmann::json& after,
                   std::span<const std::string_view> pointers);
  Error Save() const;

  // Whether `value` at `place` is ours: what the record says the last
  // configuration wrote there; without a record, what `ours` recognises.
  bool IsOurs(const Place& place, const nlohmann::json& value, const Recognise& ours) const;

  // A reset: takes out of `doc` the values at the places that are ours, then
  // puts the user's values back where their place is empty (missing, null,
  // or a mapping of nothing but empty places); into a mapping that is still
  // there, only the members it lacks. A place where nothing was goes when it
  // is empty. True when `doc` changed.
  bool Undo(nlohmann::json& doc, std::span<const Place> places, const Recognise& ours) const;

  // Deletes the stash once the reset has written the tool's file.
  Error Drop() const;

 private:
  std::string path_;
  nlohmann::json user_ = nlohmann::json::object();
  nlohmann::json wrote_ = nlohmann::json::object();
  bool recorded_ = false;
};

}  // namespace zarn::duvuror
