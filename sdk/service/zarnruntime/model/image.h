// Image-generation records of the data plane; ImagesStreamResponse is one
// chunk of an image stream.
#pragma once

#include "sdk/service/zarnruntime/model/chat.h"

namespace halvex::zarnruntime::model {

// Both members are left out when unset, so an options object with nothing set has no members to
// write.
struct OptimizePromptOptions {
  std::optional<std::string> Thinking;
  std::optional<std::string> Mode;
};
ZARN_RECORD(OptimizePromptOptions, ZARN_FIELD(Thinking, "thinking", kOmitEmpty), ZARN_FIELD(Mode, "mode", kOmitEmpty));

struct SequentialImageGenerationOptions {
  std::optional<int64_t> MaxImages;
};
ZARN_RECORD(SequentialImageGenerationOptions, ZARN_FIELD(MaxImages, "max_images", kOmitEmpty));

// Also used by the task records in content_generation.h, which includes this header. A change here
// alters the image and the content-generation wire forms together.
struct ContentGenerationTool {
  std::string Type;
};
ZARN_RECORD(ContentGenerationTool, ZARN_FIELD(Type, "type"));

// Model and Prompt are always written; everything else is left out when empty. NormalizeImages
// only checks the image input, so a caller that wants a bad one refused has to call it and look at
// the error before sending.
struct GenerateImagesRequest {
  std::string Model;
  std::string Prompt;
  // A text, or a list of texts (image URLs or data URLs).
  nlohmann::json Image;
  std::optional<std::string> ResponseFormat;
  std::optional<int64_t> Seed;
  std::optional<double> GuidanceScale;
  std::optional<std::string> Size;
  std::optional<bool> Watermark;
  // The switch and the options below are separate keys. Setting one does not set the other.
  std::optional<bool> OptimizePrompt;
  // Needs the model:: prefix because the member hides the type of the same name;
  // SequentialImageGenerationOptions below is the same case.
  std::optional<model::OptimizePromptOptions> OptimizePromptOptions;
  std::optional<std::string> SequentialImageGeneration;
  std::optional<model::SequentialImageGenerationOptions> SequentialImageGenerationOptions;
  std::vector<ContentGenerationTool> Tools;
  std::optional<std::string> OutputFormat;

