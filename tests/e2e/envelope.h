// The error envelope a failed run prints last on its standard error:
//
//   {"ok": false, "error": {"type": "validation", "message": "...", "hint": "..."}}
//
// Where no envelope can be read, both give {"raw": <the start of standard
// error>}, so a failing comparison shows what the run printed instead.
#pragma once

#include "base/core/json_library.h"
#include "tests/e2e/runner.h"

namespace zarn::e2e {

// The whole envelope.
nlohmann::json Envelope(const RunResult& r);
// Its "error" object.
nlohmann::json EnvelopeError(const RunResult& r);

}  // namespace zarn::e2e
