// Encryption of a chat request's message contents and decryption of its
// streamed answer under one request's key-nonce.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "sdk/service/zarnruntime/model/chat.h"

namespace halvex::zarnruntime::encryption {

// Maps one string to its encrypted form.
using Transform = std::function<zarn::Result<std::string>(std::string_view)>;

// Seals every message content of `request` (texts, text parts, data-URL
// images) with AES-256-GCM under the key-nonce, as standard Base64.
zarn::Error EncryptChatRequest(std::string_view key_nonce, model::CreateChatCompletionRequest& request);

zarn::Error ProcessChatCompletionRequest(std::vector<model::ChatCompletionMessage>& messages,
                                         const Transform& transform);
zarn::Error ProcessChatCompletionMessageContent(model::ChatCompletionMessageContent& content,
                                                const Transform& transform);
// https, http, file and ftp URLs stay; a data URL becomes its transform;
// any other scheme is refused.
zarn::Result<std::string> EncryptURL(const std::string& url, const Transform& transform);

// Opens the delta content of every choice in place, except choices ended
// by the content filter and empty contents.
zarn::Error DecryptChatStreamResponse(std::string_view key_nonce, model::ChatCompletionStreamResponse& chunk);

// A copy through the request's JSON form, so the caller's record is never
// changed by the encryption.
zarn::Result<model::CreateChatCompletionRequest> DeepCopyRequest(const model::CreateChatCompletionRequest& request);

}  // namespace halvex::zarnruntime::encryption
