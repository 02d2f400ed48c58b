// Package special: per-service shaping of an answer before it is decoded
// into an output record.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/core/json_library.h"
#include "sdk/halvex/request/value.h"
#include "sdk/halvex/response/response.h"

namespace halvex::special {

// Takes the answer's ResponseMetadata (none when absent), its Result and the
// caller's output, and returns the payload to decode.
using ResponseSpecial = std::function<nlohmann::json(const std::optional<response::ResponseMetadata>&,
                                                     const nlohmann::json&, const request::Value&)>;

// The shaping function for a client's service name, or null.
const ResponseSpecial* ResponseSpecialMapping(const std::string& service);

// "iot": the whole envelope when the output record has both a
// ResponseMetadata and a Result field, else the Result alone.
nlohmann::json iotResponse(const std::optional<response::ResponseMetadata>& meta, const nlohmann::json& result,
                           const request::Value& output);

}  // namespace halvex::special
