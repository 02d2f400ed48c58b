#include "tests/e2e/envelope.h"

namespace zarn::e2e {
namespace {

// Standard error can be large (a run that failed on a big answer); a
// failure message needs only its start.
constexpr size_t kRawShown = 2000;

nlohmann::json Raw(const RunResult& r) { return {{"raw", r.err.substr(0, kRawShown)}}; }

}  // namespace

nlohmann::json Envelope(const RunResult& r) {
  // Notes may come first; the envelope is the last object that opens with "ok".
  const size_t at = r.err.rfind("{\n  \"ok\"");
  if (at == std::string::npos) return Raw(r);
  auto parsed = nlohmann::json::parse(r.err.substr(at), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Raw(r);
  return parsed;
}

nlohmann::json EnvelopeError(const RunResult& r) {
  nlohmann::json envelope = Envelope(r);
  auto it = envelope.find("error");
  if (it == envelope.end() || !it->is_object()) return Raw(r);
  return *it;
}

}  // namespace zarn::e2e
