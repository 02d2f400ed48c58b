// Bot chat and context records of the data plane. A bot answer carries the
// chat answer's members at its own level beside its bot members.
#pragma once

#include "sdk/service/zarnruntime/model/chat.h"

namespace halvex::zarnruntime::model {

// A chat request aimed at a bot. It is a plain record and not a ChatRequest, so it has no IsStream
// or MarshalJSON and can't be passed where a ChatRequest is taken. Its numbers and flags aren't
// optional either: MaxTokens set to 0 and MaxTokens never set look the same here, while
// CreateChatCompletionRequest can tell them apart.
struct BotChatCompletionRequest {
  std::string BotID;
  std::string Model;
  std::vector<ChatCompletionMessage> Messages;
  int64_t MaxTokens = 0;
  float Temperature = 0;
  float TopP = 0;
  bool Stream = false;
  std::vector<std::string> Stop;
  float FrequencyPenalty = 0;
  // JSON object keys are text, so the key stays a string even when it spells a number.
  std::map<std::string, int64_t> LogitBias;
  bool LogProbs = false;
  int64_t TopLogProbs = 0;
  std::string User;
  // Raw json can hold a text or an object alike; until assigned it is a JSON null.
  nlohmann::json FunctionCall;
  std::vector<model::Tool> Tools;
  nlohmann::json ToolChoice;
  // The model:: prefix is needed where a member takes the name of its type: a bare StreamOptions
  // would change its meaning inside the struct once the member is declared, and compilers may
  // reject that. ResponseFormat and Thinking below follow the same rule.
  std::optional<model::StreamOptions> StreamOptions;
  float PresencePenalty = 0;
  float RepetitionPenalty = 0;
  int64_t N = 0;
  std::optional<model::ResponseFormat> ResponseFormat;
  std::optional<model::Thinking> Thinking;
  JSONObject Metadata;
};
// The macro is given only the members listed here, so a new member needs its own entry, at the
// same place as in the struct, because member order is the wire order.
ZARN_RECORD(BotChatCompletionRequest, ZARN_FIELD(BotID, "bot_id", kOmitEmpty), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(Messages, "messages"), ZARN_FIELD(MaxTokens, "max_tokens", kOmitEmpty),
            ZARN_FIELD(Temperature, "temperature", kOmitEmpty), ZARN_FIELD(TopP, "top_p", kOmitEmpty),
            ZARN_FIELD(Stream, "stream", kOmitEmpty), ZARN_FIELD(Stop, "stop", kOmitEmpty),
            ZARN_FIELD(FrequencyPenalty, "frequency_penalty", kOmitEmpty),
            ZARN_FIELD(LogitBias, "logit_bias", kOmitEmpty), ZARN_FIELD(LogProbs, "logprobs", kOmitEmpty),
            ZARN_FIELD(TopLogProbs, "top_logprobs", kOmitEmpty), ZARN_FIELD(User, "user", kOmitEmpty),
            ZARN_FIELD(FunctionCall, "function_call", kOmitEmpty), ZARN_FIELD(Tools, "tools", kOmitEmpty),
            ZARN_FIELD(ToolChoice, "tool_choice", kOmitEmpty),
            ZARN_FIELD(StreamOptions, "stream_options", kOmitEmpty),
            ZARN_FIELD(PresencePenalty, "presence_penalty", kOmitEmpty),
            ZARN_FIELD(RepetitionPenalty, "repetition_penalty", kOmitEmpty), ZARN_FIELD(N, "n", kOmitEmpty),
            ZARN_FIELD(ResponseFormat, "response_format", kOmitEmpty), ZARN_FIELD(Thinking, "thinking", kOmitEmpty),
            ZARN_FIELD(Metadata, "metadata", kOmitEmpty));

struct BotToolDetail {
  std::string Name;
  nlohmann::json Input;
  nlohmann::json Output;
  // Both times start at 0, so 0 can't be told from a time never filled in. Test for it before
  // taking a difference: CreatedAt 100 with CompletedAt 0 would give -100.
  int64_t CreatedAt = 0;
  int64_t CompletedAt = 0;
};
ZARN_RECORD(BotToolDetail, ZARN_FIELD(Name, "name"), ZARN_FIELD(Input, "input"), ZARN_FIELD(Output, "output"),
            ZARN_FIELD(CreatedAt, "created_at"), ZARN_FIELD(CompletedAt, "completed_at"));

struct BotActionDetail {
  std::string Name;
  // Stored as given and not derived from ToolDetails: adding two details to a new record leaves
  // Count at 0.
  int64_t Count = 0;
  std::vector<BotToolDetail> ToolDetails;
};
ZARN_RECORD(BotActionDetail, ZARN_FIELD(Name, "name"), ZARN_FIELD(Count, "count"),
            ZARN_FIELD(ToolDetails, "tool_details", kOmitEmpty));

struct BotActionUsage {
  std::string Name;
  // The counts below are integers, so adding this one to them needs a parse first, and a new
  // record holds an empty text, which is no number.
  std::string PromptTokens;  // a text on the wire
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  int64_t SearchCount = 0;
  std::optional<std::string> ActionName;
  // Being optional, it keeps a count of 0 apart from no count; BotActionDetail::Count has no such
  // state.
  std::optional<int64_t> Count;
};
ZARN_RECORD(BotActionUsage, ZARN_FIELD(Name, "name"), ZARN_FIELD(PromptTokens, "prompt_tokens", kOmitEmpty),
            ZARN_FIELD(CompletionTokens, "completion_tokens", kOmitEmpty),
            ZARN_FIELD(TotalTokens, "total_tokens", kOmitEmpty), ZARN_FIELD(SearchCount, "search_count", kOmitEmpty),
            ZARN_FIELD(ActionName, "action_name", kOmitEmpty), ZARN_FIELD(Count, "count", kOmitEmpty));

struct BotModelUsage {
  model::Usage Usage;
  std::string Name;
};
// The embedded counts sit beside "name" and not under a "usage" key, as in {"prompt_tokens": 5,
// "completion_tokens": 3, "total_tokens": 8, ..., "name": "x"}. A key added to Usage must
// therefore never be "name".
ZARN_RECORD(BotModelUsage, ZARN_FIELD(Usage, "", kEmbed), ZARN_FIELD(Name, "name"));

// The three lists stand on their own: they may differ in length, and nothing here pairs their
// entries by position.
struct BotUsage {
  std::vector<BotModelUsage> ModelUsage;
  std::vector<BotActionUsage> ActionUsage;
  std::vector<BotActionDetail> ActionDetails;
};
ZARN_RECORD(BotUsage, ZARN_FIELD(ModelUsage, "model_usage", kOmitEmpty),
            ZARN_FIELD(ActionUsage, "action_usage", kOmitEmpty),
            ZARN_FIELD(ActionDetails, "action_details", kOmitEmpty));

struct BotCoverImage {
  std::string URL;
  int64_t Width = 0;
  int64_t Height = 0;
};
ZARN_RECORD(BotCoverImage, ZARN_FIELD(URL, "url", kOmitEmpty), ZARN_FIELD(Width, "width", kOmitEmpty),
            ZARN_FIELD(Height, "height", kOmitEmpty));

struct BotChatResultReference {
  std::string URL, LogoURL, MobileURL, SiteName, Title;
  std::optional<BotCoverImage> CoverImage;
  // Identifiers and PageNums are plain texts; PageNums is one string, not a list of numbers, so a
  // caller has to split it.
  std::string Summary, PublishTime, CollectionName, Project, DocID, DocName, DocType, DocTitle, ChunkID, ChunkTitle,
      PageNums;
  int64_t OriginTextTokenLen = 0;
  std::string FileName;
  // An ordered map: iteration goes by key and not by order of insertion.
  JSONObject Extra;
};
ZARN_RECORD(BotChatResultReference, ZARN_FIELD(URL, "url", kOmitEmpty), ZARN_FIELD(LogoURL, "logo_url", kOmitEmpty),
            ZARN_FIELD(MobileURL, "mobile_url", kOmitEmpty), ZARN_FIELD(SiteName, "site_name", kOmitEmpty),
            ZARN_FIELD(Title, "title", kOmitEmpty), ZARN_FIELD(CoverImage, "cover_image", kOmitEmpty),
            ZARN_FIELD(Summary, "summary", kOmitEmpty), ZARN_FIELD(PublishTime, "publish_time", kOmitEmpty),
            ZARN_FIELD(CollectionName, "collection_name", kOmitEmpty), ZARN_FIELD(Project, "project", kOmitEmpty),
            ZARN_FIELD(DocID, "doc_id", kOmitEmpty), ZARN_FIELD(DocName, "doc_name", kOmitEmpty),
            ZARN_FIELD(DocType, "doc_type", kOmitEmpty), ZARN_FIELD(DocTitle, "doc_title", kOmitEmpty),
            ZARN_FIELD(ChunkID, "chunk_id", kOmitEmpty), ZARN_FIELD(ChunkTitle, "chunk_title", kOmitEmpty),
            ZARN_FIELD(PageNums, "page_nums", kOmitEmpty),
            ZARN_FIELD(OriginTextTokenLen, "origin_text_token_len", kOmitEmpty),
            ZARN_FIELD(FileName, "file_name", kOmitEmpty), ZARN_FIELD(Extra, "extra", kOmitEmpty));

struct BotChatCompletionResponse {
  // The reply header is reached through Chat.HttpHeader, as this record has none of its own.
  ChatCompletionResponse Chat;
  JSONObject Metadata;
  std::optional<model::BotUsage> BotUsage;
  std::vector<BotChatResultReference> References;
};
// Embedding puts "id", "choices", "usage" and the other chat keys next to the bot keys. "usage"
// and "bot_usage" are different keys, so both token reports fit; a key added to either record must
// stay unique across the two.
ZARN_RECORD(BotChatCompletionResponse, ZARN_FIELD(Chat, "", kEmbed), ZARN_FIELD(Metadata, "metadata", kOmitEmpty),
            ZARN_FIELD(BotUsage, "bot_usage", kOmitEmpty), ZARN_FIELD(References, "references", kOmitEmpty));

// The bot members match those of BotChatCompletionResponse, so a change to one usually belongs in
// both. The embedded chunk differs: its Usage is optional and it holds no reply header.
struct BotChatCompletionStreamResponse {
  ChatCompletionStreamResponse Chat;
  JSONObject Metadata;
  std::optional<model::BotUsage> BotUsage;
  std::vector<BotChatResultReference> References;
};
ZARN_RECORD(BotChatCompletionStreamResponse, ZARN_FIELD(Chat, "", kEmbed),
            ZARN_FIELD(Metadata, "metadata", kOmitEmpty), ZARN_FIELD(BotUsage, "bot_usage", kOmitEmpty),
            ZARN_FIELD(References, "references", kOmitEmpty));

struct TruncationStrategy {
  std::string Type;
  std::optional<int64_t> LastHistoryTokens;
  // Three states: unset, false and true. Testing the optional itself only tells whether it is set,
  // so read the flag with value_or or through *.
  std::optional<bool> RollingTokens;
  std::optional<int64_t> MaxWindowTokens;
  std::optional<int64_t> RollingWindowTokens;
};
ZARN_RECORD(TruncationStrategy, ZARN_FIELD(Type, "type"),
            ZARN_FIELD(LastHistoryTokens, "last_history_tokens", kOmitEmpty),
            ZARN_FIELD(RollingTokens, "rolling_tokens", kOmitEmpty),
            ZARN_FIELD(MaxWindowTokens, "max_window_tokens", kOmitEmpty),
            ZARN_FIELD(RollingWindowTokens, "rolling_window_tokens", kOmitEmpty));

struct CreateContextRequest {
  std::string Model;
  std::string Mode;
  std::vector<ChatCompletionMessage> Messages;
  // Unset means the caller gave no lifetime, which is not the same as a lifetime of 0.
  std::optional<int64_t> TTL;
  std::optional<model::TruncationStrategy> TruncationStrategy;
};
ZARN_RECORD(CreateContextRequest, ZARN_FIELD(Model, "model"), ZARN_FIELD(Mode, "mode"),
            ZARN_FIELD(Messages, "messages"), ZARN_FIELD(TTL, "ttl", kOmitEmpty),
            ZARN_FIELD(TruncationStrategy, "truncation_strategy", kOmitEmpty));

struct CreateContextResponse {
  std::string ID;
  std::string Mode;
  std::string Model;
  std::optional<int64_t> TTL;
  std::optional<model::TruncationStrategy> TruncationStrategy;
  model::Usage Usage;
  ReplyHeader HttpHeader;
};
// HttpHeader is listed without a JSON key, unlike the other members. "mode" comes before "model"
// here but after it in CreateContextRequest, so the two lists can't be copied from each other.
ZARN_RECORD(CreateContextResponse, ZARN_FIELD(ID, "id"), ZARN_FIELD(Mode, "mode"), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(TTL, "ttl", kOmitEmpty), ZARN_FIELD(TruncationStrategy, "truncation_strategy", kOmitEmpty),
            ZARN_FIELD(Usage, "usage"), ZARN_FIELD(HttpHeader));

// Close to BotChatCompletionRequest, but keyed by a context and without the presence and
// repetition penalties, N, ResponseFormat and Thinking. It isn't a ChatRequest either, and its
// plain numbers can't tell 0 from unset.
struct ContextChatCompletionRequest {
  std::string ContextID;
  std::string Mode;
  std::string Model;
  std::vector<ChatCompletionMessage> Messages;
  int64_t MaxTokens = 0;
  float Temperature = 0;
  float TopP = 0;
  bool Stream = false;
  std::vector<std::string> Stop;
  float FrequencyPenalty = 0;
  std::map<std::string, int64_t> LogitBias;
  bool LogProbs = false;
  int64_t TopLogProbs = 0;
  std::string User;
  nlohmann::json FunctionCall;
  std::vector<model::Tool> Tools;
  nlohmann::json ToolChoice;
  std::optional<model::StreamOptions> StreamOptions;
  JSONObject Metadata;
};
// "context_id" has no kOmitEmpty, whereas "bot_id" in the bot request does, so an empty ContextID
// isn't marked to be left out.
ZARN_RECORD(ContextChatCompletionRequest, ZARN_FIELD(ContextID, "context_id"), ZARN_FIELD(Mode, "mode"),
            ZARN_FIELD(Model, "model"), ZARN_FIELD(Messages, "messages"),
            ZARN_FIELD(MaxTokens, "max_tokens", kOmitEmpty), ZARN_FIELD(Temperature, "temperature", kOmitEmpty),
            ZARN_FIELD(TopP, "top_p", kOmitEmpty), ZARN_FIELD(Stream, "stream", kOmitEmpty),
            ZARN_FIELD(Stop, "stop", kOmitEmpty), ZARN_FIELD(FrequencyPenalty, "frequency_penalty", kOmitEmpty),
            ZARN_FIELD(LogitBias, "logit_bias", kOmitEmpty), ZARN_FIELD(LogProbs, "logprobs", kOmitEmpty),
            ZARN_FIELD(TopLogProbs, "top_logprobs", kOmitEmpty), ZARN_FIELD(User, "user", kOmitEmpty),
            ZARN_FIELD(FunctionCall, "function_call", kOmitEmpty), ZARN_FIELD(Tools, "tools", kOmitEmpty),
            ZARN_FIELD(ToolChoice, "tool_choice", kOmitEmpty),
            ZARN_FIELD(StreamOptions, "stream_options", kOmitEmpty), ZARN_FIELD(Metadata, "metadata", kOmitEmpty));

}  // namespace halvex::zarnruntime::model
