// Chat-completion records of the data plane: requests, messages and their
// content, tools, and the plain and streamed answers. Member order is the
// wire order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "sdk/service/zarnruntime/model/header.h"

namespace halvex::zarnruntime::model {

using JSONObject = std::map<std::string, nlohmann::json>;

// Both members are marked kOmitEmpty; the video and audio records leave the flag off "url", so
// there the key stays even when the text is empty.
struct ChatMessageImageURL {
  std::string URL;
  std::string Detail;
};
ZARN_RECORD(ChatMessageImageURL, ZARN_FIELD(URL, "url", kOmitEmpty), ZARN_FIELD(Detail, "detail", kOmitEmpty));

struct ChatMessageVideoURL {
  std::string URL;
  // Optional, so that no rate given differs from a rate of 0.
  std::optional<double> Fps;
};
ZARN_RECORD(ChatMessageVideoURL, ZARN_FIELD(URL, "url"), ZARN_FIELD(Fps, "fps", kOmitEmpty));

struct ChatMessageAudioURL {
  std::string URL;
};
ZARN_RECORD(ChatMessageAudioURL, ZARN_FIELD(URL, "url"));

// One piece of a mixed message. Type is set separately from the payload: filling ImageURL doesn't
// change Type, so the caller sets both.
struct ChatCompletionMessageContentPart {
  std::string Type;
  std::string Text;
  std::optional<ChatMessageImageURL> ImageURL;
  std::optional<ChatMessageVideoURL> VideoURL;
  std::optional<ChatMessageAudioURL> AudioURL;
};
ZARN_RECORD(ChatCompletionMessageContentPart, ZARN_FIELD(Type, "type", kOmitEmpty),
            ZARN_FIELD(Text, "text", kOmitEmpty), ZARN_FIELD(ImageURL, "image_url", kOmitEmpty),
            ZARN_FIELD(VideoURL, "video_url", kOmitEmpty), ZARN_FIELD(AudioURL, "audio_url", kOmitEmpty));

// A message's content: a text or a list of parts (at most one is set).
// Written as the text, else the list, else null; read as a text, else a
// list of parts, else left as it was (never an error).
struct ChatCompletionMessageContent {
  // The text is looked at first, so with both members set the list isn't written. To switch a
  // content from text to parts, reset StringValue as well as filling ListValue.
  std::optional<std::string> StringValue;
  std::optional<std::vector<ChatCompletionMessageContentPart>> ListValue;
};
// These two functions take the place of a ZARN_RECORD, since the wire form is a bare text, list or
// null and not an object with fixed keys. They stand in the type's own namespace, where
// argument-dependent lookup can find them.
zarn::reflect::Value ZarnEncode(const ChatCompletionMessageContent& c);
// Success doesn't prove that something was read: decoding the number 7 into a content that holds
// "hi" leaves "hi" there. Start from a fresh content and check both members when that matters.
zarn::Error ZarnDecode(const nlohmann::json& j, ChatCompletionMessageContent& c);

struct FunctionCall {
  std::string Name;
  // Kept as text and not parsed here. Stream deltas use this type too, so the text may be a
  // fragment that isn't valid JSON until the pieces are joined.
  std::string Arguments;
};
ZARN_RECORD(FunctionCall, ZARN_FIELD(Name, "name", kOmitEmpty), ZARN_FIELD(Arguments, "arguments", kOmitEmpty));

struct ToolCall {
  std::string ID;
  std::string Type;
  model::FunctionCall Function;
  // 0 is a real position, so a missing index needs the optional to stay distinct from it.
  std::optional<int64_t> Index;
};
ZARN_RECORD(ToolCall, ZARN_FIELD(ID, "id"), ZARN_FIELD(Type, "type"), ZARN_FIELD(Function, "function"),
            ZARN_FIELD(Index, "index", kOmitEmpty));

struct ChatCompletionMessage {
  std::string Role;
  // There are two ways to have no content: the optional is unset, or it is set and holds neither
  // text nor list.
  std::optional<ChatCompletionMessageContent> Content;
  std::optional<std::string> ReasoningContent;
  std::optional<std::string> Name;
  std::optional<model::FunctionCall> FunctionCall;
  std::vector<ToolCall> ToolCalls;
  std::string ToolCallID;
};
// "content" and "name" carry no kOmitEmpty although their members are optional, unlike
// "reasoning_content" and "function_call". Adding the flag would change which keys appear in a
// message.
ZARN_RECORD(ChatCompletionMessage, ZARN_FIELD(Role, "role"), ZARN_FIELD(Content, "content"),
            ZARN_FIELD(ReasoningContent, "reasoning_content", kOmitEmpty), ZARN_FIELD(Name, "name"),
            ZARN_FIELD(FunctionCall, "function_call", kOmitEmpty), ZARN_FIELD(ToolCalls, "tool_calls", kOmitEmpty),
            ZARN_FIELD(ToolCallID, "tool_call_id", kOmitEmpty));

struct FunctionDefinition {
  std::string Name;
  std::string Description;
  // A JSON null until assigned, and "parameters" isn't marked kOmitEmpty, so a function without
  // arguments still has the key.
  nlohmann::json Parameters;
};
ZARN_RECORD(FunctionDefinition, ZARN_FIELD(Name, "name"), ZARN_FIELD(Description, "description", kOmitEmpty),
            ZARN_FIELD(Parameters, "parameters"));

struct Tool {
  std::string Type;
  std::optional<FunctionDefinition> Function;
};
ZARN_RECORD(Tool, ZARN_FIELD(Type, "type"), ZARN_FIELD(Function, "function", kOmitEmpty));

// Both flags start false. Requests hold this record in an optional, so options with both flags
// false still differ from no options at all.
struct StreamOptions {
  bool IncludeUsage = false;
  bool ChunkIncludeUsage = false;
};
ZARN_RECORD(StreamOptions, ZARN_FIELD(IncludeUsage, "include_usage", kOmitEmpty),
            ZARN_FIELD(ChunkIncludeUsage, "chunk_include_usage", kOmitEmpty));

struct ResponseFormatJSONSchemaJSONSchemaParam {
  std::string Name;
  std::string Description;
  nlohmann::json Schema;
  bool Strict = false;
};
// No member is marked kOmitEmpty, so an empty Description and a false Strict are written too.
ZARN_RECORD(ResponseFormatJSONSchemaJSONSchemaParam, ZARN_FIELD(Name, "name"), ZARN_FIELD(Description, "description"),
            ZARN_FIELD(Schema, "schema"), ZARN_FIELD(Strict, "strict"));

struct ResponseFormat {
  std::string Type;
  std::optional<ResponseFormatJSONSchemaJSONSchemaParam> JSONSchema;
  // A second place for a schema, with its own key "schema", apart from "json_schema" above.
  // Setting one doesn't fill the other.
  nlohmann::json Schema;
};
ZARN_RECORD(ResponseFormat, ZARN_FIELD(Type, "type"), ZARN_FIELD(JSONSchema, "json_schema", kOmitEmpty),
            ZARN_FIELD(Schema, "schema", kOmitEmpty));

struct Thinking {
  std::string Type;
};
ZARN_RECORD(Thinking, ZARN_FIELD(Type, "type"));

// What the chat calls take: a request that knows its model and whether it
// streams, and writes itself as JSON.
class ChatRequest {
 public:
  // Virtual, so that deleting a request through a ChatRequest pointer also destroys the strings
  // and lists of the derived record.
  virtual ~ChatRequest() = default;
  virtual std::string GetModel() const = 0;
  virtual bool IsStream() const = 0;
  virtual zarn::Result<std::string> MarshalJSON() const = 0;
};

// The virtual functions keep this from being an aggregate, so it can't be filled with a braced
// member list as the plain records can; create it and then assign the members. Its optional
// members let an explicit 0 or false differ from a value never given.
struct CreateChatCompletionRequest : ChatRequest {
  std::string Model;
  std::vector<ChatCompletionMessage> Messages;
  std::optional<int64_t> MaxTokens;
  // Held as float, and 0.7f isn't equal to the double 0.7, so comparisons need the f suffix.
  std::optional<float> Temperature;
  std::optional<float> TopP;
  std::optional<bool> Stream;
  std::vector<std::string> Stop;
  std::optional<float> FrequencyPenalty;
  std::map<std::string, int64_t> LogitBias;
  // Here a flag that asks for log probabilities; in the answer's choices the same key "logprobs"
  // holds the LogProbs record.
  std::optional<bool> LogProbs;
  std::optional<int64_t> TopLogProbs;
  std::optional<std::string> User;
  nlohmann::json FunctionCall;
  std::vector<model::Tool> Tools;
  nlohmann::json ToolChoice;
  std::optional<model::StreamOptions> StreamOptions;
  std::optional<float> PresencePenalty;
  std::optional<float> RepetitionPenalty;
  std::optional<int64_t> N;
  std::optional<model::ResponseFormat> ResponseFormat;
  // Unset and false differ: an unset value is left out of the request, while false states a
  // choice.
  std::optional<bool> ParallelToolCalls;
  std::optional<std::string> ServiceTier;
  std::optional<model::Thinking> Thinking;
  // Independent of MaxTokens, with a key of its own; setting one leaves the other as it was.
  std::optional<int64_t> MaxCompletionTokens;
  std::optional<std::string> ReasoningEffort;

