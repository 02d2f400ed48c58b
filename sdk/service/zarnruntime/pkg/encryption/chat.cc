/*
 * Seals the texts and data-URL images of a chat request and opens the streamed answer, in place,
 * under one 44-byte key-nonce. EncryptChatRequest wraps the AES-GCM call in a Transform, which is
 * handed down through messages and content parts to EncryptURL. The first failure stops the walk,
 * and strings replaced before it stay replaced, so DeepCopyRequest serves a caller that must keep
 * its own record as it was.
 */
#include "sdk/service/zarnruntime/pkg/encryption/chat.h"

#include <fmt/format.h>

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "base/url/url.h"
#include "sdk/service/zarnruntime/pkg/encryption/encryption.h"

namespace halvex::zarnruntime::encryption {
namespace {

// The exact length lets both users cut at byte 32: bytes 0 to 31 are the AES key, 32 to 43 the
// nonce.
zarn::Error CheckKeyNonce(std::string_view key_nonce) {
  if (key_nonce.size() != kKeyNonceSize) {
    return zarn::Error::New(fmt::format("keyNonce must be {} bytes long, got {}", kKeyNonceSize, key_nonce.size()));
  }
  return {};
}

}  // namespace

zarn::Error EncryptChatRequest(std::string_view key_nonce, model::CreateChatCompletionRequest& request) {
  // The size check runs when a string is sealed, so a request with nothing to seal does not reach
  // it. The lambda keeps only a view of the key-nonce, which is enough because it is not used
  // after this call.
  Transform seal = [key_nonce](std::string_view text) -> zarn::Result<std::string> {
    if (zarn::Error err = CheckKeyNonce(key_nonce)) return zarn::Fail(err);
    return AesGcmEncryptBase64String(key_nonce.substr(0, 32), key_nonce.substr(32), text);
  };
  return ProcessChatCompletionRequest(request.Messages, seal);
}

zarn::Error ProcessChatCompletionRequest(std::vector<model::ChatCompletionMessage>& messages,
                                         const Transform& transform) {
  for (auto& message : messages) {
    if (!message.Content) continue;
    if (zarn::Error err = ProcessChatCompletionMessageContent(*message.Content, transform)) return err;
  }
  return {};
}

zarn::Error ProcessChatCompletionMessageContent(model::ChatCompletionMessageContent& content,
                                                const Transform& transform) {
  // A plain string takes precedence over a list and is sealed even when empty, whereas an empty
  // text part is skipped.
  if (content.StringValue) {
    auto sealed = transform(*content.StringValue);
    if (!sealed) return sealed.error();
    content.StringValue = std::move(*sealed);
    return {};
  }
  if (!content.ListValue) return {};
  for (auto& part : *content.ListValue) {
    if (!part.Text.empty()) {
      auto sealed = transform(part.Text);
      if (!sealed) return sealed.error();
      part.Text = std::move(*sealed);
    }
    if (part.ImageURL) {
      auto url = EncryptURL(part.ImageURL->URL, transform);
      if (!url) return url.error();
      part.ImageURL->URL = std::move(*url);
    }
  }
  return {};
}

zarn::Result<std::string> EncryptURL(const std::string& url, const Transform& transform) {
  auto parsed = zarn::url::ParseURL(url);
  if (!parsed) return zarn::Fail(parsed.error());
  const std::string scheme = zarn::LowerASCII(parsed->Scheme);
  if (scheme == "https" || scheme == "http" || scheme == "file" || scheme == "ftp") return url;
  if (scheme == "data") return transform(url);
  return zarn::Fail(fmt::format("encryption is not supported for image url scheme: {}", parsed->Scheme));
}

zarn::Error DecryptChatStreamResponse(std::string_view key_nonce, model::ChatCompletionStreamResponse& chunk) {
  if (zarn::Error err = CheckKeyNonce(key_nonce)) return err;
  for (auto& choice : chunk.Choices) {
    // A filtered choice keeps its content as received; trying to open plain text there would fail
    // the whole chunk.
    if (choice.FinishReason.value == "content_filter" || choice.Delta.Content.empty()) continue;
    auto plain = AesGcmDecryptBase64String(key_nonce.substr(0, 32), key_nonce.substr(32), choice.Delta.Content);
    if (!plain) return plain.error();
    choice.Delta.Content = std::move(*plain);
  }
  return {};
}

zarn::Result<model::CreateChatCompletionRequest> DeepCopyRequest(const model::CreateChatCompletionRequest& request) {
  auto text = request.MarshalJSON();
  if (!text) return zarn::Fail(text.error());
  auto j = zarn::jsonx::Parse(*text);
  if (!j) return zarn::Fail(j.error());
  model::CreateChatCompletionRequest copy;
  if (auto r = zarn::reflect::FromJSON(*j, copy); !r) return zarn::Fail(r.error());
  return copy;
}

}  // namespace halvex::zarnruntime::encryption
