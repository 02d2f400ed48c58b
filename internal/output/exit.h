// Exit errors: an error value that also carries the process exit code and,
// usually, a detail (type, message, hint) that the entry point writes as
// the error envelope on standard error.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "base/core/error.h"
#include "base/reflect/record.h"
#include "base/text/secrets.h"

namespace zarn::output {

struct ErrDetail {
  std::string Type;
  std::string Message;
  std::string Hint;
};
ZARN_RECORD(ErrDetail, ZARN_FIELD(Type, "type"), ZARN_FIELD(Message, "message"), ZARN_FIELD(Hint, "hint", kOmitEmpty));

struct ExitError {
  int Code = 0;
  std::optional<ErrDetail> Detail;  // absent: exit with Code, write no envelope
  zarn::Error Err;                  // the cause, reachable by unwrapping

  // The detail's message when there is a detail, else the cause's text,
  // else "exit <code>".
  std::string ErrorText() const;
};

// Makes the error value that carries an ExitError.
Error NewExitError(int code, std::optional<ErrDetail> detail, Error cause = {});

// Code 2, type "validation", the message as given.
Error ErrValidation(std::string message);
// The given code and type with the message as given.
Error Errorf(int code, std::string type, std::string message);
// Code 3, type "auth".
Error ErrAuth(std::string message);
// The given code, type, message and hint.
Error ErrWithHint(int code, std::string type, std::string message, std::string hint);

// The first ExitError along err's chain, or nullptr.
const ExitError* AsExitError(const Error& err);

// Writes {"ok": false, "error": {...}} indented by two spaces, unescaped,
// in one piece; nothing when the exit error or its detail is absent. Every
// value of `secrets` in the message or the hint is masked.
void WriteErrorEnvelope(std::ostream& w, const ExitError* e, const text::SecretSet& secrets = text::RunSecrets());

}  // namespace zarn::output