  // Returns a copy, so the result stays valid if the request is changed or destroyed later.
  std::string GetModel() const override { return Model; }
  // True only when Stream is set and true.
  bool IsStream() const override { return Stream.value_or(false); }
  // The members in order, absent optional ones left out.
  zarn::Result<std::string> MarshalJSON() const override;
  // A copy with Stream set; this request is not changed.
  CreateChatCompletionRequest WithStream(bool stream) const;
};
ZARN_RECORD(CreateChatCompletionRequest, ZARN_FIELD(Model, "model"), ZARN_FIELD(Messages, "messages"),
            ZARN_FIELD(MaxTokens, "max_tokens", kOmitEmpty), ZARN_FIELD(Temperature, "temperature", kOmitEmpty),
            ZARN_FIELD(TopP, "top_p", kOmitEmpty), ZARN_FIELD(Stream, "stream", kOmitEmpty),
            ZARN_FIELD(Stop, "stop", kOmitEmpty), ZARN_FIELD(FrequencyPenalty, "frequency_penalty", kOmitEmpty),
            ZARN_FIELD(LogitBias, "logit_bias", kOmitEmpty), ZARN_FIELD(LogProbs, "logprobs", kOmitEmpty),
            ZARN_FIELD(TopLogProbs, "top_logprobs", kOmitEmpty), ZARN_FIELD(User, "user", kOmitEmpty),
            ZARN_FIELD(FunctionCall, "function_call", kOmitEmpty), ZARN_FIELD(Tools, "tools", kOmitEmpty),
            ZARN_FIELD(ToolChoice, "tool_choice", kOmitEmpty),
            ZARN_FIELD(StreamOptions, "stream_options", kOmitEmpty),
            ZARN_FIELD(PresencePenalty, "presence_penalty", kOmitEmpty),
            ZARN_FIELD(RepetitionPenalty, "repetition_penalty", kOmitEmpty), ZARN_FIELD(N, "n", kOmitEmpty),
            ZARN_FIELD(ResponseFormat, "response_format", kOmitEmpty),
            ZARN_FIELD(ParallelToolCalls, "parallel_tool_calls", kOmitEmpty),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty), ZARN_FIELD(Thinking, "thinking", kOmitEmpty),
            ZARN_FIELD(MaxCompletionTokens, "max_completion_tokens", kOmitEmpty),
            ZARN_FIELD(ReasoningEffort, "reasoning_effort", kOmitEmpty));

