/*
 * Builds SDK errors as zarn::Error values with an Info payload and reads them back. The
 * constructors fill an Info, settle the text, then attach payload and cause, so the text is fixed
 * at creation. A request failure wraps another SDK error and copies its code and message; OrigErr
 * and OrigErrs look through that wrapper. The accessors use Get, which sees only the error it is
 * given, so an SDK error deeper in a chain must first be located with FindError.
 */
#include "sdk/internal/sdkerr/sdkerr.h"

namespace halvex::sdkerr {
namespace {

// The texts of a list of errors, one per line.
std::string ListText(const std::vector<zarn::Error>& errs) {
  std::string out;
  for (size_t i = 0; i < errs.size(); i++) {
    if (i) out += '\n';
    out += errs[i].Text();
  }
  return out;
}

zarn::Error ChainCause(const std::vector<zarn::Error>& errs) {
  // No causes give an empty error, a single one is linked directly, and several are joined.
  if (errs.empty()) return {};
  if (errs.size() == 1) return errs[0];
  return zarn::Error::Join(errs);
}

std::string BaseText(const Info& info) {
  if (info.errs.empty()) return SprintError(info.code, info.message, "", {});
  return SprintError(info.code, info.message, "", zarn::Error::New(ListText(info.errs)));
}

zarn::Error Make(Info info) {
  // Text and cause must be taken from info before it is moved into the payload.
  std::string text = BaseText(info);
  zarn::Error cause = ChainCause(info.errs);
  return zarn::Error::WithPayload(std::move(text), std::move(info), std::move(cause));
}

}  // namespace

std::string SprintError(std::string_view code, std::string_view message, std::string_view extra,
                        const zarn::Error& cause) {
  // Code "A", message "b" and a cause reading "c", without extra, give "A: b\ncaused by: c".
  std::string msg = std::string(code) + ": " + std::string(message);
  if (!extra.empty()) msg += "\n\t" + std::string(extra);
  if (cause) msg += "\ncaused by: " + cause.Text();
  return msg;
}

zarn::Error New(std::string code, std::string message, zarn::Error cause) {
  Info info;
  info.code = std::move(code);
  info.message = std::move(message);
  if (cause) info.errs.push_back(std::move(cause));
  return Make(std::move(info));
}

zarn::Error NewBatchError(std::string code, std::string message, std::vector<zarn::Error> errs) {
  Info info;
  info.code = std::move(code);
  info.message = std::move(message);
  info.errs = std::move(errs);
  return Make(std::move(info));
}

zarn::Error NewRequestFailure(zarn::Error err, int status_code, std::string request_id, bool simple_error) {
  // An error without its own Info is replaced by one with an empty code and the old text as
  // message, so there is an Info to copy from below.
  if (Get(err) == nullptr) err = New("", err.Text());
  Info info;
  info.kind = Kind::kRequestFailure;
  info.code = Code(err);
  info.message = Message(err);
  info.embedded = err;
  info.status_code = status_code;
  info.request_id = std::move(request_id);
  info.simple_error = simple_error;
  std::string text;
  if (simple_error) {
    // Only the text shrinks to the code; status, request id and embedded error stay in the
    // payload.
    text = info.code;
  } else {
    text = SprintError(info.code, info.message,
                       "status code: " + std::to_string(status_code) + ", request id: " + info.request_id,
                       OrigErr(err));
  }
  return zarn::Error::WithPayload(std::move(text), std::move(info), err);
}

zarn::Error NewInvalidParams(std::string text, std::string message, std::vector<zarn::Error> errs) {
  Info info;
  info.kind = Kind::kInvalidParams;
  info.code = "InvalidParameter";
  info.message = std::move(message);
  info.errs = std::move(errs);
  zarn::Error cause = ChainCause(info.errs);
  return zarn::Error::WithPayload(std::move(text), std::move(info), std::move(cause));
}

const Info* Get(const zarn::Error& err) { return err.Payload<Info>(); }
const Info* Find(const zarn::Error& err) { return zarn::AsError<Info>(err); }
zarn::Error FindError(const zarn::Error& err) { return zarn::FindError<Info>(err); }

std::string Code(const zarn::Error& err) {
  const Info* i = Get(err);
  return i ? i->code : "";
}

std::string Message(const zarn::Error& err) {
  const Info* i = Get(err);
  return i ? i->message : "";
}

zarn::Error OrigErr(const zarn::Error& err) {
  const Info* i = Get(err);
  if (i == nullptr) return {};
  switch (i->kind) {
    case Kind::kRequestFailure:
      // A request failure leaves its own errs empty, so the cause has to come from the embedded
      // error.
      return OrigErr(i->embedded);
    case Kind::kInvalidParams:
      return NewBatchError(i->code, i->message, i->errs);
    case Kind::kBase:
      break;
  }
  if (i->errs.empty()) return {};
  if (i->errs.size() == 1) return i->errs[0];
  // For causes {A, B, C} with A an SDK error, the result takes A's code and message and holds {B,
  // C}; otherwise all three go under "BatchedErrors".
  if (const Info* first = Get(i->errs[0])) {
    return NewBatchError(first->code, first->message, {i->errs.begin() + 1, i->errs.end()});
  }
  return NewBatchError("BatchedErrors", "multiple errors occurred", i->errs);
}

std::vector<zarn::Error> OrigErrs(const zarn::Error& err) {
  const Info* i = Get(err);
  if (i == nullptr) return {};
  if (i->kind == Kind::kRequestFailure) {
    const Info* inner = Get(i->embedded);
    // An embedded base or parameter error gives its list as stored; a nested request failure has
    // no list of its own and is reduced to OrigErr's single value.
    if (inner && inner->kind != Kind::kRequestFailure) return inner->errs;
    return {OrigErr(i->embedded)};
  }
  return i->errs;
}

int StatusCode(const zarn::Error& err) {
  const Info* i = Get(err);
  // Zero comes back for foreign errors and also for SDK errors that are not request failures.
  return i ? i->status_code : 0;
}

std::string RequestID(const zarn::Error& err) {
  const Info* i = Get(err);
  return i ? i->request_id : "";
}

const zarn::Error& ErrMissingRegion() {
  // Never freed, so the reference stays valid during static destruction.
  static const zarn::Error* const kErr =
      new zarn::Error(New("MissingRegion", "could not find region configuration"));
  return *kErr;
}

const zarn::Error& ErrMissingEndpoint() {
  static const zarn::Error* const kErr =
      new zarn::Error(New("MissingEndpoint", "'Endpoint' configuration is required for this service"));
  return *kErr;
}

}  // namespace halvex::sdkerr