  // Checks the image input (nothing, a text, or a list of texts) and
  // changes nothing: "unsupported type for Image at index %d: %T" for a
  // list element of another kind, "unsupported type for Image: %T" else.
  zarn::Error NormalizeImages() const;
};
// Image has kOmitEmpty, so a request made from a prompt alone sends no "image" key. A member added
// to the struct must be added here too, or it is neither written nor read.
ZARN_RECORD(GenerateImagesRequest, ZARN_FIELD(Model, "model"), ZARN_FIELD(Prompt, "prompt"),
            ZARN_FIELD(Image, "image", kOmitEmpty), ZARN_FIELD(ResponseFormat, "response_format", kOmitEmpty),
            ZARN_FIELD(Seed, "seed", kOmitEmpty), ZARN_FIELD(GuidanceScale, "guidance_scale", kOmitEmpty),
            ZARN_FIELD(Size, "size", kOmitEmpty), ZARN_FIELD(Watermark, "watermark", kOmitEmpty),
            ZARN_FIELD(OptimizePrompt, "optimize_prompt", kOmitEmpty),
            ZARN_FIELD(OptimizePromptOptions, "optimize_prompt_options", kOmitEmpty),
            ZARN_FIELD(SequentialImageGeneration, "sequential_image_generation", kOmitEmpty),
            ZARN_FIELD(SequentialImageGenerationOptions, "sequential_image_generation_options", kOmitEmpty),
            ZARN_FIELD(Tools, "tools", kOmitEmpty), ZARN_FIELD(OutputFormat, "output_format", kOmitEmpty));

// Url and B64Json are both optional and nothing here guarantees that either is set, so check
// before reading one. Size is a plain string and is empty when the reply gave none.
struct Image {
  std::optional<std::string> Url;
  std::optional<std::string> B64Json;
  // The prompt as the model rewrote it, where it did.
  std::optional<std::string> RevisedPrompt;
  std::string Size;
};
ZARN_RECORD(Image, ZARN_FIELD(Url, "url", kOmitEmpty), ZARN_FIELD(B64Json, "b64_json", kOmitEmpty),
            ZARN_FIELD(RevisedPrompt, "revised_prompt", kOmitEmpty), ZARN_FIELD(Size, "size"));

struct ToolUsage {
  // Unset means the reply gave no count, which is not the same as a count of 0.
  std::optional<int64_t> WebSearch;
};
ZARN_RECORD(ToolUsage, ZARN_FIELD(WebSearch, "web_search", kOmitEmpty));

struct GenerateImagesUsage {
  int64_t GeneratedImages = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
  std::optional<model::ToolUsage> ToolUsage;
};
ZARN_RECORD(GenerateImagesUsage, ZARN_FIELD(GeneratedImages, "generated_images"),
            ZARN_FIELD(OutputTokens, "output_tokens"), ZARN_FIELD(TotalTokens, "total_tokens"),
            ZARN_FIELD(ToolUsage, "tool_usage", kOmitEmpty));

struct GenerateImagesError {
  std::string Code;
  std::string Message;
};
ZARN_RECORD(GenerateImagesError, ZARN_FIELD(Code, "code"), ZARN_FIELD(Message, "message"));

// Error is part of the decoded body, so a record that decoded well may still describe a failure.
// Look at Error before using Data. Usage is optional and may be missing too.
struct ImagesResponse {
  std::string Model;
  int64_t Created = 0;
  std::vector<model::Image> Data;
  std::optional<GenerateImagesUsage> Usage;
  std::optional<GenerateImagesError> Error;
  std::vector<ContentGenerationTool> Tools;
  ReplyHeader HttpHeader;
};
ZARN_RECORD(ImagesResponse, ZARN_FIELD(Model, "model"), ZARN_FIELD(Created, "created"), ZARN_FIELD(Data, "data"),
            ZARN_FIELD(Usage, "usage", kOmitEmpty), ZARN_FIELD(Error, "error", kOmitEmpty),
            ZARN_FIELD(Tools, "tools", kOmitEmpty), ZARN_FIELD(HttpHeader));

// Unlike ImagesResponse, a chunk has no list of images: the address or Base64 text sits at the top
// level, with ImageIndex to tell which image it belongs to. Collecting a whole stream means
// gathering the chunks by that index.
struct ImagesStreamResponse {
  std::string Type;
  std::string Model;
  int64_t Created = 0;
  // Starts at 0, which is also a valid index, so a chunk without the member looks like one for
  // image 0.
  int64_t ImageIndex = 0;
  std::optional<std::string> Url;
  std::optional<std::string> B64Json;
  std::string Size;
  std::optional<GenerateImagesUsage> Usage;
  // Each chunk has its own error member, so check it chunk by chunk and not only once per stream.
  std::optional<GenerateImagesError> Error;
  std::vector<ContentGenerationTool> Tools;
  ReplyHeader HttpHeader;
};
ZARN_RECORD(ImagesStreamResponse, ZARN_FIELD(Type, "type"), ZARN_FIELD(Model, "model"),
            ZARN_FIELD(Created, "created"), ZARN_FIELD(ImageIndex, "image_index"), ZARN_FIELD(Url, "url", kOmitEmpty),
            ZARN_FIELD(B64Json, "b64_json", kOmitEmpty), ZARN_FIELD(Size, "size"),
            ZARN_FIELD(Usage, "usage", kOmitEmpty), ZARN_FIELD(Error, "error", kOmitEmpty),
            ZARN_FIELD(Tools, "tools", kOmitEmpty), ZARN_FIELD(HttpHeader));

}  // namespace halvex::zarnruntime::model