// Why a choice ended. Written as a JSON string; empty and "null" as null.
struct FinishReason {
  std::string value;
  // Compares the stored text exactly. FinishReason{""} and FinishReason{"null"} are therefore
  // unequal, though both are written as null; code asking whether a choice has ended must treat
  // both as no reason.
  bool operator==(const FinishReason&) const = default;
};
zarn::reflect::Value ZarnEncode(const FinishReason& f);
zarn::Error ZarnDecode(const nlohmann::json& j, FinishReason& f);

struct TopLogProbs {
  std::string Token;
  // 0 is the logarithm of 1, so a record never filled in reads as a certain token.
  double LogProb = 0;
  std::vector<int32_t> Bytes;
};
ZARN_RECORD(TopLogProbs, ZARN_FIELD(Token, "token"), ZARN_FIELD(LogProb, "logprob"),
            ZARN_FIELD(Bytes, "bytes", kOmitEmpty));

struct LogProb {
  std::string Token;
  // The member shares the struct's name, which C++ allows only while the struct declares no
  // constructor. Adding one would stop this from compiling.
  double LogProb = 0;
  std::vector<int32_t> Bytes;
  std::vector<model::TopLogProbs> TopLogProbs;
};
ZARN_RECORD(LogProb, ZARN_FIELD(Token, "token"), ZARN_FIELD(LogProb, "logprob"),
            ZARN_FIELD(Bytes, "bytes", kOmitEmpty), ZARN_FIELD(TopLogProbs, "top_logprobs"));

