// The JSON codecs of the data-plane records and the behaviour a few of them
// carry: message content as text or parts, finish reasons, the merge of
// extra members into task requests, and Base64 embeddings.
#include <cstring>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "base/text/base64.h"
#include "sdk/service/zarnruntime/model/bot.h"
#include "sdk/service/zarnruntime/model/content_generation.h"
#include "sdk/service/zarnruntime/model/embedding.h"

namespace halvex::zarnruntime::model {

using zarn::reflect::Value;

// ReplyHeader, ChatCompletionMessageContent and FinishReason are not in this list. Their JSON form
// does not follow their members, so they have ZarnEncode and ZarnDecode functions of their own
// further down.
ZARN_RECORD_CODEC(ChatMessageImageURL);
ZARN_RECORD_CODEC(ChatMessageVideoURL);
ZARN_RECORD_CODEC(ChatMessageAudioURL);
ZARN_RECORD_CODEC(ChatCompletionMessageContentPart);
ZARN_RECORD_CODEC(FunctionCall);
ZARN_RECORD_CODEC(ToolCall);
ZARN_RECORD_CODEC(ChatCompletionMessage);
ZARN_RECORD_CODEC(FunctionDefinition);
ZARN_RECORD_CODEC(Tool);
ZARN_RECORD_CODEC(StreamOptions);
ZARN_RECORD_CODEC(ResponseFormatJSONSchemaJSONSchemaParam);
ZARN_RECORD_CODEC(ResponseFormat);
ZARN_RECORD_CODEC(Thinking);
ZARN_RECORD_CODEC(CreateChatCompletionRequest);
ZARN_RECORD_CODEC(TopLogProbs);
ZARN_RECORD_CODEC(LogProb);
ZARN_RECORD_CODEC(LogProbs);
ZARN_RECORD_CODEC(PromptTokensDetail);
ZARN_RECORD_CODEC(CompletionTokensDetails);
ZARN_RECORD_CODEC(Usage);
ZARN_RECORD_CODEC(ChatCompletionChoice);
ZARN_RECORD_CODEC(ChatCompletionResponse);
ZARN_RECORD_CODEC(ChatCompletionStreamChoiceDelta);
ZARN_RECORD_CODEC(ChatCompletionStreamChoice);
ZARN_RECORD_CODEC(ChatCompletionStreamResponse);

ZARN_RECORD_CODEC(BotChatCompletionRequest);
ZARN_RECORD_CODEC(BotToolDetail);
ZARN_RECORD_CODEC(BotActionDetail);
ZARN_RECORD_CODEC(BotActionUsage);
ZARN_RECORD_CODEC(BotModelUsage);
ZARN_RECORD_CODEC(BotUsage);
ZARN_RECORD_CODEC(BotCoverImage);
ZARN_RECORD_CODEC(BotChatResultReference);
ZARN_RECORD_CODEC(BotChatCompletionResponse);
ZARN_RECORD_CODEC(BotChatCompletionStreamResponse);
ZARN_RECORD_CODEC(TruncationStrategy);
ZARN_RECORD_CODEC(CreateContextRequest);
ZARN_RECORD_CODEC(CreateContextResponse);
ZARN_RECORD_CODEC(ContextChatCompletionRequest);

ZARN_RECORD_CODEC(EmbeddingRequest);
ZARN_RECORD_CODEC(Embedding);
ZARN_RECORD_CODEC(EmbeddingResponse);
ZARN_RECORD_CODEC(Base64Embedding);
ZARN_RECORD_CODEC(EmbeddingResponseBase64);
ZARN_RECORD_CODEC(MultimodalEmbeddingImageURL);
ZARN_RECORD_CODEC(MultimodalEmbeddingVideoURL);
ZARN_RECORD_CODEC(MultimodalEmbeddingInput);
ZARN_RECORD_CODEC(SparseEmbeddingInput);
ZARN_RECORD_CODEC(MultiModalEmbeddingRequest);
ZARN_RECORD_CODEC(SparseEmbedding);
ZARN_RECORD_CODEC(MultimodalEmbedding);
ZARN_RECORD_CODEC(MultimodalEmbeddingPromptTokensDetail);
ZARN_RECORD_CODEC(MultimodalEmbeddingUsage);
ZARN_RECORD_CODEC(MultimodalEmbeddingResponse);
ZARN_RECORD_CODEC(MultiModalEmbeddingResponseBase64);
ZARN_RECORD_CODEC(TokenizationRequest);
ZARN_RECORD_CODEC(Tokenization);
ZARN_RECORD_CODEC(TokenizationResponse);

ZARN_RECORD_CODEC(OptimizePromptOptions);
ZARN_RECORD_CODEC(SequentialImageGenerationOptions);
ZARN_RECORD_CODEC(ContentGenerationTool);
ZARN_RECORD_CODEC(GenerateImagesRequest);
ZARN_RECORD_CODEC(Image);
ZARN_RECORD_CODEC(ToolUsage);
ZARN_RECORD_CODEC(GenerateImagesUsage);
ZARN_RECORD_CODEC(GenerateImagesError);
ZARN_RECORD_CODEC(ImagesResponse);
ZARN_RECORD_CODEC(ImagesStreamResponse);

ZARN_RECORD_CODEC(ImageURL);
ZARN_RECORD_CODEC(AudioUrl);
ZARN_RECORD_CODEC(VideoUrl);
ZARN_RECORD_CODEC(DraftTask);
ZARN_RECORD_CODEC(CreateContentGenerationContentItem);
ZARN_RECORD_CODEC(CreateContentGenerationTaskRequest);
ZARN_RECORD_CODEC(CreateContentGenerationTaskResponse);
ZARN_RECORD_CODEC(GetContentGenerationTaskRequest);
ZARN_RECORD_CODEC(DeleteContentGenerationTaskRequest);
ZARN_RECORD_CODEC(ContentGenerationError);
ZARN_RECORD_CODEC(Content);
ZARN_RECORD_CODEC(GetContentGenerationTaskResponse);
ZARN_RECORD_CODEC(ListContentGenerationTasksFilter);
ZARN_RECORD_CODEC(ListContentGenerationTasksRequest);
ZARN_RECORD_CODEC(ListContentGenerationTaskItem);
ZARN_RECORD_CODEC(ListContentGenerationTasksResponse);

namespace {

// A request body's JSON: compact, with <, > and & escaped; NaN and the
// infinities refused.
zarn::Result<std::string> BodyJSON(const nlohmann::ordered_json& j) {
  return zarn::jsonx::Encode(j, {.indent = 0, .escape_html = true, .trailing_newline = false});
}

}  // namespace

// ---- reply headers ----

std::string ReplyHeader::Get(std::string_view name) const {
  if (!h_) return "";
  auto it = h_->find(std::string(name));
  // An exact name ends the search even if its list of values is empty; the result is then "" and
  // no other spelling is tried.
  if (it != h_->end()) return it->second.empty() ? "" : it->second.front();
  // Falls back to a comparison without regard to ASCII case, so "x-request-id" finds
  // "X-Request-Id". Names without values are passed over here.
  for (const auto& [k, v] : *h_) {
    if (zarn::EqualFoldASCII(k, name) && !v.empty()) return v.front();
  }
  return "";
}

Value ZarnEncode(const ReplyHeader& h) {
  const HeaderMap* m = h.GetHeader();
  if (!m) return Value::Null();
  return zarn::reflect::ToValue(*m);
}

// JSON null leaves h as it was. The map is decoded into a local first, so a failed decode does not
// change h either.
zarn::Error ZarnDecode(const nlohmann::json& j, ReplyHeader& h) {
  if (j.is_null()) return {};
  HeaderMap m;
  if (auto r = zarn::reflect::FromJSON(j, m); !r) return r.error();
  h.SetHeader(std::move(m));
  return {};
}

// ---- message content ----

Value ZarnEncode(const ChatCompletionMessageContent& c) {
  // Text wins if both members are set. The test is for presence and not for content, so an empty
  // text is written as "" and an empty list as [], while null means that neither is set.
  if (c.StringValue) return Value::String(*c.StringValue);
  if (c.ListValue) return zarn::reflect::ToValue(*c.ListValue);
  return Value::Null();
}

// Accepts a text or a list of parts and returns no error for other kinds: a number or an object
// leaves c as it was. Whichever form is read clears the other, so after a successful read just one
// of the two is set.
zarn::Error ZarnDecode(const nlohmann::json& j, ChatCompletionMessageContent& c) {
  if (j.is_string()) {
    c.StringValue = j.get<std::string>();
    c.ListValue.reset();
    return {};
  }
  if (j.is_array()) {
    std::vector<ChatCompletionMessageContentPart> parts;
    // The parts go into a local first. If one does not decode, as in [1,2], the list is dropped
    // without an error and c keeps its former state.
    if (zarn::reflect::FromJSON(j, parts)) {
      c.ListValue = std::move(parts);
      c.StringValue.reset();
    }
  }
  return {};
}

// ---- chat request ----

zarn::Result<std::string> CreateChatCompletionRequest::MarshalJSON() const {
  // The ordered value keeps the record's member order in the text, unlike the task request below,
  // whose keys come out sorted.
  return BodyJSON(zarn::reflect::ToJSON(*this));
}

CreateChatCompletionRequest CreateChatCompletionRequest::WithStream(bool stream) const {
  CreateChatCompletionRequest copy = *this;
  copy.Stream = stream;
  return copy;
}

// ---- finish reason ----

Value ZarnEncode(const FinishReason& f) {
  // An empty reason and the literal text "null" are both written as JSON null. A reason read from
  // the string "null" therefore does not come back as a string.
  if (f.value.empty() || f.value == "null") return Value::Null();
  return Value::String(f.value);
}

zarn::Error ZarnDecode(const nlohmann::json& j, FinishReason& f) {
  // Null leaves the current value in place, so a freshly made FinishReason stays empty.
  if (j.is_null()) return {};
  if (!j.is_string()) {
    return zarn::Error::New("json: cannot unmarshal " + std::string(j.is_number() ? "number" : j.type_name()) +
                            " into Go value of type model.FinishReason");
  }
  f.value = j.get<std::string>();
  return {};
}

// ---- content-generation task request ----

namespace {

// The ordered members as a sorted object, numbers as they are (integers
// stay integers).
nlohmann::json Sorted(const nlohmann::ordered_json& o) {
  // The plain nlohmann object orders its keys, so copying each level into one sorts the nested
  // objects too. Arrays keep their order.
  switch (o.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = o.begin(); it != o.end(); ++it) out[it.key()] = Sorted(it.value());
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : o) out.push_back(Sorted(e));
      return out;
    }
    case nlohmann::json::value_t::boolean: return o.get<bool>();
    // Each kind of number is read with its own type. Passing through double would round integers
    // above 2^53: 9007199254740993 would become 9007199254740992.
    case nlohmann::json::value_t::number_integer: return o.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: return o.get<uint64_t>();
    case nlohmann::json::value_t::number_float: return o.get<double>();
    case nlohmann::json::value_t::string: return o.get<std::string>();
    default: return nullptr;
  }
}

}  // namespace

