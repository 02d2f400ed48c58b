// What the runtime probe reports of a data-plane answer that refused the
// API key: the error code when the answer names one, else a short text.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace zarn::apiclient {

// (code, summary) of an answer: "HTTP <status> <code>" when its error has a
// code, else "HTTP <status> <message>", else "HTTP <status> <body>" with
// white space collapsed and cut at 200 characters, else "HTTP <status>".
std::pair<std::string, std::string> SummarizeRuntimeProbeResponse(int status, std::string_view body);
// The message trimmed, without its " Request id: ..." tail, cut at 120
// characters.
std::string CleanRuntimeProbeMessage(std::string_view message);

}  // namespace zarn::apiclient