// The log-probability types build on each other by value, so TopLogProbs, LogProb and LogProbs
// have to be declared in this order.
struct LogProbs {
  std::vector<LogProb> Content;
};
ZARN_RECORD(LogProbs, ZARN_FIELD(Content, "content"));

struct PromptTokensDetail {
  int64_t CachedTokens = 0;
  // Optional, so a report without this figure differs from one that says 0; CachedTokens makes no
  // such difference.
  std::optional<int64_t> ProvisionedTokens;
  std::optional<int64_t> AudioTokens;
};
ZARN_RECORD(PromptTokensDetail, ZARN_FIELD(CachedTokens, "cached_tokens"),
            ZARN_FIELD(ProvisionedTokens, "provisioned_tokens", kOmitEmpty),
            ZARN_FIELD(AudioTokens, "audio_tokens", kOmitEmpty));

struct CompletionTokensDetails {
  int64_t ReasoningTokens = 0;
  std::optional<int64_t> ProvisionedTokens;
  std::optional<int64_t> AudioTokens;
};
ZARN_RECORD(CompletionTokensDetails, ZARN_FIELD(ReasoningTokens, "reasoning_tokens"),
            ZARN_FIELD(ProvisionedTokens, "provisioned_tokens", kOmitEmpty),
            ZARN_FIELD(AudioTokens, "audio_tokens", kOmitEmpty));

struct Usage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  // Stored and not computed here: setting PromptTokens to 5 and CompletionTokens to 3 leaves this
  // at 0 until it is set to 8.
  int64_t TotalTokens = 0;
  PromptTokensDetail PromptTokensDetails;
  model::CompletionTokensDetails CompletionTokensDetails;
};
ZARN_RECORD(Usage, ZARN_FIELD(PromptTokens, "prompt_tokens"), ZARN_FIELD(CompletionTokens, "completion_tokens"),
            ZARN_FIELD(TotalTokens, "total_tokens"), ZARN_FIELD(PromptTokensDetails, "prompt_tokens_details"),
            ZARN_FIELD(CompletionTokensDetails, "completion_tokens_details"));

