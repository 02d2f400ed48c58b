// Embedding, multimodal-embedding and tokenization records of the data
// plane, with the float form of Base64 embeddings.
#pragma once

#include "sdk/service/zarnruntime/model/chat.h"

namespace halvex::zarnruntime::model {

// The converters return these types by value. A declaration may do that with an incomplete type,
// but the full definitions must be seen before Convert is called or defined.
struct EmbeddingRequest;
struct TokenizationRequest;

// Records that feed the embedding and tokenization calls.
class EmbeddingRequestConverter {
 public:
  // Virtual, so that an object may be deleted through a pointer to the converter.
  virtual ~EmbeddingRequestConverter() = default;
  // Returns a new request by value and is const, so the source record stays as it was.
  virtual EmbeddingRequest Convert() const = 0;
};
class TokenizationRequestConverter {
 public:
  virtual ~TokenizationRequestConverter() = default;
  virtual TokenizationRequest Convert() const = 0;
};

// Is its own converter, so a ready request can be passed wherever a converter is taken. The
// virtual functions mean it is not an aggregate: members are assigned one by one, not given in a
// braced list.
struct EmbeddingRequest : EmbeddingRequestConverter {
  // Held as raw JSON, so its shape is not checked by the type.
  nlohmann::json Input;
  std::string Model;
  // Has no kOmitEmpty, so an empty User is still written, unlike EncodingFormat and Dimensions.
  std::string User;
  std::string EncodingFormat;
  // A plain integer with kOmitEmpty: 0 means "not given" and is not sent. The multimodal request
  // uses an optional instead.
  int64_t Dimensions = 0;
  EmbeddingRequest Convert() const override { return *this; }
};
ZARN_RECORD(EmbeddingRequest, ZARN_FIELD(Input, "input"), ZARN_FIELD(Model, "model"), ZARN_FIELD(User, "user"),
            ZARN_FIELD(EncodingFormat, "encoding_format", kOmitEmpty),
            ZARN_FIELD(Dimensions, "dimensions", kOmitEmpty));

struct Embedding {
  std::string Object;
  // A data member may share its class's name only while the class has no user-declared
  // constructor. Adding a constructor to this struct would stop it from compiling.
  std::vector<float> Embedding;
  int64_t Index = 0;
};
ZARN_RECORD(Embedding, ZARN_FIELD(Object, "object"), ZARN_FIELD(Embedding, "embedding"), ZARN_FIELD(Index, "index"));

struct EmbeddingResponse {
  std::string ID;
  int64_t Created = 0;
  std::string Object;
  std::vector<model::Embedding> Data;
  std::string Model;
  model::Usage Usage;
  ReplyHeader HttpHeader;
};
ZARN_RECORD(EmbeddingResponse, ZARN_FIELD(ID, "id"), ZARN_FIELD(Created, "created"), ZARN_FIELD(Object, "object"),
            ZARN_FIELD(Data, "data"), ZARN_FIELD(Model, "model"), ZARN_FIELD(Usage, "usage"),
            ZARN_FIELD(HttpHeader));

// One embedding as Base64 of little-endian float32 values.
struct Base64Embedding {
  std::string Object;
  // For example, "AACAPw==" holds the bytes 00 00 80 3F, which read as a little-endian float32
  // give the single value 1.0.
  std::string Embedding;
  int64_t Index = 0;
};
ZARN_RECORD(Base64Embedding, ZARN_FIELD(Object, "object"), ZARN_FIELD(Embedding, "embedding"),
            ZARN_FIELD(Index, "index"));

// Standard padded Base64 read as consecutive little-endian float32 values;
// trailing bytes that do not fill four are ignored.
zarn::Result<std::vector<float>> DecodeBase64Embedding(std::string_view b64);

// The same reply with its vectors still as text. It has no id or creation time, so the conversion
// has none to pass on.
struct EmbeddingResponseBase64 {
  std::string Object;
  std::vector<Base64Embedding> Data;
  std::string Model;
  model::Usage Usage;
  ReplyHeader HttpHeader;

