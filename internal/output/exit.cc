/*
 * Builds errors that carry an exit code and writes their detail as a JSON envelope. The Err
 * helpers all go through NewExitError, which stores the ExitError as the payload of an ordinary
 * Error; AsExitError gets it back for WriteErrorEnvelope to print.
 */
#include "internal/output/exit.h"

#include <ostream>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "base/text/utf8.h"

namespace zarn::output {

// The error envelope written on standard error.
struct Envelope {
  bool OK = false;
  // Stays null here, so kOmitEmpty keeps "data" out of the output.
  nlohmann::json Data;
  std::optional<ErrDetail> Error;
};
ZARN_RECORD(Envelope, ZARN_FIELD(OK, "ok"), ZARN_FIELD(Data, "data", kOmitEmpty), ZARN_FIELD(Error, "error", kOmitEmpty));
ZARN_RECORD_CODEC(Envelope);

std::string ExitError::ErrorText() const {
  // A detail wins even when its message is empty: the text is then "", not the cause's.
  if (Detail) return Detail->Message;
  if (Err) return Err.Text();
  return "exit " + std::to_string(Code);
}

Error NewExitError(int code, std::optional<ErrDetail> detail, Error cause) {
  ExitError e{code, std::move(detail), std::move(cause)};
  std::string text = e.ErrorText();
  // Text and cause are taken out before `e` is moved, because the arguments of one call have no
  // fixed order of evaluation.
  Error c = e.Err;
  return Error::WithPayload(std::move(text), std::move(e), std::move(c));
}

Error ErrValidation(std::string message) {
  return NewExitError(2, ErrDetail{"validation", std::move(message), ""});
}

Error Errorf(int code, std::string type, std::string message) {
  return NewExitError(code, ErrDetail{std::move(type), std::move(message), ""});
}

Error ErrAuth(std::string message) { return NewExitError(3, ErrDetail{"auth", std::move(message), ""}); }

Error ErrWithHint(int code, std::string type, std::string message, std::string hint) {
  return NewExitError(code, ErrDetail{std::move(type), std::move(message), std::move(hint)});
}

const ExitError* AsExitError(const Error& err) { return AsError<ExitError>(err); }

void WriteErrorEnvelope(std::ostream& w, const ExitError* e, const text::SecretSet& secrets) {
  if (!e || !e->Detail) return;
  Envelope env;
  env.Error = e->Detail;
  // A peer's message may echo the run's credentials, and can be any size:
  // the envelope shows it masked, then keeps its start.
  env.Error->Message = text::CutText(secrets.Mask(env.Error->Message), text::kMaxErrorTextBytes);
  // The same order as for the message: a cut made first could leave part of a secret that Mask no
  // longer recognises.
  env.Error->Hint = text::CutText(secrets.Mask(env.Error->Hint), text::kMaxErrorTextBytes);
  auto text = jsonx::Encode(reflect::ToJSON(env), {.indent = 2, .escape_html = false, .trailing_newline = true});
  // If encoding fails, nothing is written, not even a partial envelope.
  if (!text) return;
  w.write(text->data(), static_cast<std::streamsize>(text->size()));
  w.flush();
}

}  // namespace zarn::output

namespace zarn::output {

ZARN_RECORD_CODEC(ErrDetail);

}  // namespace zarn::output
