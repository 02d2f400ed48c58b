// Responses requests from plain JSON objects: the chat and understanding
// commands build their requests as JSON, and the data-plane road turns them
// into the typed Responses records here. Only a fixed set of keys is read,
// with the listed value types and enumeration names; anything else that is
// read is refused with an error naming the key, and unknown keys are
// ignored. Nothing is sent before the decoding has succeeded.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "base/core/error.h"
#include "responsesapi.pb.h"

namespace zarn::apiclient {

// The create request (model, input, tools, tool choice, sampling and output
// limits, store, instructions, reasoning, caching, thinking, expiry, text).
Result<::responses::ResponsesRequest> DecodeResponsesRequest(const nlohmann::json& object);

// The list-input-items request without its response id (the caller reads
// that): after, before, order, limit, include.
Result<::responses::ListInputItemsRequest> DecodeListInputItemsRequest(const nlohmann::json& object);

// Include values by their own names or the short names image_url,
// audio_url and encrypted_content, in the list's order.
Result<std::vector<::responses::IncludeType_Enum>> DecodeIncludeEnums(const nlohmann::json& list);

}  // namespace zarn::apiclient
