// SDK errors: every failure of the SDK carries a code, a message and
// optional causes, and renders as "code: message" with the causes on further
// lines. Request failures add the HTTP status and the platform's request id.
// They are zarn::Error values whose payload is an Info; Get reads the error
// itself, Find searches its chain of causes. The type sits at the bottom of
// the SDK so that its lowest parts (the INI reader) can make these errors;
// callers outside the SDK use it as halvexerr.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace halvex::sdkerr {

enum class Kind {
  kBase,            // code, message, zero or more causes
  kRequestFailure,  // an SDK error with a status code and a request id
  kInvalidParams,   // the collected parameter failures of one input
};

struct Info {
  Kind kind = Kind::kBase;
  std::string code;
  std::string message;
  std::vector<zarn::Error> errs;  // the causes as stored (OrigErrs of a base error)
  // Request failures: the embedded SDK error and what the answer said.
  zarn::Error embedded;
  int status_code = 0;
  std::string request_id;
  bool simple_error = false;
};

// An SDK error with one cause, or none when `cause` is empty.
zarn::Error New(std::string code, std::string message, zarn::Error cause = {});
// An SDK error over a list of causes.
zarn::Error NewBatchError(std::string code, std::string message, std::vector<zarn::Error> errs);
// A request failure over an SDK error. With `simple_error` it renders as the
// code alone.
zarn::Error NewRequestFailure(zarn::Error err, int status_code, std::string request_id, bool simple_error = false);
// An error of kind kInvalidParams with its own text (see request/validation).
zarn::Error NewInvalidParams(std::string text, std::string message, std::vector<zarn::Error> errs);

// "code: message", then "\n\t" extra when extra is not empty, then
// "\ncaused by: " and the cause's text when there is a cause.
std::string SprintError(std::string_view code, std::string_view message, std::string_view extra,
                        const zarn::Error& cause);

// The SDK error information of this very error (not of its causes).
const Info* Get(const zarn::Error& err);
// The first SDK error along the chain of causes.
const Info* Find(const zarn::Error& err);
zarn::Error FindError(const zarn::Error& err);

// Accessors of an SDK error; empty values for other errors.
std::string Code(const zarn::Error& err);
std::string Message(const zarn::Error& err);
zarn::Error OrigErr(const zarn::Error& err);
std::vector<zarn::Error> OrigErrs(const zarn::Error& err);
int StatusCode(const zarn::Error& err);
std::string RequestID(const zarn::Error& err);

// The two region and endpoint failures, made once.
const zarn::Error& ErrMissingRegion();    // MissingRegion: could not find region configuration
const zarn::Error& ErrMissingEndpoint();  // MissingEndpoint: 'Endpoint' configuration is required for this service

}  // namespace halvex::sdkerr