struct ChatCompletionChoice {
  int64_t Index = 0;
  ChatCompletionMessage Message;
  // Not optional: a choice with no reason holds an empty value, and its key isn't marked
  // kOmitEmpty, so it is written as null.
  model::FinishReason FinishReason;
  std::optional<std::string> ModerationHitType;
  std::optional<model::LogProbs> LogProbs;
};
ZARN_RECORD(ChatCompletionChoice, ZARN_FIELD(Index, "index"), ZARN_FIELD(Message, "message"),
            ZARN_FIELD(FinishReason, "finish_reason"),
            ZARN_FIELD(ModerationHitType, "moderation_hit_type", kOmitEmpty),
            ZARN_FIELD(LogProbs, "logprobs", kOmitEmpty));

struct ChatCompletionResponse {
  std::string ID;
  std::string Object;
  int64_t Created = 0;
  std::string Model;
  std::string ServiceTier;
  std::vector<ChatCompletionChoice> Choices;
  model::Usage Usage;
  ReplyHeader HttpHeader;
};
// HttpHeader is listed without a JSON key, unlike the members that make up the body.
ZARN_RECORD(ChatCompletionResponse, ZARN_FIELD(ID, "id"), ZARN_FIELD(Object, "object"),
            ZARN_FIELD(Created, "created"), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty), ZARN_FIELD(Choices, "choices"),
            ZARN_FIELD(Usage, "usage"), ZARN_FIELD(HttpHeader));

// The new piece of a message, not the message so far: the full text comes from appending the
// Content of successive deltas for the same choice index. Content is a plain string here, so a
// missing text and an empty one look alike, and it can't hold a list of parts.
struct ChatCompletionStreamChoiceDelta {
  std::string Content;
  std::string Role;
  std::optional<std::string> ReasoningContent;
  std::optional<model::FunctionCall> FunctionCall;
  std::vector<ToolCall> ToolCalls;
};
ZARN_RECORD(ChatCompletionStreamChoiceDelta, ZARN_FIELD(Content, "content", kOmitEmpty),
            ZARN_FIELD(Role, "role", kOmitEmpty), ZARN_FIELD(ReasoningContent, "reasoning_content", kOmitEmpty),
            ZARN_FIELD(FunctionCall, "function_call", kOmitEmpty), ZARN_FIELD(ToolCalls, "tool_calls", kOmitEmpty));

struct ChatCompletionStreamChoice {
  int64_t Index = 0;
  ChatCompletionStreamChoiceDelta Delta;
  std::optional<model::LogProbs> LogProbs;
  model::FinishReason FinishReason;
  std::optional<std::string> ModerationHitType;
};
// "logprobs" comes before "finish_reason" here, while ChatCompletionChoice has it last. Member
// order is the wire order, so keep the two lists as they are when adding a member to both.
ZARN_RECORD(ChatCompletionStreamChoice, ZARN_FIELD(Index, "index"), ZARN_FIELD(Delta, "delta"),
            ZARN_FIELD(LogProbs, "logprobs", kOmitEmpty), ZARN_FIELD(FinishReason, "finish_reason"),
            ZARN_FIELD(ModerationHitType, "moderation_hit_type", kOmitEmpty));

struct ChatCompletionStreamResponse {
  std::string ID;
  std::string Object;
  int64_t Created = 0;
  std::string Model;
  std::string ServiceTier;
  // May be empty, so check before taking the first element.
  std::vector<ChatCompletionStreamChoice> Choices;
  // Optional here but plain in ChatCompletionResponse: a chunk can come without counts, and code
  // shared by both answers must test it before reading.
  std::optional<model::Usage> Usage;
};
ZARN_RECORD(ChatCompletionStreamResponse, ZARN_FIELD(ID, "id"), ZARN_FIELD(Object, "object"),
            ZARN_FIELD(Created, "created"), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(ServiceTier, "service_tier", kOmitEmpty), ZARN_FIELD(Choices, "choices"),
            ZARN_FIELD(Usage, "usage", kOmitEmpty));

}  // namespace halvex::zarnruntime::model