  // Every item decoded, in order; the first failure gives it alone.
  zarn::Result<EmbeddingResponse> ToEmbeddingResponse() const;
};
ZARN_RECORD(EmbeddingResponseBase64, ZARN_FIELD(Object, "object"), ZARN_FIELD(Data, "data"),
            ZARN_FIELD(Model, "model"), ZARN_FIELD(Usage, "usage"), ZARN_FIELD(HttpHeader));

struct MultimodalEmbeddingImageURL {
  std::string URL;
};
ZARN_RECORD(MultimodalEmbeddingImageURL, ZARN_FIELD(URL, "url"));

struct MultimodalEmbeddingVideoURL {
  std::string URL;
  // Unset leaves the key out, so no rate is requested.
  std::optional<double> Fps;
};
ZARN_RECORD(MultimodalEmbeddingVideoURL, ZARN_FIELD(URL, "url"), ZARN_FIELD(Fps, "fps", kOmitEmpty));

// Type says which payload is meant and is written every time; the caller sets the matching member,
// as the record does not check it.
struct MultimodalEmbeddingInput {
  std::string Type;
  std::optional<std::string> Text;
  std::optional<MultimodalEmbeddingImageURL> ImageURL;
  std::optional<MultimodalEmbeddingVideoURL> VideoURL;
};
ZARN_RECORD(MultimodalEmbeddingInput, ZARN_FIELD(Type, "type"), ZARN_FIELD(Text, "text", kOmitEmpty),
            ZARN_FIELD(ImageURL, "image_url", kOmitEmpty), ZARN_FIELD(VideoURL, "video_url", kOmitEmpty));

struct SparseEmbeddingInput {
  std::string Type;
};
ZARN_RECORD(SparseEmbeddingInput, ZARN_FIELD(Type, "type"));

// Mind the two spellings: the request and the Base64 reply say MultiModal, the other records
// Multimodal. The items of Input together yield one embedding, as the reply's Data is a single
// object. This request is not a converter.
struct MultiModalEmbeddingRequest {
  std::vector<MultimodalEmbeddingInput> Input;
  std::string Model;
  std::optional<std::string> EncodingFormat;
  std::optional<int64_t> Dimensions;
  std::optional<SparseEmbeddingInput> SparseEmbedding;
  std::optional<std::string> Instructions;
};
ZARN_RECORD(MultiModalEmbeddingRequest, ZARN_FIELD(Input, "input"), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(EncodingFormat, "encoding_format", kOmitEmpty),
            ZARN_FIELD(Dimensions, "dimensions", kOmitEmpty),
            ZARN_FIELD(SparseEmbedding, "sparse_embedding", kOmitEmpty),
            ZARN_FIELD(Instructions, "instructions", kOmitEmpty));

// One entry of a sparse vector: the value at a given index. Positions without an entry are not
// listed.
struct SparseEmbedding {
  int64_t Index = 0;
  double Value = 0;
};
ZARN_RECORD(SparseEmbedding, ZARN_FIELD(Index, "index"), ZARN_FIELD(Value, "value"));

struct MultimodalEmbedding {
  std::vector<float> Embedding;
  // The optional around the vector keeps "no sparse embedding in the reply" apart from an empty
  // one. The model:: prefix is needed because the member hides the type.
  std::optional<std::vector<model::SparseEmbedding>> SparseEmbedding;
  std::string Object;
};
ZARN_RECORD(MultimodalEmbedding, ZARN_FIELD(Embedding, "embedding"),
            ZARN_FIELD(SparseEmbedding, "sparse_embedding", kOmitEmpty), ZARN_FIELD(Object, "object"));

struct MultimodalEmbeddingPromptTokensDetail {
  int64_t TextTokens = 0;
  int64_t ImageTokens = 0;
};
ZARN_RECORD(MultimodalEmbeddingPromptTokensDetail, ZARN_FIELD(TextTokens, "text_tokens"),
            ZARN_FIELD(ImageTokens, "image_tokens"));

struct MultimodalEmbeddingUsage {
  int64_t PromptTokens = 0;
  int64_t TotalTokens = 0;
  MultimodalEmbeddingPromptTokensDetail PromptTokensDetails;
};
ZARN_RECORD(MultimodalEmbeddingUsage, ZARN_FIELD(PromptTokens, "prompt_tokens"),
            ZARN_FIELD(TotalTokens, "total_tokens"), ZARN_FIELD(PromptTokensDetails, "prompt_tokens_details"));

// Data is one object here and a list in EmbeddingResponse, so code written for one does not fit
// the other.
struct MultimodalEmbeddingResponse {
  std::string ID;
  std::string Model;
  int64_t Created = 0;
  std::string Object;
  MultimodalEmbedding Data;
  MultimodalEmbeddingUsage Usage;
  ReplyHeader HttpHeader;
};
ZARN_RECORD(MultimodalEmbeddingResponse, ZARN_FIELD(ID, "id"), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(Created, "created"), ZARN_FIELD(Object, "object"), ZARN_FIELD(Data, "data"),
            ZARN_FIELD(Usage, "usage"), ZARN_FIELD(HttpHeader));

struct MultiModalEmbeddingResponseBase64 {
  std::string ID;
  std::string Model;
  int64_t Created = 0;
  std::string Object;
  // Base64Embedding has only the dense vector, so this form has no member for a sparse one.
  Base64Embedding Data;
  MultimodalEmbeddingUsage Usage;
  ReplyHeader HttpHeader;

