// Data-plane failures that retrying cannot fix, replaced by exit errors
// (code 1) whose hint lists likely causes and next commands and tells an
// agent not to retry. Each function returns no error for none, the
// translated error when its condition holds, and the error unchanged
// otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace zarn::experience {

// Responses calls: dispatches on the platform code to the three below.
Error translateRuntimeErr(const Error& err, std::string_view model, std::string_view previous_response_id);
// "InvalidEndpointOrModel.NotFound" -> "model_not_found" (model: the callable id).
Error translateModelNotFound(const Error& err, std::string_view model);
// "InvalidParameter.PreviousResponseNotFound" -> "previous_response_not_found".
Error translateInvalidPreviousResponse(const Error& err, std::string_view previous_response_id);
// "Input/OutputTextSensitiveContentDetected" -> "content_moderation".
Error translateContentModeration(const Error& err);
// A transport failure of the runtime client with HTTP status 404 on a
// request with media inputs -> "unsupported_input_modality". The caller
// passes the status of the runtime client's request error found in err's
// chain (0 when there is none); a platform error with a code never counts.
Error translateUnsupportedModality(const Error& err, std::string_view modality_word, int request_error_status);
// A video task refused with a code containing "SensitiveContentDetected"
// -> "generation_failed".
Error translateVideoBlock(const Error& err);

// The modality word of the first input ("音频", "图像", "视频", "文档/文件"),
// empty without inputs.
std::string firstInputModality(const std::vector<std::string>& inputs);

}  // namespace zarn::experience