// Builds the body in three steps: encode the request's own members as a check, copy them into a
// sorted object, then lay ExtraBody over it. The sorted object is what puts the keys of the final
// text in order.
zarn::Result<std::string> CreateContentGenerationTaskRequest::MarshalJSON() const {
  nlohmann::ordered_json plain = zarn::reflect::ToJSON(*this);
  // Only the error matters here; the text is thrown away. The check has to see the members as they
  // are, since NaN and the infinities are refused by this encoding.
  if (auto checked = BodyJSON(plain); !checked) return checked;
  nlohmann::json merged = Sorted(plain);
  // An extra member replaces a request member of the same name as a whole; nested objects are not
  // merged. With Model "seed-video" and an extra "model" of "other", the body says "other".
  for (const auto& [k, v] : ExtraBody) merged[k] = v;
  return zarn::jsonx::Marshal(merged);
}

// ---- embeddings ----

zarn::Result<std::vector<float>> DecodeBase64Embedding(std::string_view b64) {
  auto bytes = zarn::text::Base64Decode(b64, zarn::text::Base64::kStd);
  if (!bytes) return zarn::Fail(bytes.error());
  // Integer division drops an incomplete last float: 9 bytes give 2 floats and the ninth byte is
  // ignored.
  std::vector<float> out(bytes->size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    // The bytes are read as unsigned, because a signed char such as 0x80 would be sign-extended
    // and set the higher bits of the result.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + 4 * i);
    // Puts the value together from its lowest byte up, whatever the byte order of the host: 00 00
    // 80 3F becomes 0x3F800000, which is 1.0f. Widening to uint32_t before the shift keeps a top
    // byte of 0x80 or more from overflowing int.
    uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    // memcpy reinterprets the bits without breaking the aliasing rules, which a pointer cast would
    // do.
    std::memcpy(&out[i], &bits, sizeof bits);
  }
  return out;
}

