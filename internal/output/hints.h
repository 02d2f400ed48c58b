// Hints for platform errors: two fixed tables, one keyed by the platform's
// error code and one matched against its message, that turn a failure the
// user cannot act on into a typed exit error with a next step. Links point
// at the console of the run's environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"
#include "base/reflect/value.h"

namespace zarn::output {

struct ActionHint {
  std::string Type;
  std::string Message;
  std::string Hint;  // may hold "{model_open_url}" in the code table
};

std::optional<ActionHint> LookupHint(std::string_view code, const Env& env);
std::optional<ActionHint> LookupHintByMessage(std::string_view message, const Env& env);

// A known platform error along err's chain becomes an exit error with code
// 2, a typed detail and a hint, wrapping err; anything else comes back as
// the very same value.
Error TranslateAPIError(const Error& err, std::string_view model_id, const Env& env);

// The value with a "hint" object added when the message matches a row of
// the message table; the value unchanged otherwise or when it is no object.
reflect::Value AttachHint(const reflect::Value& value, std::string_view message, const Env& env);

// Code 2, type "account_not_verified", with the verification link.
Error NotVerifiedError(const Env& env);

// The console page where a model is opened for the account.
std::string FormatModelOpenURL(std::string_view model_id, const Env& env);
std::string FillTemplate(std::string_view hint, std::string_view model_id, const Env& env);

}  // namespace zarn::output
