/*
 * Turns a data-plane answer into an error code and one short line for the user. The body is tried
 * as a JSON error first, by code and then by message, and falls back to its own text. The status
 * is used only for the line's head; what it means for the key is left to the caller.
 */
#include "internal/apiclient/probe_summary.h"

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

namespace zarn::apiclient {
namespace {

// The data plane's error answer, as far as the probe reads it.
struct RuntimeError {
  std::string code;
  std::string message;
};
ZARN_RECORD(RuntimeError, ZARN_FIELD(code, "code"), ZARN_FIELD(message, "message"));
ZARN_RECORD_CODEC(RuntimeError);
struct runtimeErrorEnvelope {
  RuntimeError error;
};
ZARN_RECORD(runtimeErrorEnvelope, ZARN_FIELD(error, "error"));
ZARN_RECORD_CODEC(runtimeErrorEnvelope);

// Every run of white space becomes one space.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool in_space = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      in_space = true;
      continue;
    }
    // The space is written only once another character follows, so runs at either end vanish.
    if (in_space && !out.empty()) out += ' ';
    in_space = false;
    out += c;
  }
  return out;
}

// The dots come on top of n: a text cut at 120 ends up 123 long.
std::string Cut(std::string s, size_t n) {
  if (s.size() <= n) return s;
  s.resize(n);
  return s + "...";
}

}  // namespace

std::string CleanRuntimeProbeMessage(std::string_view message) {
  std::string_view m = TrimSpace(message);
  // "bad input Request id: 123" becomes "bad input".
  if (auto at = m.find(" Request id:"); at != std::string_view::npos) m = m.substr(0, at);
  return Cut(std::string(m), 120);
}

std::pair<std::string, std::string> SummarizeRuntimeProbeResponse(int status, std::string_view body) {
  const std::string head = "HTTP " + std::to_string(status);
  if (auto parsed = jsonx::Parse(body)) {
    runtimeErrorEnvelope env_value;
    // JSON that does not fit, or that has neither code nor message, ends in the raw text below:
    // "{}" with status 200 gives "HTTP 200 {}".
    if (auto decoded = reflect::FromJSON(*parsed, env_value)) {
      const runtimeErrorEnvelope* env = &env_value;
      std::string code(TrimSpace(env->error.code));
      std::string message = CleanRuntimeProbeMessage(env->error.message);
      if (!code.empty()) return {code, head + " " + code};
      if (!message.empty()) return {"", head + " " + message};
    }
  }
  std::string_view trimmed = TrimSpace(body);
  if (trimmed.empty()) return {"", head};
  return {"", head + " " + Cut(CollapseSpace(trimmed), 200)};
}

}  // namespace zarn::apiclient