zarn::Result<EmbeddingResponse> EmbeddingResponseBase64::ToEmbeddingResponse() const {
  EmbeddingResponse out;
  out.Object = Object;
  out.Model = Model;
  out.Usage = Usage;
  for (const auto& item : Data) {
    auto floats = DecodeBase64Embedding(item.Embedding);
    // One item that does not decode fails the whole conversion, and the rows converted so far are
    // discarded. On success the rows keep their order and their Index.
    if (!floats) return zarn::Fail(floats.error());
    out.Data.push_back(model::Embedding{item.Object, std::move(*floats), item.Index});
  }
  return out;
}

// Data is a single record here and not a list, so there is one decode, done before the result is
// filled. The ID is not carried over and stays empty in the result.
zarn::Result<MultimodalEmbeddingResponse> MultiModalEmbeddingResponseBase64::ToMultiModalEmbeddingResponse() const {
  auto floats = DecodeBase64Embedding(Data.Embedding);
  if (!floats) return zarn::Fail(floats.error());
  MultimodalEmbeddingResponse out;
  out.Model = Model;
  out.Object = Object;
  out.Data.Embedding = std::move(*floats);
  out.Data.Object = Data.Object;
  out.Usage = Usage;
  return out;
}

// ---- image input ----

zarn::Error GenerateImagesRequest::NormalizeImages() const {
  // Checks the value and changes nothing, despite the name. Null counts as no image, a single text
  // is accepted, and a list must hold texts only; an empty list passes.
  if (Image.is_null() || Image.is_string()) return {};
  if (!Image.is_array()) return zarn::Error::New("unsupported type for Image: " + zarn::gofmt::TypeName(Image));
  for (size_t i = 0; i < Image.size(); ++i) {
    // Stops at the first element that is not a text and reports its index, counted from zero. Null
    // is refused here, though it is accepted as the whole value.
    if (!Image[i].is_string()) {
      return zarn::Error::New("unsupported type for Image at index " + std::to_string(i) + ": " +
                              zarn::gofmt::TypeName(Image[i]));
    }
  }
  return {};
}

}  // namespace halvex::zarnruntime::model
