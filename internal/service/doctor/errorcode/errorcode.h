// Platform error codes explained: one code, as a user or an agent copied it
// from a failed call, becomes a diagnosis (category and subtype, root cause,
// a runnable fix hint, rule tags, and the skill reference document that holds
// the full remediation). Read-only and offline: two built-in tables, the
// moderation codes (internal/service/doctor/video, asked first) and the
// general table of platform and gateway codes here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "internal/service/doctor/video/video.h"

namespace zarn::errorcode {

using video::Diagnosis;

// The diagnosis of `code`, matched exactly and case-sensitively (the caller
// trims it first); nothing when neither table knows it. A code made of
// MissingParameter, InvalidParameter or NotFound and one more dotted part
// (a field name, a resource type) is answered by its parent's row, with
// Code still the whole code given. Console links in the hints use the
// console address of `env`.
std::optional<Diagnosis> Diagnose(std::string_view code, const Env& env);

// Every code either table answers exactly, each once, in ascending byte
// order (sorted once, on first use).
const std::vector<std::string>& SupportedCodes();

}  // namespace zarn::errorcode
