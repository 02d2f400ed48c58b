// The Responses request record (the runtime's own message) and the rules
// that fill it: the chat service sets its members from a chat input, and
// the data-plane road reads the `api` command's plain JSON object into it.
// Both go through the same setters, so a value is refused with the same
// error whichever way it comes. Only a fixed set of keys is read from JSON,
// with the listed value types and enumeration names; anything else that is
// read is refused with an error naming the key, and unknown keys are
// ignored. Nothing is sent before the record is complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "responsesapi.pb.h"

namespace zarn::apis::zarnruntime {

// The create request (model, input, tools, tool choice, sampling and output
// limits, store, instructions, reasoning, caching, thinking, expiry, text).
Result<::responses::ResponsesRequest> DecodeResponsesRequest(const nlohmann::json& object);

// The list-input-items request without its response id (the caller reads
// that): after, before, order, limit, include.
Result<::responses::ListInputItemsRequest> DecodeListInputItemsRequest(const nlohmann::json& object);

// Include values by their own names or the short names image_url,
// audio_url and encrypted_content, in the list's order.
Result<std::vector<::responses::IncludeType_Enum>> DecodeIncludeEnums(const nlohmann::json& list);

// One content part of an input message by its type (input_text,
// input_image, input_video, input_audio, input_file) and its text or URL.
Error SetContentItem(std::string_view type, std::string value, ::responses::ContentItem* out);

// The setters of the members whose values are names or JSON. Names are
// read trimmed and in any case; an empty name sets nothing (the caching
// type excepted, which is refused).
// Function and web-search tools from a list of tool objects.
Error SetTools(const nlohmann::json& tools, ::responses::ResponsesRequest* req);
Error SetToolChoice(std::string_view mode, ::responses::ResponsesRequest* req);
// The reasoning member is set even when the effort is empty.
Error SetReasoningEffort(std::string_view effort, ::responses::ResponsesRequest* req);
// The caching member with a type when `type` is given, and the prefix.
Error SetCaching(std::optional<std::string_view> type, std::optional<bool> prefix,
                 ::responses::ResponsesRequest* req);
// The thinking member is set even when the type is empty.
Error SetThinking(std::string_view type, ::responses::ResponsesRequest* req);
// The text format; `schema`, when given, travels as JSON text.
Error SetTextFormat(std::string_view type, std::string_view name, std::optional<bool> strict,
                    const nlohmann::json* schema, ::responses::ResponsesRequest* req);

// What a complete request needs across members: a json_schema text format
// carries its schema.
Error CheckResponsesRequest(const ::responses::ResponsesRequest& req);

}  // namespace zarn::apis::zarnruntime