  // The one embedding decoded; "id" and "created" are not carried over.
  zarn::Result<MultimodalEmbeddingResponse> ToMultiModalEmbeddingResponse() const;
};
ZARN_RECORD(MultiModalEmbeddingResponseBase64, ZARN_FIELD(ID, "id"), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(Created, "created"), ZARN_FIELD(Object, "object"), ZARN_FIELD(Data, "data"),
            ZARN_FIELD(Usage, "usage"), ZARN_FIELD(HttpHeader));

// Works like EmbeddingRequest: it converts to a copy of itself, and Text is raw JSON whose shape
// is not checked here. All three keys are written, even when empty.
struct TokenizationRequest : TokenizationRequestConverter {
  nlohmann::json Text;
  std::string Model;
  std::string User;
  TokenizationRequest Convert() const override { return *this; }
};
ZARN_RECORD(TokenizationRequest, ZARN_FIELD(Text, "text"), ZARN_FIELD(Model, "model"), ZARN_FIELD(User, "user"));

struct Tokenization {
  int64_t Index = 0;
  std::string Object;
  int64_t TotalTokens = 0;
  std::vector<int64_t> TokenIDs;
  // A list of integer lists. The type does not fix the length of the inner ones, so check it
  // before indexing.
  std::vector<std::vector<int64_t>> OffsetMapping;
};
ZARN_RECORD(Tokenization, ZARN_FIELD(Index, "index"), ZARN_FIELD(Object, "object"),
            ZARN_FIELD(TotalTokens, "total_tokens"), ZARN_FIELD(TokenIDs, "token_ids"),
            ZARN_FIELD(OffsetMapping, "offset_mapping"));

struct TokenizationResponse {
  std::string ID;
  int64_t Created = 0;
  std::string Model;
  std::string Object;
  std::vector<Tokenization> Data;
  ReplyHeader HttpHeader;
};
ZARN_RECORD(TokenizationResponse, ZARN_FIELD(ID, "id"), ZARN_FIELD(Created, "created"), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(Object, "object"), ZARN_FIELD(Data, "data"), ZARN_FIELD(HttpHeader));

}  // namespace halvex::zarnruntime::model
